// DTVM2 stream decoder.

#include "tools/simulators/dtvm2/dtvm2.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace dtvm2 {
namespace {

// Turns a printer command stream into a list of named commands with parameters, and formats them
// as text. Decode loops over Decoder::Next, which looks at the byte at pos_ and hands over to the
// routine for runs, escape commands or, while remote_ is set, two-letter remote commands.
// Parameter bytes are matched against layout strings from three tables, so most commands are
// described by data rather than code. State carries over between commands: StartRemote switches
// remote_ on, and the unit commands set x_dpi_, which later sizes raster rows. Oddities that can
// be stepped over are noted and decoding goes on, while errors that leave the next command's
// position unknown end it.
constexpr std::uint8_t kEsc = 0x1B;

const std::uint8_t kD4Off[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'K', 'V',  'R',
                               ' ',  '1',  '2',  '8',  '4',  '.', '4', '\n', '@',
                               'K',  'V',  'R',  ' ',  ' ',  ' ', ' ', ' ',  '\n'};

// Parameter layouts, one token per field:
//   =XX  a byte that must be XX      b:name  byte
//   w:name  16-bit LE   s:name  signed 16-bit LE   W:name  16-bit big-endian
//   d:name  32-bit LE   i:name  signed 32-bit LE
//   *:name  the remaining bytes (fields after it are taken from the end)
struct Field {
  // One of the layout letters above, or '=' for a fixed byte. Only '=' uses expect, and it leaves
  // name empty.
  char kind;
  std::string name;
  std::uint8_t expect = 0;
};

// Splits a layout at spaces. The text is taken to be well formed: an '=' token is always three
// characters long, so "=1A" gives expect 0x1A, and any other token has its name from the third
// character on. An empty layout gives no fields, which means a command without parameters.
std::vector<Field> parse_layout(const char* layout) {
  std::vector<Field> fields;
  const char* p = layout;
  while (*p) {
    while (*p == ' ')
      ++p;
    if (!*p) break;
    Field f;
    f.kind = *p;
    if (f.kind == '=') {
      f.expect =
          static_cast<std::uint8_t>(std::strtoul(std::string(p + 1, 2).c_str(), nullptr, 16));
      p += 3;
    } else {
      const char* name = p + 2;  // after "k:"
      const char* end = name;
      while (*end && *end != ' ')
        ++end;
      f.name.assign(name, end);
      p = end;
    }
    fields.push_back(f);
  }
  return fields;
}

// Gives 0 for '*', which keeps the variable part out of the fixed total that apply_layout
// computes.
std::size_t field_size(char kind) {
  switch (kind) {
    case '=':
    case 'b':
      return 1;
    case 'w':
    case 's':
    case 'W':
      return 2;
    case 'd':
    case 'i':
      return 4;
    default:
      return 0;
  }
}

// Reads `count` parameter bytes against a layout. False when they do not fit.
bool apply_layout(const std::vector<Field>& fields, const std::uint8_t* p, std::size_t count,
                  Command* c) {
  std::size_t fixed = 0;
  bool rest = false;
  for (const Field& f : fields) {
    if (f.kind == '*') rest = true;
    fixed += field_size(f.kind);
  }
  // This check comes before any byte is read, so the loop below needs no bounds tests of its own.
  // Without a '*' field the size must match exactly; with one, count may be larger but never
  // smaller than the fixed fields.
  if (rest ? count < fixed : count != fixed) return false;

  // Results are gathered in locals and stored in the command only after every field has matched,
  // so a failed '=' further on leaves the command as it was.
  std::vector<Param> params;
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  for (const Field& f : fields) {
    const std::uint8_t* q = p + at;
    long long v = 0;
    switch (f.kind) {
      case '=':
        if (*q != f.expect) return false;
        break;
      case 'b':
        v = *q;
        break;
      case 'w':
        v = q[0] | (q[1] << 8);
        break;
      case 's':
        // The cast makes the value signed: bytes FE FF form 0xFFFE and become -2, where a 'w'
        // field would give 65534.
        v = static_cast<std::int16_t>(q[0] | (q[1] << 8));
        break;
      case 'W':
        v = (q[0] << 8) | q[1];
        break;
      case 'd':
      case 'i': {
        // Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more
        // shifted by 24 would not fit in an int. For FF FF FF FF, 'd' then yields 4294967295 and
        // 'i' yields -1.
        const std::uint32_t u =
            static_cast<std::uint32_t>(q[0]) | (static_cast<std::uint32_t>(q[1]) << 8) |
            (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[3]) << 24);
        v = f.kind == 'd' ? static_cast<long long>(u) : static_cast<std::int32_t>(u);
        break;
      }
      case '*': {
        // Takes whatever the fixed fields leave over, so a layout may hold only one '*'. With "=00
        // *:text =00" and 6 bytes, fixed is 2 and the text gets 4, which puts the last '=' on byte
        // 5. The continue moves on to the next field, since at has already been advanced.
        const std::size_t n = count - fixed;
        bytes.assign(q, q + n);
        at += n;
        continue;
      }
    }
    if (f.kind != '=') params.push_back({f.name, v});
    at += field_size(f.kind);
  }
  c->params.insert(c->params.end(), params.begin(), params.end());
  c->bytes = std::move(bytes);
  return true;
}

