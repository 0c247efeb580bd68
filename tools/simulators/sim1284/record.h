// What the simulated printer took on its data channel, kept as a record:
// the print stream as one run of bytes, and the marks where the printer
// was reset or the host's link to it began anew. A job cut short leaves the
// printer inside a command; only the mark after it tells where the
// printer dropped that and took what followed as a new stream.
//
// On disk the stream is a file of its own, byte for byte, so that every
// tool that reads a printer stream reads it; the marks lie beside it in
// FILE.marks, one a line, "OFFSET reset" or "OFFSET link", the offset
// counting the stream's bytes before the mark; lines that begin with '#'
// are remarks.
#ifndef VRK_TOOLS_SIMULATORS_SIM1284_RECORD_H
#define VRK_TOOLS_SIMULATORS_SIM1284_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim1284 {

struct Mark {
  enum Kind {
    kReset,  // the printer reset command 'r' 's' 01 00 01 on the control channel
    kLink,   // the entry command: a new link, the printer's state afresh
  };
  std::size_t offset = 0;
  Kind kind = kLink;
  bool operator==(const Mark& other) const { return offset == other.offset && kind == other.kind; }
};

// "reset", "link".
const char* mark_name(Mark::Kind kind);

struct Record {
  std::vector<std::uint8_t> stream;
  std::vector<Mark> marks;  // in the order they came, offsets rising
};

// The side file of a record's stream file.
std::string marks_path(const std::string& stream_path);

// Writes the stream to `path` and the marks to marks_path(path); false
// with errno's code when either cannot be written.
bool write_record(const std::string& path, const Record& record);

// Reads a marks file. False when it cannot be opened (errno says why,
// `error` is left as it was) or a line is not a mark or comes before the
// one above it (`error` names the line).
bool read_marks(const std::string& path, std::vector<Mark>* marks, std::string* error);

}  // namespace sim1284

#endif  // VRK_TOOLS_SIMULATORS_SIM1284_RECORD_H
