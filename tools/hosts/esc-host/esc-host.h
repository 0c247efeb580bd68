// A scripted scanner front-end: it speaks the escape-command protocol to
// the interpreter through the same four functions a front-end resolves
// from the library (linked in, or loaded with dlopen), with the simulated
// scanner behind the callbacks. Low-level writes and reads, dialogue
// helpers, whole block transfers, and transcripts for table tests.
#ifndef VRK_TOOLS_HOSTS_ESC_HOST_ESC_HOST_H
#define VRK_TOOLS_HOSTS_ESC_HOST_ESC_HOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scanner/interp/rulak2w.h"

namespace eschost {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t ESC = 0x1B, FS = 0x1C, FF = 0x0C, EM = 0x19;
constexpr std::uint8_t ACK = 0x06, NAK = 0x15, CAN = 0x18;
// What the host's read buffer holds before a read: bytes still equal to it
// were not delivered.
constexpr std::uint8_t kUntouched = 0xEE;

struct Api {
  int_init_fn init = nullptr;
  int_write_fn write = nullptr;
  int_read_fn read = nullptr;
  int_fini_fn fini = nullptr;
};

// "1B 44 08" to bytes; "??" stands for any byte in expectations.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);
std::uint32_t Le16(const Bytes& b, std::size_t at);
std::uint32_t Le32(const Bytes& b, std::size_t at);
void PutLe16(Bytes& b, std::size_t at, std::uint32_t v);
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v);

// One block of a transfer: its information and its data.
struct Block {
  Bytes info;
  Bytes data;
  std::uint8_t status() const { return info.size() > 1 ? info[1] : 0; }
};

struct Transfer {
  bool complete = false;          // the block flagged last arrived
  bool failed = false;            // a block information or status byte reported failure
  bool cancelled = false;         // the host answered NAK or CAN
  std::uint8_t after_cancel = 0;  // the byte read after the cancel
  std::size_t count = 0;          // blocks read
  std::vector<Block> blocks;
  Bytes image;  // the blocks' data one after the other
};

// The answer the host gives to block k (0-based); ACK goes on, CAN or NAK
// cancels.
using Answer = std::function<std::uint8_t(std::size_t block)>;
// Takes each block as it arrives; a transfer with a sink keeps no image,
// and of the blocks only the last one's information.
using Sink = std::function<void(const Block& block)>;

class EscHost {
 public:
  explicit EscHost(Api api) : api_(api) {}

  // int_init with the simulated scanner's callbacks, or with others that
  // pass the bytes on to it.
  int Init(int param = 0, IoCallback read = nullptr, IoCallback write = nullptr);
  int Fini() { return api_.fini(); }

  int W(const Bytes& bytes);
  int W(const std::string& hex) { return W(Hex(hex)); }
  // Reads into a buffer of n untouched bytes and returns the buffer.
  Bytes R(unsigned n);
  int last_rc() const { return last_rc_; }

  // Writes a command and reads the one-byte answer.
  std::uint8_t Command(std::uint8_t lead, std::uint8_t letter);
  // A command with parameters: the command, its answer, the parameters and
  // their answer; the first answer when it is not ACK.
  std::uint8_t Param(std::uint8_t letter, const Bytes& params, std::uint8_t lead = ESC);
  std::uint8_t Param1(std::uint8_t letter, std::uint8_t value) { return Param(letter, {value}); }
  std::uint8_t Resolution(std::uint16_t main, std::uint16_t sub);
  std::uint8_t Area(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);

  struct Reply {
    Bytes header;
    Bytes data;
    std::uint8_t status() const { return header.size() > 1 ? header[1] : 0; }
  };
  // A command answered with an information header and its data.
  Reply Query(std::uint8_t lead, std::uint8_t letter);
  // FS I, FS F, FS S: the command, then n bytes without a header.
  Bytes Direct(std::uint8_t letter, unsigned n);

  // A block transfer started by ESC G, ESC 0xCB, ESC 0xD1 or ESC 0xD2:
  // block information of 6 bytes when the block lines (ESC d) are not 0.
  Transfer Scan(std::uint8_t letter, bool six_byte_info, const Answer& answer = nullptr,
                const Sink& sink = nullptr);
  // An FS G transfer: one information block, then blocks with a trailing
  // status byte.
  Transfer ScanExt(const Answer& answer = nullptr, const Sink& sink = nullptr);

  // Transcripts: each step writes bytes or reads n bytes; a read's
  // expectation gives its first bytes ("??" any byte), and every byte past
  // them must be untouched; "-" expects nothing delivered.
  struct Step {
    bool write;
    std::string hex;
    unsigned n;
    int rc;
  };
  static Step Wr(const std::string& hex, int rc = 1) { return {true, hex, 0, rc}; }
  static Step Rd(unsigned n, const std::string& expect, int rc = 1) {
    return {false, expect, n, rc};
  }
  // The mismatches, one text each; empty when the dialogue went as written.
  std::vector<std::string> Run(const std::vector<Step>& steps);

 private:
  // Answers block `k` (ACK unless `answer` says otherwise): true when the
  // answer cancelled the transfer, with the byte that came after it.
  bool AnswerBlock(Transfer& t, const Answer& answer, std::uint32_t k);

  Api api_;
  int last_rc_ = 0;
};

}  // namespace eschost

#endif  // VRK_TOOLS_HOSTS_ESC_HOST_ESC_HOST_H