struct ShortEntry {
  std::uint8_t letter;
  const char* name;
  const char* layout;
};

// These commands carry no length in the stream, so DecodeEscape adds up the field sizes to find
// it. Layouts here must therefore avoid '*', and also '=', because a mismatch would not be noticed
// there.
const ShortEntry kShort[] = {
    {'@', "ResetPrinter", ""},
    {'U', "SelectUnidir", "b:mode"},
    {0x19, "SelectBin", "b:bin"},
    {'r', "SelectColor", "b:colour"},
    {'+', "SetLineAdvanceAmount", "b:amount"},
    {'\\', "SetRelHPos", "s:amount"},
    {'$', "SetAbsHPos", "w:position"},
    {0x06, "ForcePrint", ""},
    {'.', "PrintRasterGraphics", "b:compression b:vdensity b:hdensity b:nozzles w:width"},
    {'i', "PrintRasterI", "b:colour b:compression b:bits w:bytes w:lines"},
};

struct ExtEntry {
  std::uint8_t letter;
  int count;  // -1: any
  const char* name;
  const char* layout;
};

// Searched from the top for letter, count and layout, and the first full match wins. The count
// must agree with the size of the layout, or the entry can never match. A '*' layout such as
// EscDBlock fits many sizes, so there the count is what limits it.
const ExtEntry kExtended[] = {
    {'U', 1, "SetUnit", "b:unit"},
    {'U', 5, "SetUnitEx", "b:page b:vertical b:horizontal w:base"},
    {'i', 1, "SelectPrinterMW", "b:mode"},
    {'e', 2, "SelectDotsize", "b:unit b:size"},
    {'K', 2, "SelectMonoMode", "=00 b:mode"},
    {'C', 2, "SetPageLength", "w:length"},
    {'C', 4, "SetPageLengthEx", "d:length"},
    {'c', 4, "SetPageFormat", "s:top s:bottom"},
    {'c', 8, "SetPageFormatEx", "i:top i:bottom"},
    {'S', 8, "SetPaperDimension", "d:width d:length"},
    {'v', 2, "SetRelVPos", "s:amount"},
    {'v', 4, "SetRelVPosEx", "i:amount"},
    {'V', 2, "SetAbsVPos", "w:position"},
    {'V', 4, "SetAbsVPosEx", "d:position"},
    {'\\', 4, "SetRelFineHPos", "w:unit s:amount"},
    {'r', 2, "SetColorLt", "b:density b:colour"},
    {'G', 1, "SetGraphicsMode", "b:mode"},
    {'s', 1, "SelectPrintSpeed", "b:speed"},
    {'d', 1, "EscDTrigger", "b:value"},
    {'d', 4, "SetEscD", "w:unit w:value"},
    {'d', 0x7FFF, "EscDBlock", "*:fill"},
    {'D', 4, "SetRasterResolution", "w:base b:vertical b:horizontal"},
    {'$', 4, "SetAbsHPosEx", "d:position"},
    {'m', 1, "SetEscM", "b:value"},
    {'f', -1, "SendFirmMask", "=01 *:mask"},
    {'R', 8, "StartRemote", "=00 =52 =45 =4D =4F =54 =45 =31"},
};

