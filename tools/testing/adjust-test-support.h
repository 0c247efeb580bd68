// Helpers of the tests of the adjustment library, the programs on it and
// the print filter's stand-in: byte strings written as hex, the private
// network for the daemon's fixed port, and the print command stand-in's
// records.
#ifndef VEXA_TOOLS_TESTING_ADJUST_TEST_SUPPORT_H
#define VEXA_TOOLS_TESTING_ADJUST_TEST_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/stand-ins/fake-zutd/fake-zutd.h"

namespace adjust_test {

using Bytes = std::vector<std::uint8_t>;

// "1B 40 ..." (blanks optional) as bytes.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string to_hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (std::uint8_t v : b) {
    (void)std::snprintf(buf, sizeof buf, "%02X ", v);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// The opening of every remote command stream.
inline Bytes command_start() {
  return hex(
      "00 00 00 1B 01 40 4B 56 52 20 31 32 38 34 2E 34 0A 40 4B 56 52 20 20 20 20 20 0A"
      "1B 40 1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31");
}

inline Bytes job_start() {
  return hex("4A 53 04 00 00 00 00 00");
}

// The closing of an alignment part.
inline Bytes set_end() {
  return hex(
      "1B 00 00 00 1B 40 1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31 4A 45 01 00 00 1B 00 00 00");
}

// An alignment stream whose DD commands carry these data (five bytes each,
// in hex).
inline Bytes alignment_stream(const std::vector<std::string>& dd) {
  Bytes out = cat({command_start(), job_start()});
  for (const std::string& d : dd) {
    const Bytes command = cat({hex("44 44 05 00"), hex(d)});
    out.insert(out.end(), command.begin(), command.end());
  }
  const Bytes tail = cat({set_end(), command_start(), job_start(), hex("53 56 00 00"), set_end()});
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// One run of the print command: a pattern file as its last argument with
// nothing on its standard input, or a stream with no file.
struct AlignmentRun {
  std::string file;
  Bytes input;
};

// The runs of the whole alignment walked as the navigator's tests walk it:
// adjustment 8 with Retry on the choices 3 2 8 3 9, then OK on 4 1 9 5 5;
// adjustment 2 with 4; adjustment 6 with 1. The pattern files lie in
// `pattern_dir` (ending in "/").
inline std::vector<AlignmentRun> full_alignment_runs(const std::string& pattern_dir) {
  return {
      {"", alignment_stream({})},  // 8: introduction
      {pattern_dir + "PATCH.PRN.COLOR", {}},
      {"", alignment_stream({})},
      {"", alignment_stream({"00 C0 00 FF 03", "00 01 01 FC 02", "00 02 01 04 02", "00 03 01 FE 02",
                             "00 00 01 06 02"})},  // Retry sends the choices too
      {pattern_dir + "PATCH.PRN.COLOR", {}},
      {"", alignment_stream({})},
      {"", alignment_stream({"00 C0 00 00 03", "00 01 01 FA 02", "00 02 01 06 02", "00 03 01 00 02",
                             "00 00 01 00 02"})},
      {pattern_dir + "BAND.PRN", {}},
      {"", alignment_stream({})},
      {"", alignment_stream({"00 80 00 00 02"})},  // adjustment 2, choice 4
      {pattern_dir + "BAND.PRN.COLOR", {}},
      {"", alignment_stream({})},
      {"", alignment_stream({"00 80 01 F7 02"})},
  };
}

// Enters a private network namespace once per process (the daemon's port
// is fixed); false with the reason when that is not allowed.
inline bool private_network(std::string* why) {
  static std::string reason;
  static const bool ok = fake_zutd::enter_private_network(&reason);
  *why = reason;
  return ok;
}

#define REQUIRE_PRIVATE_NETWORK()                                                             \
  do {                                                                                        \
    std::string why_;                                                                         \
    if (!adjust_test::private_network(&why_)) GTEST_SKIP() << "no private network: " << why_; \
  } while (0)

// A scratch directory for the print command stand-in, removed at the end.
class RecordDir {
 public:
  RecordDir() {
    char dir[] = "/tmp/vexa-print.XXXXXX";
    path_ = mkdtemp(dir) ? dir : "";
  }
  ~RecordDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // The print command text that runs the stand-in with these arguments.
  std::string command(const std::string& args) const {
    return std::string(PRINT_RECORDER) + " " + path_ + (args.empty() ? "" : " " + args);
  }
  void control(const std::string& name, const std::string& content = "") const {
    std::ofstream(path_ + "/" + name) << content;
  }
  // Runs recorded so far.
  int jobs() const {
    int n = 0;
    while (std::filesystem::exists(path_ + "/" + std::to_string(n + 1) + ".argv"))
      ++n;
    return n;
  }
  std::vector<std::string> argv(int job) const {
    std::string all = read(job, ".argv");
    std::vector<std::string> out;
    std::size_t at = 0, end;
    while ((end = all.find('\0', at)) != std::string::npos) {
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  Bytes input(int job) const { return text(read(job, ".stdin")); }
  // The signal mask ("SigBlk") or the ignored signals ("SigIgn") the run
  // started with.
  unsigned long long signals(int job, const std::string& kind) const {
    std::istringstream in(read(job, ".signals"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(kind + ":", 0) == 0)
        return std::stoull(line.substr(kind.size() + 1), nullptr, 16);
    return ~0ull;
  }

 private:
  std::string read(int job, const char* suffix) const {
    std::ifstream in(path_ + "/" + std::to_string(job) + suffix, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path_;
};

}  // namespace adjust_test

#endif  // VEXA_TOOLS_TESTING_ADJUST_TEST_SUPPORT_H
