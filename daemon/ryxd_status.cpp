// The status text from the printer's binary status reply.
#include "daemon/ryxd_status.h"

#include <cstdio>
#include <cstring>

#include "vexa/daemon_packet.h"

namespace {

// Walks the typed fields behind a fixed tag, which is skipped unchecked, and turns some of them
// into short text pieces. Each piece looks its field up afresh from the start, so the pieces keep
// one order however the reply orders its fields. A piece that does not fit is left out whole,
// while an unknown cartridge colour discards the text.
constexpr int kStatusReplyTagSize = 10;

// Cartridge code by colour byte; colour 0 depends on the kind and position.
const char* cartridge_code(std::uint8_t kind, std::uint8_t colour, int index) {
  static const char* const kCodes[] = {"1101", "3202", "4304", "5408", "6210", "7320", "1101",
                                       "9440", "C140", "9020", "A040", "B080", "C040"};
  // `index` counts from 1. Colour 0 is settled here, so the table's first entry is not reached.
  if (colour == 0) {
    if (kind == 11) return "B140";
    if (kind == 1 && (index == 2 || index == 5)) return "A140";
    return "1101";
  }
  if (colour >= sizeof kCodes / sizeof kCodes[0]) return nullptr;
  return kCodes[colour];
}

}  // namespace

// A field is a type byte, a length byte and its data, so even an empty one moves the walk on by 2.
// One that runs past the reply ends the search whatever its type; `length` is set only on a match.
const std::uint8_t* find_status_field(int type, const std::uint8_t* reply, int reply_length,
                                      int* length) {
  int at = kStatusReplyTagSize;
  while (at + 2 <= reply_length) {
    int field_length = reply[at + 1];
    if (at + 2 + field_length > reply_length) return nullptr;
    if (reply[at] == type) {
      *length = field_length;
      return reply + at + 2;
    }
    at += 2 + field_length;
  }
  return nullptr;
}

int build_status_text(const std::uint8_t* reply, int reply_length, char text[256]) {
  int n = 0;
  text[0] = '\0';
  auto room = [&n](int more) { return n + more <= kStatusTextMax; };
  auto add = [&n, text](const char* piece) {
    int len = static_cast<int>(std::strlen(piece));
    std::memcpy(text + n, piece, static_cast<std::size_t>(len));
    n += len;
    text[n] = '\0';
  };
  char piece[16];
  int length = 0;
  auto one_byte_piece = [&](int type, const char* tag) {
    const std::uint8_t* f = find_status_field(type, reply, reply_length, &length);
    if (f == nullptr || length < 1 || !room(6)) return;
    (void)std::snprintf(piece, sizeof piece, "%s%02X;", tag, f[0]);
    add(piece);
  };

  one_byte_piece(0x01, "ST:");
  one_byte_piece(0x02, "ER:");

  // The ink field: entry size, then entries of kind, colour and level.
  int ink_length = 0;
  const std::uint8_t* ink = find_status_field(0x0F, reply, reply_length, &ink_length);
  // With 10 bytes and an entry size of 3, (10 - 1) / 3 gives 3 entries, their levels at offsets 3,
  // 6 and 9.
  int entry_size = ink != nullptr && ink_length >= 1 ? ink[0] : 0;
  // An entry needs its level byte; the count never reaches past the field.
  int entries = entry_size >= 3 ? (ink_length - 1) / entry_size : 0;
  if (entries > 0 && room(2 * entries + 4)) {
    add("IQ:");
    for (int i = 0; i < entries; ++i) {
      (void)std::snprintf(piece, sizeof piece, "%02X", ink[1 + i * entry_size + 2]);
      add(piece);
    }
    add(";");
  }

  const std::uint8_t* warning = find_status_field(0x04, reply, reply_length, &length);
  // Only the first warning in the range counts, even when it finds no room. After a failed lookup
  // `length` may still hold an earlier field's value, hence the null check.
  for (int i = 0; warning != nullptr && i < length; ++i) {
    if (warning[i] >= 0x10 && warning[i] <= 0x19) {
      if (room(6)) {
        (void)std::snprintf(piece, sizeof piece, "WR:%02X;", warning[i]);
        add(piece);
      }
      break;
    }
  }

  if (entries > 0) {
    // An unknown colour leaves no usable status, whatever room is left.
    const char* codes[256];
    for (int i = 0; i < entries; ++i) {
      const std::uint8_t* entry = ink + 1 + i * entry_size;
      codes[i] = cartridge_code(entry[0], entry[1], i + 1);
      if (codes[i] == nullptr) {
        // Drops the pieces already written too; 0 differs from a text without pieces, which
        // returns 1.
        text[0] = '\0';
        return 0;
      }
    }
    if (room(4 * entries + 5)) {
      add("INK:");
      for (int i = 0; i < entries; ++i)
        add(codes[i]);
      add(";");
    }
  }

  one_byte_piece(0x27, "BI:");
  return n + 1;
}