struct RemoteEntry {
  const char* letters;
  int count;  // -1: any
  const char* name;
  const char* layout;
};

// Several entries may share letters and count and differ only in their '=' bytes: the three EX
// entries of 6 bytes are told apart by the fifth one. Order matters where a general entry overlaps
// a narrower one, so the SN entry with count -1 has to stay after those for 1 and 3 bytes.
const RemoteEntry kRemote[] = {
    {"PM", 2, "SelectDTVM2", "=00 =00"},
    {"JS", -1, "SetJobStart", "=00 *:text =00"},
    {"JU", -1, "SetJobUserName", "=00 *:text"},
    {"JH", -1, "SetJobHostName", "=00 b:tag d:value *:text"},
    {"TI", 8, "TimeStamp", "=00 W:year b:month b:day b:hour b:minute b:second"},
    {"DP", 2, "SetDuplex", "=00 b:mode"},
    {"DN", 5, "SetDataNum", "=00 w:copies w:value"},
    {"PN", 2, "SetParaInOut", "=00 b:value"},
    {"CB", 2, "SetCompKMode", "=00 b:value"},
    {"IR", 2, "SetInkRest", "=00 b:value"},
    {"SN", 1, "SN01H", "=00"},
    {"SN", 3, "SetMechSeq", "=00 b:code b:value"},
    {"SN", -1, "SetSNxxH", "=00 b:function *:block"},
    {"AF", 6, "SetAdjustFeed", "=00 b:first w:second w:third"},
    {"AF", 7, "SetAdjustFeedEx", "=00 b:first b:second w:third w:fourth"},
    {"MI", 4, "SetMediaPaperID", "=00 =01 b:media b:paper"},
    {"US", 3, "SetUserSetting", "=00 b:item b:value"},
    {"NS", 2, "SetNoSmearMode", "=00 b:mode"},
    {"EX", 6, "SetBannerMode", "=00 =00 =00 =00 =05 b:mode"},
    {"EX", 6, "SetCutLine", "=00 =00 =00 =00 =14 b:mode"},
    {"EX", 6, "SetOutTray", "=00 =00 =00 =00 =17 b:tray"},
    {"EX", 13, "SetPrintingModeCustom", "=00 =00 =00 =00 =1A *:custom"},
    {"FP", 3, "SetTrimBanner", "=00 b:high b:low"},
    {"IK", 2, "SetInk", "=00 b:value"},
    {"AC", 2, "SetAutCut", "=00 b:mode"},
    {"PH", 2, "SetPaperThick", "=00 b:value"},
    {"PC", 2, "SetPaperChkMode", "=00 b:mode"},
    {"MT", 3, "SetMedia", "=00 =00 b:media"},
    {"PP", 3, "SetPaperPath", "=00 b:code b:value"},
    {"MS", 8, "SetPaperSize", "=00 =00 b:number b:flag w:width w:length"},
    {"CO", 8, "SetCutPos", "=00 b:first b:second b:third d:position"},
    {"CG", 3, "SetCopyNum", "=00 w:copies"},
    {"CS", 2, "SetSimmCopyMode", "=00 =00"},
    {"CE", 1, "EndSimmCopyMode", "=00"},
    {"DR", 4, "SetDryTime", "=00 b:code w:value"},
    {"PI", 2, "SetFeedMode", "=00 b:mode"},
    {"TO", 2, "SetAutoTearOff", "=00 b:mode"},
    {"JE", 1, "JobEnd", "=00"},
    {"LD", 0, "LoadDefault", ""},
};

