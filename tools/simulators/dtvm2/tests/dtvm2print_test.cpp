// dtvm2print as people run it: a page's pictures show the sheet that the
// stream's page format and paper size describe, with the dots where they
// fall on it, and the output folder is made when it is missing; a record of
// the simulated printer reads back job by job across its resets.

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/tests/stream-bytes.h"

namespace {

using dtvm2_test::add;
using dtvm2_test::Bytes;
using dtvm2_test::le16;
using dtvm2_test::le32;

// The head of a job as the driver writes it, at `v` dpi down and `h` dpi
// across on a base of 1440, for a sheet of `width` x `length` page units
// whose top margin lies `top` page units from its top edge.
Bytes JobHead(int v, int h, long top, long width, long length) {
  Bytes s;
  add(s, {0x1B, '(', 'U', 5, 0, 1440 / v, 1440 / v, 1440 / h});
  le16(s, 1440);
  add(s, {0x1B, '(', 'c', 8, 0});
  le32(s, top);
  le32(s, top + length);
  add(s, {0x1B, '(', 'S', 8, 0});
  le32(s, width);
  le32(s, length);
  add(s, {0x1B, '(', 'D', 4, 0});
  le16(s, 14400);
  add(s, {14400 / v, 14400 / h});
  return s;
}

// One dot of black at head row `row` and column `column`.
void Dot(Bytes& s, long row, long column) {
  add(s, {0x1B, '(', 'V', 4, 0});
  le32(s, row);
  add(s, {0x1B, '(', '$', 4, 0});
  le32(s, column);
  add(s, {0x1B, 'i', 0, 0, 1});
  le16(s, 1);
  le16(s, 1);
  add(s, {0x80, 0x0D});
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Pbm {
  long width = 0, height = 0;
  std::string bits;
  bool at(long row, long column) const {
    const long bytes = (width + 7) / 8;
    const std::size_t i = static_cast<std::size_t>(row * bytes + column / 8);
    return i < bits.size() && (static_cast<unsigned char>(bits[i]) & (0x80 >> (column % 8))) != 0;
  }
  long dots() const {
    long n = 0;
    for (long r = 0; r < height; ++r)
      for (long c = 0; c < width; ++c)
        n += at(r, c);
    return n;
  }
};

Pbm ReadPbm(const std::string& path) {
  const std::string text = Read(path);
  Pbm pbm;
  int used = 0;
  if (std::sscanf(text.c_str(), "P4\n%ld %ld\n%n", &pbm.width, &pbm.height, &used) == 2)
    pbm.bits = text.substr(static_cast<std::size_t>(used));
  return pbm;
}

class Dtvm2Print : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/dtvm2print-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    nftw(
        dir_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
  }
  // Runs the program with `options` on the stream (with `marks` beside it
  // unless null); its exit status, what it said in *report.
  int Run(const Bytes& stream, std::vector<std::string> options, const std::string& outdir,
          std::string* report, const char* marks = nullptr) {
    {
      std::ofstream out(dir_ + "/job.prn", std::ios::binary);
      out.write(reinterpret_cast<const char*>(stream.data()),
                static_cast<std::streamsize>(stream.size()));
    }
    unlink((dir_ + "/job.prn.marks").c_str());
    if (marks != nullptr) std::ofstream(dir_ + "/job.prn.marks") << marks;
    options.insert(options.begin(), DTVM2PRINT);
    options.insert(options.end(), {dir_ + "/job.prn", outdir});
    std::vector<char*> argv;
    argv.reserve(options.size() + 1);
    for (std::string& o : options)
      argv.push_back(&o[0]);
    argv.push_back(nullptr);
    const std::string said = dir_ + "/report.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    *report = Read(said);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string dir_;
};

// An A4 sheet at 360 dpi whose top margin lies 267 rows above its top edge,
// as the driver writes it, and a dot 500 rows and columns into the sheet:
// the head is then 767 rows down, and 458 columns across from its first
// column, which lies 3 mm (42 columns) in from the sheet's left edge.
TEST_F(Dtvm2Print, ThePicturesAreTheSheetOfTheStreamWithTheDotsInPlace) {
  Bytes s = JobHead(360, 360, -267, 2976, 4209);
  Dot(s, 767, 458);
  Dot(s, 267 + 4208, 2975 - 42);  // the sheet's last dot
  add(s, {0x0C});
  std::string report;
  const std::string outdir = dir_ + "/not/yet";
  ASSERT_EQ(Run(s, {}, outdir, &report), 0) << report;
  EXPECT_EQ(report.rfind("page 1: 2976 x 4209 dots at 360 x 360 dpi\n", 0), 0u) << report;
  const Pbm black = ReadPbm(outdir + "/page-1-black.pbm");
  ASSERT_EQ(black.width, 2976) << report;
  ASSERT_EQ(black.height, 4209);
  EXPECT_TRUE(black.at(500, 500));
  EXPECT_TRUE(black.at(4208, 2975));
  EXPECT_EQ(black.dots(), 2);
  struct stat st {};
  EXPECT_EQ(stat((outdir + "/page-1.png").c_str(), &st), 0);
}

// Units that differ down and across: the sheet is laid on the planes' own
// grid.
TEST_F(Dtvm2Print, TheSheetFollowsTheDotGridAcrossAndDown) {
  // Page units of 1/360 inch; 720 dpi across, where 3 mm are 84 columns.
  Bytes s = JobHead(360, 720, -267, 2976, 4209);
  Dot(s, 267 + 1000, 2000 - 84);
  add(s, {0x0C});
  std::string report;
  ASSERT_EQ(Run(s, {}, dir_ + "/out", &report), 0) << report;
  EXPECT_EQ(report.rfind("page 1: 5952 x 4209 dots at 720 x 360 dpi\n", 0), 0u) << report;
  const Pbm black = ReadPbm(dir_ + "/out/page-1-black.pbm");
  ASSERT_EQ(black.width, 5952);
  EXPECT_TRUE(black.at(1000, 2000));
  EXPECT_EQ(black.dots(), 1);
}

// Given an origin, the pictures start there, as far as the dots go, and
// a size of their own cuts them.
TEST_F(Dtvm2Print, AnOriginOrASizeGivenStandsForTheStreams) {
  Bytes s = JobHead(360, 360, -267, 2976, 4209);
  Dot(s, 767, 458);
  add(s, {0x0C});
  std::string report;
  ASSERT_EQ(Run(s, {"--origin", "700,400"}, dir_ + "/origin", &report), 0) << report;
  EXPECT_EQ(report.rfind("page 1: 59 x 68 dots", 0), 0u) << report;
  EXPECT_TRUE(ReadPbm(dir_ + "/origin/page-1-black.pbm").at(67, 58));
  ASSERT_EQ(Run(s, {"--size", "600x600"}, dir_ + "/size", &report), 0) << report;
  EXPECT_EQ(report.rfind("page 1: 600 x 600 dots", 0), 0u) << report;
  EXPECT_TRUE(ReadPbm(dir_ + "/size/page-1-black.pbm").at(500, 500));
}

// A job's start as the driver writes it: the job-language sequence and the
// printer's reset.
Bytes JobStart() {
  Bytes s = {0x00, 0x00, 0x00, 0x1B, 0x01};
  for (const char c : std::string("@KVR 1284.4\n@KVR     \n"))
    s.push_back(static_cast<std::uint8_t>(c));
  add(s, {0x1B, '@'});
  return s;
}

// A job cut short in its second page, inside a raster block that wants
// more rows than the whole job after it holds, then a reset, then a job of
// one page: read as one stream, the cut block would take the next job as
// its rows.
struct CutRecord {
  Bytes stream;
  std::size_t cut = 0;   // where the cut job's bytes stop
  std::size_t next = 0;  // where the next job begins
};

CutRecord ACutJobThenTheNext() {
  CutRecord r;
  Bytes& s = r.stream;
  s = JobStart();
  const Bytes head = JobHead(360, 360, -267, 2976, 4209);
  s.insert(s.end(), head.begin(), head.end());
  Dot(s, 767, 458);
  add(s, {0x0C});
  Dot(s, 867, 558);
  // 8 rows of 200 bytes, uncompressed; 40 of them come.
  add(s, {0x1B, 'i', 0, 0, 1});
  le16(s, 200);
  le16(s, 8);
  s.insert(s.end(), 40, 0xFF);
  r.cut = r.next = s.size();
  const Bytes next = JobStart();
  s.insert(s.end(), next.begin(), next.end());
  s.insert(s.end(), head.begin(), head.end());
  Dot(s, 1767, 1458);
  Dot(s, 1768, 1459);
  add(s, {0x0C});
  return r;
}

// The cut job's pages as far as they came, then the next job's page whole,
// where the record's marks have the printer reset (and linked anew) before
// it; the cut itself is no problem of the record.
TEST_F(Dtvm2Print, ARecordReadsBackJobByJobAcrossItsResets) {
  const CutRecord r = ACutJobThenTheNext();
  const std::string at = std::to_string(r.cut);
  const struct {
    const char* name;
    std::string marks;
    const char* after;
  } cases[] = {
      {"a reset", "# sim1284\n0 link\n" + at + " reset\n", "after: reset, page 3"},
      {"a new link and a reset", "0 link\n" + at + " link\n" + at + " reset\n",
       "after: link, reset, page 3"},
  };
  for (const auto& c : cases) {
    std::string report;
    const std::string outdir = dir_ + "/" + c.name;
    EXPECT_EQ(Run(r.stream, {}, outdir, &report, c.marks.c_str()), 0) << c.name << "\n" << report;
    EXPECT_NE(report.find("bytes 0 to " + at + ", after: link, pages 1 to 2, cut short at offset " +
                          std::to_string(r.cut - 40 - 9) + " (truncated raster data), then: "),
              std::string::npos)
        << c.name << "\n"
        << report;
    EXPECT_NE(report.find("bytes " + at + " to " + std::to_string(r.stream.size()) + ", " +
                          c.after + "\n"),
              std::string::npos)
        << c.name << "\n"
        << report;
    const Pbm second = ReadPbm(outdir + "/page-2-black.pbm");
    EXPECT_TRUE(second.at(600, 600)) << c.name;
    EXPECT_EQ(second.dots(), 1) << c.name << ": the cut block laid dots";
    const Pbm next = ReadPbm(outdir + "/page-3-black.pbm");
    ASSERT_EQ(next.width, 2976) << c.name << "\n" << report;
    EXPECT_TRUE(next.at(1500, 1500)) << c.name;
    EXPECT_TRUE(next.at(1501, 1501)) << c.name;
    EXPECT_EQ(next.dots(), 2) << c.name;
  }
}

// What the marks cannot make right stays a problem: a reset where no job
// starts (the printer takes what follows as a stream's start), a job cut
// short with no reset after it, a mark beyond the stream's end (the marks
// of another record); a marks file that is not one is refused.
TEST_F(Dtvm2Print, ACutOrResetTheMarksDoNotExplainIsAProblem) {
  const CutRecord r = ACutJobThenTheNext();
  const struct {
    const char* name;
    std::string marks;
    int status;
    const char* said;
  } cases[] = {
      {"a reset inside the next job", "0 link\n" + std::to_string(r.next + 10) + " reset\n", 1,
       "(reset) where no job starts"},
      {"no mark after the cut", "0 link\n", 1, "truncated raster data"},
      {"a mark beyond the stream", "0 link\n" + std::to_string(r.cut) + " reset\n999999 reset\n", 1,
       "a restart (reset) at 999999, beyond the stream's end"},
      {"a line that is no mark", "0 link\n12 rest\n", 2, "job.prn.marks:2: not a mark: 12 rest"},
      {"marks out of order", "9 link\n3 reset\n", 2, "job.prn.marks:2: before the mark above it"},
  };
  for (const auto& c : cases) {
    std::string report;
    EXPECT_EQ(Run(r.stream, {}, dir_ + "/out", &report, c.marks.c_str()), c.status)
        << c.name << "\n"
        << report;
    EXPECT_NE(report.find(c.said), std::string::npos) << c.name << "\n" << report;
  }
}

}  // namespace
