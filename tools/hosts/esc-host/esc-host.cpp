// The scripted front-end.

#include "tools/hosts/esc-host/esc-host.h"

#include <cstdio>
#include <sstream>

#include "tools/simulators/scansim/scansim.h"

namespace eschost {

namespace {

// Speaks a byte protocol to a scanner interpreter through function pointers. Writes and reads go
// through W and R, which keep the last return code, and the dialogue helpers and block transfers
// are built on them. A transfer reads a block, checks its status, hands it to Keep and answers it
// through AnswerBlock, until the final block, a failure, a cancel or this limit of 4194304 blocks
// ends it. Run plays scripted steps and gathers mismatches as text, going on after each.
constexpr std::size_t kMaxBlocks = 1u << 22;

bool IsWildcard(const std::string& token) {
  return token == "??";
}

}  // namespace

// A wildcard becomes 0 here; Run goes back to the tokens to tell it from a real 00. A token that
// does not start as a hex number makes std::stoul throw.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string token;
  while (in >> token)
    out.push_back(IsWildcard(token) ? 0
                                    : static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    (void)std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

// Low byte first: 34 12 gives 0x1234. When either byte lies past the end the result is 0.
std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return at + 1 < b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return Le16(b, at) | Le16(b, at + 2) << 16;
}

// The buffer must already have its full size: at() throws instead of growing it.
void PutLe16(Bytes& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutLe16(b, at, v & 0xFFFF);
  PutLe16(b, at + 2, v >> 16);
}

int EscHost::Init(int param, IoCallback read, IoCallback write) {
  return api_.init(param, read ? read : scansim::SimScanner::ReadCallback,
                   write ? write : scansim::SimScanner::WriteCallback);
}

namespace {

void Keep(Transfer& t, Block&& b, const Sink& sink) {
  ++t.count;
  if (sink) {
    sink(b);
    // Dropping the data once the sink has seen it keeps memory flat over a long scan.
    b.data = Bytes();
    t.blocks.assign(1, b);
    return;
  }
  t.image.insert(t.image.end(), b.data.begin(), b.data.end());
  t.blocks.push_back(std::move(b));
}

}  // namespace

int EscHost::W(const Bytes& bytes) {
  Bytes copy = bytes;
  last_rc_ = api_.write(copy.empty() ? nullptr : copy.data(), static_cast<unsigned>(copy.size()));
  return last_rc_;
}

Bytes EscHost::R(unsigned n) {
  Bytes buf(n, kUntouched);
  last_rc_ = api_.read(n ? buf.data() : nullptr, n);
  return buf;
}

std::uint8_t EscHost::Command(std::uint8_t lead, std::uint8_t letter) {
  if (lead == FF || lead == EM)
    W(Bytes{lead});
  else
    W(Bytes{lead, letter});
  return R(1)[0];
}

std::uint8_t EscHost::Param(std::uint8_t letter, const Bytes& params, std::uint8_t lead) {
  const std::uint8_t first = Command(lead, letter);
  // The parameters go out only after an ACK; otherwise the interpreter would get bytes it did not
  // ask for.
  if (first != ACK) return first;
  W(params);
  return R(1)[0];
}

std::uint8_t EscHost::Resolution(std::uint16_t main, std::uint16_t sub) {
  Bytes p(4);
  PutLe16(p, 0, main);
  PutLe16(p, 2, sub);
  return Param('R', p);
}

std::uint8_t EscHost::Area(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                           std::uint16_t height) {
  Bytes p(8);
  PutLe16(p, 0, x);
  PutLe16(p, 2, y);
  PutLe16(p, 4, width);
  PutLe16(p, 6, height);
  return Param('A', p);
}

EscHost::Reply EscHost::Query(std::uint8_t lead, std::uint8_t letter) {
  Reply r;
  W(Bytes{lead, letter});
  r.header = R(4);
  // R returns exactly n bytes whatever was delivered, so indexing the header is within bounds even
  // after a failed read.
  const std::uint32_t n = Le16(r.header, 2);
  if (r.header[0] == 0x02 && n) r.data = R(n);
  return r;
}

Bytes EscHost::Direct(std::uint8_t letter, unsigned n) {
  W(Bytes{FS, letter});
  return R(n);
}

Transfer EscHost::Scan(std::uint8_t letter, bool six_byte_info, const Answer& answer,
                       const Sink& sink) {
  Transfer t;
  W(Bytes{ESC, letter});
  for (std::size_t k = 0; k < kMaxBlocks; ++k) {
    Block b;
    b.info = R(six_byte_info ? 6 : 4);
    const std::uint8_t status = b.status();
    // Either of the two top status bits means failure. Such a block is counted and its information
    // kept, but no data is read and no answer sent.
    if (b.info[0] != 0x02 || (status & 0xC0)) {
      t.failed = true;
      ++t.count;
      t.blocks.push_back(std::move(b));
      break;
    }
    // With six bytes the length is per line: 02 00 10 00 04 00 means 16 bytes times 4 lines, so 64
    // are read.
    const std::uint32_t lines = six_byte_info ? Le16(b.info, 4) : 1;
    b.data = R(Le16(b.info, 2) * lines);
    Keep(t, std::move(b), sink);
    // The last block is not answered: the transfer is over with it.
    if (status & 0x20) {
      t.complete = true;
      break;
    }
    if (AnswerBlock(t, answer, k)) break;
  }
  return t;
}

bool EscHost::AnswerBlock(Transfer& t, const Answer& answer, std::uint32_t k) {
  const std::uint8_t a = answer ? answer(k) : ACK;
  W(Bytes{a});
  if (a != CAN && a != NAK) return false;
  t.cancelled = true;
  // A cancel is itself answered with one byte, which must be read before the next command.
  t.after_cancel = R(1)[0];
  return true;
}

Transfer EscHost::ScanExt(const Answer& answer, const Sink& sink) {
  Transfer t;
  W(Bytes{FS, 'G'});
  Block head;
  head.info = R(14);
  const std::uint8_t status = head.status();
  // The header is stored as a block but not counted; with a sink, the first data block replaces
  // it.
  t.blocks.push_back(head);
  if (head.info[0] != 0x02 || (status & 0xC0)) {
    t.failed = true;
    return t;
  }
  const std::uint32_t size = Le32(head.info, 4), full = Le32(head.info, 8);
  const std::uint32_t last = Le16(head.info, 12);
  // The loop takes the full blocks and then one last block: with size 100, full 2 and last 40 it
  // reads 101, 101 and 41 bytes, each with its status byte.
  for (std::uint32_t k = 0; k <= full && k < kMaxBlocks; ++k) {
    const std::uint32_t n = k < full ? size : last;
    Block b;
    b.data = R(n + 1);
    // The trailing status moves to index 1 of the information, where status() looks, and leaves
    // the image data.
    b.info = {0x02, b.data.back()};
    b.data.pop_back();
    const bool bad = b.info[1] & 0x80;
    Keep(t, std::move(b), sink);
    if (bad) {
      t.failed = true;
      break;
    }
    if (k == full) {
      t.complete = true;
      break;
    }
    if (AnswerBlock(t, answer, k)) break;
  }
  return t;
}

std::vector<std::string> EscHost::Run(const std::vector<Step>& steps) {
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const std::string where = "step " + std::to_string(i + 1) + ": ";
    if (s.write) {
      const int rc = W(s.hex);
      if (rc != s.rc)
        errors.push_back(where + "write " + s.hex + " returned " + std::to_string(rc));
      continue;
    }
    const Bytes got = R(s.n);
    if (last_rc_ != s.rc) errors.push_back(where + "read returned " + std::to_string(last_rc_));
    // Starting from the untouched value makes bytes past the expectation count: "06" with n of 4
    // wants 06 EE EE EE.
    Bytes want(s.n, kUntouched);
    std::vector<bool> any(s.n, false);
    if (s.hex != "-") {
      std::istringstream in(s.hex);
      std::string token;
      for (std::size_t k = 0; in >> token && k < s.n; ++k) {
        any[k] = IsWildcard(token);
        if (!any[k]) want[k] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
      }
    }
    for (std::size_t k = 0; k < s.n; ++k) {
      if (!any[k] && got[k] != want[k]) {
        errors.push_back(where + "read " + ToHex(got) + ", expected " + s.hex);
        break;
      }
    }
  }
  return errors;
}

}  // namespace eschost