// Layouts are parsed once; the tables are small and fixed.
template <class Entry, std::size_t N>
const std::vector<std::vector<Field>>& layouts(const Entry (&table)[N]) {
  // The static belongs to the template instance, which is chosen by entry type and table length,
  // not by the table itself. Two tables with the same type and length would share the first one's
  // parsed layouts. Index k here matches index k of the table.
  static const std::vector<std::vector<Field>> parsed = [&] {
    std::vector<std::vector<Field>> v;
    for (const Entry& e : table)
      v.push_back(parse_layout(e.layout));
    return v;
  }();
  return parsed;
}

bool all_zero(const std::vector<std::uint8_t>& v) {
  for (std::uint8_t b : v)
    if (b) return false;
  return true;
}

// Whether PackBits data that does not unpack to `want` bytes ends before
// them, as a stream cut short inside its raster data does, rather than
// running past them.
bool PackedRunsOut(const std::uint8_t* in, std::size_t in_size, std::size_t want) {
  // Walks the control bytes as UnpackBits does but writes nothing, so both must keep the same
  // rules. An overrun is tested before missing input: with want 4, control 05 gives false whatever
  // follows, while 03 followed by only two bytes gives true.
  std::size_t i = 0, have = 0;
  while (have < want) {
    if (i >= in_size) return true;
    const int control = static_cast<std::int8_t>(in[i++]);
    if (control == -128) continue;
    const std::size_t n = control >= 0 ? static_cast<std::size_t>(control) + 1
                                       : static_cast<std::size_t>(1 - control);
    if (have + n > want) return false;
    const std::size_t take = control >= 0 ? n : 1;
    if (i + take > in_size) return true;
    i += take;
    have += n;
  }
  return false;
}

}  // namespace

// Returns the first parameter of that name, or the fallback if there is none. Fixed '=' bytes are
// not stored, so they cannot be looked up.
long long Command::param(const std::string& key, long long fallback) const {
  for (const Param& p : params)
    if (p.name == key) return p.value;
  return fallback;
}

// Tells a missing parameter from one whose value equals the fallback that param would return.
bool Command::has(const std::string& key) const {
  for (const Param& p : params)
    if (p.name == key) return true;
  return false;
}

// Appends exactly want bytes to out and returns how many input bytes that took, or 0 on failure,
// when out may already hold part of the data. A control of 0 to 127 copies that many plus one
// bytes, a negative one repeats the next byte 1 - control times, and -128 is skipped. FE AA 01 10
// 20 with want 5 gives AA AA AA 10 20 and returns 5. A want of 0 also returns 0, so callers must
// tell that case apart.
std::size_t UnpackBits(const std::uint8_t* in, std::size_t in_size, std::size_t want,
                       std::vector<std::uint8_t>* out) {
  std::size_t i = 0;
  const std::size_t base = out->size();
  while (out->size() - base < want) {
    if (i >= in_size) return 0;
    const int control = static_cast<std::int8_t>(in[i++]);
    const std::size_t have = out->size() - base;
    if (control >= 0) {
      const std::size_t n = static_cast<std::size_t>(control) + 1;
      if (i + n > in_size || have + n > want) return 0;
      out->insert(out->end(), in + i, in + i + n);
      i += n;
    } else if (control != -128) {
      const std::size_t n = static_cast<std::size_t>(1 - control);
      if (i >= in_size || have + n > want) return 0;
      out->insert(out->end(), n, in[i++]);
    }
  }
  return i;
}

// A start beyond the end is pulled back to the end, so pos_ never exceeds size_ at the outset.
Decoder::Decoder(const std::uint8_t* data, std::size_t size, std::size_t from)
    : data_(data), size_(size), pos_(from < size ? from : size) {}

// Ends decoding for good: done_ makes each later Next return false. It returns false itself so
// that a decoding routine can report and leave in one statement.
bool Decoder::Fail(std::size_t offset, const std::string& message) {
  problems_.push_back({offset, message});
  done_ = true;
  return false;
}

