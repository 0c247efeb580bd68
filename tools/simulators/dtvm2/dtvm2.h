// Decoder of the DTVM2 printer command stream, for tests and the dump tool.
//
// It walks a stream command by command: the job-language sequence, escape
// commands, remote-mode blocks with their two-letter commands, raster
// commands with their (PackBits-compressed) data, and runs of filler bytes.
// Malformed or truncated input is reported with its offset, never trusted.
#ifndef VRK_TOOLS_SIMULATORS_DTVM2_DTVM2_H
#define VRK_TOOLS_SIMULATORS_DTVM2_DTVM2_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dtvm2 {

struct Param {
  std::string name;
  long long value;
};

struct Command {
  std::size_t offset = 0;  // of the first byte
  std::size_t length = 0;  // bytes in the stream, raster data included
  std::string name;        // the builder's name, e.g. "SetUnitEx"
  bool remote = false;     // inside a remote-mode block
  std::vector<Param> params;
  std::vector<std::uint8_t> bytes;   // text, block or mask bytes it carries
  std::vector<std::uint8_t> raster;  // raster data, decompressed
  std::size_t packed = 0;            // raster data bytes as sent

  // The value of the named parameter, or `fallback` when it has none.
  long long param(const std::string& key, long long fallback = -1) const;
  bool has(const std::string& key) const;
};

struct Problem {
  std::size_t offset;
  std::string message;
};

class Decoder {
 public:
  // Decodes `data` from the offset `from` on; offsets are the stream's.
  Decoder(const std::uint8_t* data, std::size_t size, std::size_t from = 0);

  // Decodes the next command. False at the end of the stream or after a
  // problem that leaves no way to go on (the problem is then recorded).
  bool Next(Command* out);

  const std::vector<Problem>& problems() const { return problems_; }
  // True once the stream has ended inside a command (or remote mode): the
  // last problem says where, and the rest of the command never came.
  bool ran_out() const { return ran_out_; }
  bool in_remote() const { return remote_; }
  std::size_t offset() const { return pos_; }

 private:
  bool DecodeEscape(Command* c);
  bool DecodeExtended(Command* c);
  bool DecodeRemote(Command* c);
  bool DecodeJobLanguage(Command* c, std::size_t start, std::size_t skip);
  bool DecodeRun(Command* c);
  bool DecodeRaster(Command* c, std::size_t rows, std::size_t row_bytes, int compression);
  bool Fail(std::size_t offset, const std::string& message);
  bool Short(std::size_t offset, const std::string& message);
  void Note(std::size_t offset, const std::string& message);
  std::size_t left() const { return size_ - pos_; }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool remote_ = false;
  bool done_ = false;
  bool ran_out_ = false;
  int x_dpi_ = 0;  // from the last unit command, for ESC . row sizes
  std::vector<Problem> problems_;
};

struct Listing {
  std::vector<Command> commands;
  std::vector<Problem> problems;
};

Listing Decode(const std::uint8_t* data, std::size_t size);
inline Listing Decode(const std::vector<std::uint8_t>& bytes) {
  return Decode(bytes.data(), bytes.size());
}

// One line of text for a command: offset, name and parameters.
std::string Format(const Command& c);

// Decodes PackBits from `in` until `want` bytes are out. Returns the bytes
// of input used, or 0 when the input ends early or a run overshoots.
std::size_t UnpackBits(const std::uint8_t* in, std::size_t in_size, std::size_t want,
                       std::vector<std::uint8_t>* out);

}  // namespace dtvm2

#endif  // VRK_TOOLS_SIMULATORS_DTVM2_DTVM2_H
