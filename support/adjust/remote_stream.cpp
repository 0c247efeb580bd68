// Builders of the remote command streams.
#include "support/adjust/remote_stream.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

// The job-language preamble (five blanks after the second "@KVR"), reset
// twice, and the entry into remote mode: the opening of every stream.
constexpr std::uint8_t kCommandStart[] = {
    0x00, 0x00, 0x00, 0x1B, 0x01, '@',  'K',  'V', 'R', ' ', '1', '2',  '8',  '4', '.',
    '4',  '\n', '@',  'K',  'V',  'R',  ' ',  ' ', ' ', ' ', ' ', '\n', 0x1B, '@', 0x1B,
    '@',  0x1B, '(',  'R',  0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T',  'E',  '1'};
// The last 13 bytes equal kEnterRemote, so the first command of a stream follows this opening
// directly, while later blocks need kEnterRemote again.
static_assert(sizeof kCommandStart == 44, "the opening of a stream is 44 bytes");

constexpr std::uint8_t kEnterRemote[] = {0x1B, '(', 'R', 0x08, 0x00, 0x00, 'R',
                                         'E',  'M', 'O', 'T',  'E',  '1'};
constexpr std::uint8_t kLeaveRemote[] = {0x1B, 0x00, 0x00, 0x00};
constexpr std::uint8_t kResetTwice[] = {0x1B, '@', 0x1B, '@'};
// In this and the following command arrays, the two bytes after the letters count the data bytes
// that follow, low byte first: 02 00 here, then two bytes. A change to the data must change the
// count too.
constexpr std::uint8_t kHeadCleaning[] = {'C', 'H', 0x02, 0x00, 0x00, 0x00};
constexpr std::uint8_t kJobStart[] = {'J', 'S', 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kJobEnd[] = {'J', 'E', 0x01, 0x00, 0x00};
constexpr std::uint8_t kSave[] = {'S', 'V', 0x00, 0x00};
constexpr std::uint8_t kNozzleTailStart[] = {0x0D, 0x0A, 0x0D, 0x0A};
constexpr std::uint8_t kPrintNozzles[] = {'V', 'I', 0x02, 0x00, 0x00, 0x00, 'L', 'D', 0x00, 0x00};
constexpr std::uint8_t kFormFeed[] = {0x0C};

// Nozzle-check command bytes that fit beside the rest of the stream.
constexpr int kNozzleCommandMax = 142;

// The alignment values the colour and black choices stand for.
constexpr int align_val_mono[7] = {-3, -2, -1, 0, 1, 2, 3};
// Choice 5 is the middle and gives 0; the steps widen outwards, so choice 6 gives 1 but choice 9
// gives 6.
constexpr int align_val_color[9] = {-6, -4, -2, -1, 0, 1, 2, 4, 6};
constexpr int kBandChoices = 7;

// Appends to the caller's area; remembers an overflow instead of writing it.
class Stream {
 public:
  Stream(unsigned char* out, int size) : out_(out), size_(size < 0 ? 0 : size) {}
  template <std::size_t N>
  void Add(const std::uint8_t (&bytes)[N]) {
    Add(bytes, N);
  }
  // A piece goes in whole or not at all. After an overflow a shorter piece may still be copied,
  // but the flag stays set and Length() answers -1, so callers need to check only once, at the
  // end.
  void Add(const std::uint8_t* bytes, std::size_t n) {
    if (at_ + static_cast<long>(n) > size_) {
      overflow_ = true;
      return;
    }
    std::memcpy(out_ + at_, bytes, n);
    at_ += static_cast<long>(n);
  }
  void Byte(int b) {
    const std::uint8_t v = static_cast<std::uint8_t>(b & 0xFF);
    Add(&v, 1);
  }
  // The closing of an alignment part: leave, reset twice, enter, job end, leave.
  void SetEnd() {
    Add(kLeaveRemote);
    Add(kResetTwice);
    Add(kEnterRemote);
    Add(kJobEnd);
    Add(kLeaveRemote);
  }
  // "DD" 05 00 and its five data bytes.
  void Dd(int b1, int b2, int b3, int b4) {
    // b3 carries the signed adjustment as one two's complement byte: -3 becomes 0xFD.
    const std::uint8_t dd[] = {'D',
                               'D',
                               0x05,
                               0x00,
                               0x00,
                               static_cast<std::uint8_t>(b1),
                               static_cast<std::uint8_t>(b2),
                               static_cast<std::uint8_t>(b3 & 0xFF),
                               static_cast<std::uint8_t>(b4)};
    Add(dd);
  }
  int Length() const { return overflow_ ? -1 : static_cast<int>(at_); }

 private:
  unsigned char* out_;
  long size_;
  long at_ = 0;
  bool overflow_ = false;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The bytes of a nozzle-check text: their count, 0 when it holds no
// token, -1 when a token is no number or there are too many.
int nozzle_command(const char* text, std::uint8_t out[kNozzleCommandMax]) {
  int count = 0;
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    const char* a = p;
    const char* b = end;
    while (a < b && (*a == ' ' || *a == '\t'))
      ++a;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
      --b;
    if (b > a) {
      unsigned value = 0;
      // One character stands for itself, even a digit: "5" gives 0x35, while "05" gives 0x05.
      if (b - a == 1) {
        value = static_cast<unsigned char>(*a);
      } else {
        if (b - a > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X')) a += 2;
        for (const char* q = a; q < b; ++q) {
          const int d = hex_value(*q);
          if (d < 0) return -1;
          // The mask keeps a long token from overflowing the shift; the later cast keeps the low 8
          // bits, so "1FF" gives 0xFF.
          value = (value << 4 | static_cast<unsigned>(d)) & 0xFFF;
        }
      }
      if (count == kNozzleCommandMax) return -1;
      out[count++] = static_cast<std::uint8_t>(value);
    }
    if (*end == '\0') return count;
    p = end + 1;
  }
}

}  // namespace

extern "C" int remote_head_cleaning(unsigned char* out, int size) {
  Stream s(out, size);
  s.Add(kCommandStart);
  s.Add(kHeadCleaning);
  s.Add(kLeaveRemote);
  s.Add(kResetTwice);
  return s.Length();
}

extern "C" int remote_nozzle_check(const char* text, unsigned char* out, int size) {
  std::uint8_t command[kNozzleCommandMax];
  int n = nozzle_command(text ? text : "", command);
  if (n < 0) return -1;
  // Covers a null text as well as one of blanks and commas; the default yields six bytes.
  if (n == 0) n = nozzle_command(VEXA_NOZZLE_CHECK_DEFAULT, command);
  Stream s(out, size);
  s.Add(kCommandStart);
  s.Add(kJobStart);
  s.Add(command, static_cast<std::size_t>(n));
  s.Add(kLeaveRemote);
  s.Add(kNozzleTailStart);
  s.Add(kEnterRemote);
  s.Add(kPrintNozzles);
  s.Add(kLeaveRemote);
  s.Add(kFormFeed);
  s.Add(kResetTwice);
  s.Add(kEnterRemote);
  s.Add(kJobEnd);
  s.Add(kLeaveRemote);
  // The fixed pieces take 114 bytes, so a command of 142 fills VEXA_REMOTE_STREAM_MAX exactly.
  // Lengthening a piece means lowering kNozzleCommandMax.
  return s.Length();
}

// `values` must hold `count` entries. The stream is two jobs, the adjustment values and then the
// save command; pages other than 2 get both without values. It takes 168 bytes plus 9 per set, 213
// for five sets.
extern "C" int remote_alignment(int id, int page, const int* values, int count, unsigned char* out,
                                int size) {
  Stream s(out, size);
  s.Add(kCommandStart);
  s.Add(kJobStart);
  if (page == 2 && (id == 2 || id == 6) && count > 0) {
    for (int i = 0; i < count; ++i) {
      const int x = values[i];
      // A set without a choice arrives from alignment_navi as 0 and is refused here, so neither
      // values nor the save command reach the printer.
      if (x < 1 || x > kBandChoices) return -1;
      if (id == 2) {
        s.Dd(0x80, 0x00, x - 4, 0x02);
      } else {
        // Choice 4 gives 0 for both ids, but a step counts three here: choice 1 gives -9, against
        // -3 for id 2.
        s.Dd(0x80, 0x01, 3 * x - 12, 0x02);
      }
    }
  } else if (page == 2 && id == 8) {
    // Set 0 is required and uses the seven black choices; the sets after it use the nine colour
    // ones.
    if (count < 1 || values[0] < 1 || values[0] > 7) return -1;
    s.Dd(0xC0, 0x00, align_val_mono[values[0] - 1], 0x03);
    for (int i = 1; i < count; ++i) {
      if (values[i] < 1 || values[i] > 9) return -1;
      // Sets 1 to 3 send their own number, set 4 sends 0.
      s.Dd(i == 4 ? 0 : i, 0x01, align_val_color[values[i] - 1], 0x02);
    }
  }
  s.SetEnd();
  s.Add(kCommandStart);
  s.Add(kJobStart);
  s.Add(kSave);
  s.SetEnd();
  return s.Length();
}