// Fails like Fail but also sets ran_out_, which separates a stream that stops too early from one
// whose contents are wrong.
bool Decoder::Short(std::size_t offset, const std::string& message) {
  ran_out_ = true;
  return Fail(offset, message);
}

// Records a problem without stopping. The caller still has to move pos_ on, or the same bytes
// would be read again.
void Decoder::Note(std::size_t offset, const std::string& message) {
  problems_.push_back({offset, message});
}

// Clears the command, decodes one at pos_ and sets its length from how far pos_ moved, raster data
// included. On false the command may be half filled and must not be used.
bool Decoder::Next(Command* c) {
  if (done_) return false;
  if (pos_ >= size_) {
    if (remote_) {
      Note(pos_, "stream ends inside remote mode");
      ran_out_ = true;
    }
    done_ = true;
    return false;
  }
  *c = Command();
  c->offset = pos_;
  // Taken before decoding changes the mode, so StartRemote counts as outside remote mode and
  // EndRemote as inside it.
  c->remote = remote_;
  bool ok;
  if (remote_) {
    ok = DecodeRemote(c);
  } else {
    const std::uint8_t b = data_[pos_];
    if (b == kEsc) {
      ok = DecodeEscape(c);
    } else if (b == 0x00 || b == 0x11) {
      ok = DecodeRun(c);
    } else if (b == 0x0D || b == 0x0A || b == 0x0C) {
      c->name = b == 0x0D ? "CarriageReturn" : b == 0x0A ? "LineFeed" : "FormFeed";
      ++pos_;
      ok = true;
    } else {
      // Gather what cannot be read so one stray stretch gives one report.
      std::size_t end = pos_;
      // The first byte is none of the stop values, since the branches above took those, so at
      // least one byte is consumed and the loop in Decode makes progress.
      while (end < size_ && data_[end] != kEsc && data_[end] != 0x00 && data_[end] != 0x0C &&
             data_[end] != 0x0D && data_[end] != 0x0A && data_[end] != 0x11)
        ++end;
      c->name = "Unknown";
      c->bytes.assign(data_ + pos_, data_ + end);
      char msg[64];
      (void)std::snprintf(msg, sizeof msg, "%zu unknown bytes", end - pos_);
      Note(pos_, msg);
      pos_ = end;
      ok = true;
    }
  }
  if (!ok) return false;
  c->length = pos_ - c->offset;
  return true;
}

bool Decoder::DecodeRun(Command* c) {
  const std::uint8_t b = data_[pos_];
  // Exactly three zeros followed by ESC 01 belong to the job-language sequence, not to a run. For
  // a longer run the code below gives back its last three: five zeros before ESC 01 become a run
  // of 2, and the next call starts at the remaining three and takes this branch.
  if (b == 0x00 && left() >= 5 && data_[pos_ + 1] == 0 && data_[pos_ + 2] == 0 &&
      data_[pos_ + 3] == kEsc && data_[pos_ + 4] == 0x01)
    return DecodeJobLanguage(c, pos_, 5);
  std::size_t end = pos_;
  while (end < size_ && data_[end] == b)
    ++end;
  // Three zeros of a run may open the job-language sequence that follows.
  if (b == 0x00 && end - pos_ > 3 && end + 1 < size_ && data_[end] == kEsc &&
      data_[end + 1] == 0x01)
    end -= 3;
  c->name = "Run";
  c->params.push_back({"byte", b});
  c->params.push_back({"count", static_cast<long long>(end - pos_)});
  pos_ = end;
  return true;
}

// Reads lines that start with '@' and end in a newline for as long as another follows directly.
// Here skip is the length of the opening bytes, 5 with the three zeros and 2 for a bare ESC 01.
// They are left out of bytes but take part in the comparison with kD4Off, so the bare form is
// named JobLanguage.
bool Decoder::DecodeJobLanguage(Command* c, std::size_t start, std::size_t skip) {
  std::size_t p = start + skip;
  if (p >= size_) return Short(start, "truncated job-language sequence");
  if (data_[p] != '@') return Fail(start, "job-language sequence without lines");
  while (p < size_ && data_[p] == '@') {
    const void* nl = std::memchr(data_ + p, '\n', size_ - p);
    if (!nl) return Short(start, "truncated job-language sequence");
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - data_) + 1;
  }
  const std::size_t n = p - start;
  c->name =
      n == sizeof kD4Off && std::memcmp(data_ + start, kD4Off, n) == 0 ? "D4Off" : "JobLanguage";
  c->bytes.assign(data_ + start + skip, data_ + p);
  pos_ = p;
  return true;
}

bool Decoder::DecodeEscape(Command* c) {
  if (left() < 2) return Short(pos_, "truncated escape command");
  const std::uint8_t letter = data_[pos_ + 1];
  if (letter == '(') return DecodeExtended(c);
  if (letter == 0x01) return DecodeJobLanguage(c, pos_, 2);
  if (letter == 0x00) {
    if (left() < 4) return Short(pos_, "truncated EndRemote");
    // Only ESC 00 is consumed here, so the two bytes after it are decoded afresh and a command
    // starting there is not lost.
    if (data_[pos_ + 2] != 0 || data_[pos_ + 3] != 0) {
      Note(pos_, "ESC 00 not followed by 00 00");
      pos_ += 2;
      c->name = "Unknown";
      return true;
    }
    c->name = "EndRemote";
    Note(pos_, "EndRemote outside remote mode");
    pos_ += 4;
    return true;
  }
  const auto& parsed = layouts(kShort);
  for (std::size_t k = 0; k < std::size(kShort); ++k) {
    if (kShort[k].letter != letter) continue;
    std::size_t count = 0;
    for (const Field& f : parsed[k])
      count += field_size(f.kind);
    if (left() < 2 + count) return Short(pos_, std::string("truncated ") + kShort[k].name);
    c->name = kShort[k].name;
    // The result can be ignored: count is the exact sum of the field sizes, and no layout in
    // kShort has an '=' that could fail.
    apply_layout(parsed[k], data_ + pos_ + 2, count, c);
    pos_ += 2 + count;
    // The size of the raster data is known only from the parameters just read, and DecodeRaster
    // starts at pos_, so pos_ must already be past them.
    if (letter == 'i') {
      return DecodeRaster(c, static_cast<std::size_t>(c->param("lines")),
                          static_cast<std::size_t>(c->param("bytes")),
                          static_cast<int>(c->param("compression")));
    }
    if (letter == '.') {
      // The writer's relation: width = row bytes x 8 / column step.
      const long long hd = c->param("hdensity");
      // Converts the column spacing, in 1/3600 inch, to dots at the current resolution. With
      // hdensity 20 and 720 dpi the step is 4. It is held to at least 1, which is also used when
      // no resolution is known.
      long long step = x_dpi_ > 0 ? hd * x_dpi_ / 3600 : 1;
      if (step < 1) step = 1;
      // Rounds up to whole bytes: with step 4, width 90 gives 360 bits or 45 bytes, and width 91
      // gives 364 bits or 46 bytes.
      const std::size_t row = static_cast<std::size_t>((c->param("width") * step + 7) / 8);
      return DecodeRaster(c, static_cast<std::size_t>(c->param("nozzles")), row,
                          static_cast<int>(c->param("compression")));
    }
    return true;
  }
  char msg[64];
  (void)std::snprintf(msg, sizeof msg, "unknown escape command ESC 0x%02X", letter);
  Note(pos_, msg);
  c->name = "Unknown";
  c->bytes.assign(data_ + pos_, data_ + pos_ + 2);
  // An unknown letter gives no hint of its parameter length, so only ESC and the letter are
  // skipped, and whatever follows is decoded as new commands.
  pos_ += 2;
  return true;
}

bool Decoder::DecodeExtended(Command* c) {
  if (left() < 5) return Short(pos_, "truncated extended escape command");
  const std::uint8_t letter = data_[pos_ + 2];
  // The parameter count is sent low byte first. Because it is explicit, even an unknown command
  // can be stepped over whole, as the end of this method does.
  const std::size_t count = data_[pos_ + 3] | (data_[pos_ + 4] << 8);
  if (left() < 5 + count)
    return Short(pos_, std::string("truncated ESC ( ") + static_cast<char>(letter));
  const std::uint8_t* p = data_ + pos_ + 5;
  const auto& parsed = layouts(kExtended);
  for (std::size_t k = 0; k < std::size(kExtended); ++k) {
    const ExtEntry& e = kExtended[k];
    if (e.letter != letter || (e.count >= 0 && static_cast<std::size_t>(e.count) != count))
      continue;
    // The copy keeps the offset and remote flag already set by Next, and a layout that does not
    // fit leaves the command clean for the next candidate.
    Command trial = *c;
    if (!apply_layout(parsed[k], p, count, &trial)) continue;
    *c = std::move(trial);
    c->name = e.name;
    pos_ += 5 + count;
    if (letter == 'R') remote_ = true;
    if (letter == 'U') {
      // Keeps the horizontal resolution for later PrintRasterGraphics commands. A unit of 5 gives
      // 3600 / 5 = 720 dpi; in the longer form, base 1440 with horizontal 2 gives 720 as well.
      // Zero divisors are passed over and leave the previous value in place.
      if (count == 1 && c->param("unit") > 0) x_dpi_ = static_cast<int>(3600 / c->param("unit"));
      if (count == 5 && c->param("horizontal") > 0)
        x_dpi_ = static_cast<int>(c->param("base") / c->param("horizontal"));
    }
    if (letter == 'd' && count == 0x7FFF && !all_zero(c->bytes))
      Note(c->offset, "ESC ( d block with non-zero fill");
    return true;
  }
  char msg[80];
  (void)std::snprintf(msg, sizeof msg, "unknown extended command ESC ( %c with %zu parameter bytes",
                      letter >= 0x20 && letter < 0x7F ? letter : '?', count);
  Note(pos_, msg);
  c->name = "Unknown";
  c->params.push_back({"letter", letter});
  c->bytes.assign(p, p + count);
  pos_ += 5 + count;
  return true;
}

bool Decoder::DecodeRemote(Command* c) {
  if (data_[pos_] == kEsc) {
    if (left() < 4) return Short(pos_, "truncated EndRemote");
    if (data_[pos_ + 1] == 0 && data_[pos_ + 2] == 0 && data_[pos_ + 3] == 0) {
      c->name = "EndRemote";
      remote_ = false;
      pos_ += 4;
      return true;
    }
    // The stream left remote mode without saying so. The mode is dropped, also on this command,
    // and the same bytes are read again as an ordinary escape command.
    Note(pos_, "escape command inside remote mode without EndRemote");
    remote_ = false;
    c->remote = false;
    return DecodeEscape(c);
  }
  if (left() < 4) return Short(pos_, "truncated remote command");
  const char a = static_cast<char>(data_[pos_]);
  const char b = static_cast<char>(data_[pos_ + 1]);
  // Both letters must be printable and not a space. Bytes from 0x80 up are refused whether char is
  // signed or not, being negative in one case and above 0x7E in the other. Decoding stops here
  // because no trustworthy length follows.
  if (a < 0x21 || a > 0x7E || b < 0x21 || b > 0x7E) {
    remote_ = false;
    return Fail(pos_, "remote mode holds a byte that starts no command");
  }
  const std::size_t count = data_[pos_ + 2] | (data_[pos_ + 3] << 8);
  if (left() < 4 + count) return Short(pos_, std::string("truncated remote command ") + a + b);
  const std::uint8_t* p = data_ + pos_ + 4;
  const auto& parsed = layouts(kRemote);
  bool known = false;
  for (std::size_t k = 0; k < std::size(kRemote); ++k) {
    const RemoteEntry& e = kRemote[k];
    if (e.letters[0] != a || e.letters[1] != b) continue;
    // Remembers that the letters are in the table even if no entry fits, so that odd parameters
    // are noted below while wholly unknown letters are kept without a note.
    known = true;
    if (e.count >= 0 && static_cast<std::size_t>(e.count) != count) continue;
    Command trial = *c;
    if (!apply_layout(parsed[k], p, count, &trial)) continue;
    *c = std::move(trial);
    c->name = e.name;
    pos_ += 4 + count;
    return true;
  }
  // A command the table does not describe: keep its bytes and go on.
  c->name = std::string("Remote:") + a + b;
  c->bytes.assign(p, p + count);
  if (known) Note(pos_, std::string("unexpected parameters for remote command ") + a + b);
  pos_ += 4 + count;
  return true;
}

bool Decoder::DecodeRaster(Command* c, std::size_t rows, std::size_t row_bytes, int compression) {
  // The whole block is treated as one piece, so a packed run may cross from one row into the next.
  // After this method, raster holds the unpacked bytes and packed the number they took in the
  // stream.
  const std::size_t want = rows * row_bytes;
  if (compression == 0) {
    if (left() < want) return Short(c->offset, "truncated raster data");
    c->raster.assign(data_ + pos_, data_ + pos_ + want);
    c->packed = want;
  } else if (compression == 1) {
    const std::size_t used = UnpackBits(data_ + pos_, left(), want, &c->raster);
    // A result of 0 means failure only if data was expected; an empty raster also uses 0 bytes.
    // PackedRunsOut then goes over the same input to decide whether the stream was cut short or
    // the data is wrong.
    if (used == 0 && want != 0) {
      constexpr char kBroken[] = "raster data truncated or overrunning";
      return PackedRunsOut(data_ + pos_, left(), want) ? Short(c->offset, kBroken)
                                                       : Fail(c->offset, kBroken);
    }
    c->packed = used;
  } else {
    // With an unknown compression the length of the data cannot be told, so there is no place from
    // which to resume.
    return Fail(c->offset, "unknown raster compression " + std::to_string(compression));
  }
  pos_ += c->packed;
  return true;
}

// A command that fails is not listed and shows up only in problems. Moving from c is fine because
// Next assigns a fresh Command before filling it.
Listing Decode(const std::uint8_t* data, std::size_t size) {
  Listing out;
  Decoder d(data, size);
  Command c;
  while (d.Next(&c))
    out.commands.push_back(std::move(c));
  out.problems = d.problems();
  return out;
}

std::string Format(const Command& c) {
  std::string line;
  char head[64];
  (void)std::snprintf(head, sizeof head, "%08zu  %s%-22s", c.offset, c.remote ? "  " : "",
                      c.name.c_str());
  line = head;
  for (const Param& p : c.params)
    line += " " + p.name + "=" + std::to_string(p.value);
  if (!c.bytes.empty()) {
    // Bytes are shown as text only if every one is printable ASCII or a newline. A single other
    // byte switches the whole field to hex, cut after 24 bytes with the full size added.
    bool text = true;
    for (std::uint8_t b : c.bytes)
      if ((b < 0x20 || b > 0x7E) && b != '\n') text = false;
    if (text) {
      line += " text=\"";
      for (std::uint8_t b : c.bytes)
        line += b == '\n' ? std::string("\\n") : std::string(1, char(b));
      line += "\"";
    } else {
      line += " bytes=";
      const std::size_t shown = c.bytes.size() > 24 ? 24 : c.bytes.size();
      for (std::size_t i = 0; i < shown; ++i) {
        char hex[4];
        (void)std::snprintf(hex, sizeof hex, "%02X", c.bytes[i]);
        line += hex;
      }
      if (shown < c.bytes.size()) line += "... (" + std::to_string(c.bytes.size()) + " bytes)";
    }
  }
  // Here data is the unpacked size and sent the size in the stream, so the two are equal for
  // uncompressed rasters.
  if (!c.raster.empty() || c.packed)
    line += " data=" + std::to_string(c.raster.size()) + " sent=" + std::to_string(c.packed);
  return line;
}

}  // namespace dtvm2
