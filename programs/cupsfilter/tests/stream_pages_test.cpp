// The page follower against the decoder: on the driver's streams of several
// settings, the package's print files and its maintenance streams, fed
// whole, a byte at a time and in random pieces, its page count is the
// decoder's count of form feeds at every point, and it calls the stream
// whole only where a job's end has just gone out. Hand-made streams put 0C
// bytes where no page ends, and junk where no command begins.

#include "programs/cupsfilter/stream_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "support/adjust/remote_stream.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/testing/driver-options.h"

namespace {

using rastertovexa::StreamPages;
using Bytes = std::vector<std::uint8_t>;

// --- the judge ------------------------------------------------------------

// Where the decoder sees pages end and jobs end: the offset just after each
// form feed, and just after each EndRemote that closes a block holding
// JobEnd.
struct Marks {
  std::vector<std::size_t> page_ends;
  std::vector<std::size_t> job_ends;
  std::vector<dtvm2::Command> raster;  // the raster commands, data left out
  std::string problem;                 // the decoder's first, if any
};

Marks Judge(const Bytes& stream) {
  Marks m;
  dtvm2::Decoder decoder(stream.data(), stream.size());
  dtvm2::Command c;
  bool job_end = false;
  while (decoder.Next(&c)) {
    const std::size_t end = c.offset + c.length;
    if (c.name == "FormFeed") m.page_ends.push_back(end);
    if (c.name == "StartRemote") job_end = false;
    if (c.name == "JobEnd") job_end = true;
    if (c.name == "EndRemote" && job_end) {
      m.job_ends.push_back(end);
      job_end = false;
    }
    if (c.packed > 0) {
      c.raster.clear();
      m.raster.push_back(c);
    }
  }
  if (!decoder.problems().empty())
    m.problem = std::to_string(decoder.problems()[0].offset) + ": " + decoder.problems()[0].message;
  return m;
}

// Pages ended within the first `at` bytes.
int PagesBefore(const Marks& m, std::size_t at) {
  return static_cast<int>(std::upper_bound(m.page_ends.begin(), m.page_ends.end(), at) -
                          m.page_ends.begin());
}

bool JobEndsAt(const Marks& m, std::size_t at) {
  return std::binary_search(m.job_ends.begin(), m.job_ends.end(), at);
}

// Feeds the stream in pieces of the given sizes (the last one takes what
// is left) and compares after each; the first difference, or "".
std::string Follow(const Bytes& stream, const Marks& m, const std::vector<std::size_t>& pieces) {
  StreamPages follower;
  std::size_t at = 0;
  int counted = 0;
  for (std::size_t k = 0; at < stream.size(); ++k) {
    const std::size_t n =
        k < pieces.size() ? std::min(pieces[k], stream.size() - at) : stream.size() - at;
    counted += follower.Feed(stream.data() + at, n);
    at += n;
    const int want = PagesBefore(m, at);
    if (follower.pages() != want || counted != want)
      return "after " + std::to_string(at) + " bytes: " + std::to_string(follower.pages()) +
             " pages (Feed's sum " + std::to_string(counted) + "), the decoder " +
             std::to_string(want);
    if (follower.whole() != JobEndsAt(m, at))
      return "after " + std::to_string(at) + " bytes: whole() is " +
             (follower.whole() ? "true" : "false");
    if (follower.lost())
      return "lost at " + std::to_string(follower.lost_at()) + " after " + std::to_string(at);
  }
  return "";
}

// Piece sizes from 1 byte to 64 KiB, evenly spread over their logarithm, so
// that small and large pieces both occur often.
std::vector<std::size_t> RandomPieces(std::size_t total, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> exponent(0.0, 16.0);
  std::vector<std::size_t> pieces;
  for (std::size_t sum = 0; sum < total;) {
    const auto n = static_cast<std::size_t>(std::exp2(exponent(random)));
    pieces.push_back(n);
    sum += n;
  }
  return pieces;
}

// Everything asked of one whole stream of `jobs` jobs and `pages` pages.
void ExpectFollowed(const Bytes& stream, int pages, int jobs) {
  ASSERT_FALSE(stream.empty());
  const Marks m = Judge(stream);
  ASSERT_EQ(m.problem, "");
  ASSERT_EQ(static_cast<int>(m.page_ends.size()), pages);
  ASSERT_EQ(static_cast<int>(m.job_ends.size()), jobs);
  if (jobs > 0) {
    ASSERT_EQ(m.job_ends.back(), stream.size()) << "the stream ends with its job";
  }

  {
    SCOPED_TRACE("whole");
    EXPECT_EQ(Follow(stream, m, {stream.size()}), "");
  }
  {
    SCOPED_TRACE("a byte at a time");
    EXPECT_EQ(Follow(stream, m, std::vector<std::size_t>(stream.size(), 1)), "");
  }
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("random pieces, seed " + std::to_string(seed));
    EXPECT_EQ(Follow(stream, m, RandomPieces(stream.size(), seed)), "");
  }

  // The stream cut short, at every point of its last commands and at the
  // start, inside and at the end of raster data: never whole, the pages
  // before the cut, nothing lost.
  std::vector<std::size_t> cuts;
  for (std::size_t back = 1; back <= std::min<std::size_t>(300, stream.size()); ++back)
    cuts.push_back(stream.size() - back);
  const std::size_t every = std::max<std::size_t>(1, m.raster.size() / 40);
  for (std::size_t k = 0; k < m.raster.size(); k += every) {
    const dtvm2::Command& r = m.raster[k];
    const std::size_t data = r.offset + r.length - r.packed;
    for (std::size_t cut : {data, data + 1, data + r.packed / 2, r.offset + r.length - 1})
      cuts.push_back(cut);
  }
  int failures = 0;
  for (std::size_t cut : cuts) {
    if (JobEndsAt(m, cut)) continue;  // between two jobs
    StreamPages follower;
    follower.Feed(stream.data(), cut);
    if (follower.whole() || follower.lost() || follower.pages() != PagesBefore(m, cut)) {
      ADD_FAILURE() << "cut after " << cut << " of " << stream.size()
                    << " bytes: " << follower.pages() << " pages, whole " << follower.whole()
                    << ", lost " << follower.lost();
      if (++failures == 5) break;
    }
  }
}

// --- the driver's streams -----------------------------------------------

// A page's look: picture rows of gradients over noise (long and short runs
// of dots), white rows (no dots), or no rows at all (the page ends without
// a band).
enum class Page { kPicture, kWhite, kNone };

struct DriverJob {
  const char* name;
  bool colour;
  const char* media;
  const char* resolution;
  const char* quality;
  const char* micro_weave;
  const char* high_speed;
  int width;   // pixels a row
  int length;  // rows a page
  std::vector<Page> pages;
};

// Names the job in failure messages, rather than its bytes.
void PrintTo(const DriverJob& j, std::ostream* os) {
  *os << j.name;
}

drivertest::Options OptionsOf(const DriverJob& j) {
  drivertest::Options o = vrkprint::HostDefaults();
  const int r = std::stoi(j.resolution);
  const int border = 42 * r / 360;  // 3 mm
  o.Set(kCapInk, j.colour ? "COLOR" : "MONO")
      .Set(kCapMediaType, j.media)
      .Set(kCapInputResolution, j.resolution)
      .Set(kCapQuality, j.quality)
      .Set(kCapMicroWeave, j.micro_weave)
      .Set(kCapHighSpeed, j.high_speed)
      .Set(kCapPaperWidth, std::to_string(j.width + 2 * border))
      .Set(kCapPaperLength, std::to_string(j.length + 2 * border))
      .Set(kCapPrintableWidth, std::to_string(j.width))
      .Set(kCapPrintableLength, std::to_string(j.length));
  return o;
}

void Draw(int y0, int rows, int width, int channels, std::uint8_t* out, std::uint32_t* noise) {
  for (int y = y0; y < y0 + rows; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        *noise = *noise * 1664525u + 1013904223u;
        std::uint8_t v;
        if (x < width / 3) {
          v = static_cast<std::uint8_t>((x * 255 / width + 40 * c) & 0xFF);  // smooth
        } else if (x < 2 * width / 3) {
          v = static_cast<std::uint8_t>(*noise >> 24);  // noise
        } else {
          v = (y / 16) % 2 ? 255 : static_cast<std::uint8_t>(60 * c);  // flat stripes
        }
        *out++ = v;
      }
}

// The job through the driver interface at a fixed time; empty with a
// failure when a call refuses.
Bytes Print(const DriverJob& j) {
  const port::FixedClock clock(1172984767);
  drivertest::Options options = OptionsOf(j);
  drivertest::MemoryStream out;
  void* handle = nullptr;
  EXPECT_EQ(OpenDriver(&handle), 0);
  int rc = StartJob(handle, options.head(), out.file());
  const int channels = j.colour ? 3 : 1;
  constexpr int kBand = 32;
  std::vector<std::uint8_t> pixels;
  std::uint32_t noise = 12345;
  for (Page page : j.pages) {
    if (rc == 0) rc = StartPage(handle, options.head());
    for (int y = 0; rc == 0 && page != Page::kNone && y < j.length; y += kBand) {
      const int rows = std::min(kBand, j.length - y);
      pixels.assign(static_cast<std::size_t>(rows) * j.width * channels, 255);
      if (page == Page::kPicture) Draw(y, rows, j.width, channels, pixels.data(), &noise);
      BandBuffer plane{j.width * channels, pixels.data()};
      rc = BandOutput(handle, j.width, rows, &plane, nullptr);
    }
    if (rc == 0) rc = EndPage(handle, 0);
  }
  if (rc == 0) rc = EndJob(handle);
  const int closed = CloseDriver(handle);
  EXPECT_EQ(rc, 0) << j.name;
  EXPECT_EQ(closed, 0) << j.name;
  return rc == 0 ? out.bytes() : Bytes();
}

const DriverJob kDriverJobs[] = {
    {"ColourDraftThreePages",
     true,
     "BASIC",
     "120",
     "DRAFT",
     "OFF",
     "ON",
     960,
     300,
     {Page::kPicture, Page::kPicture, Page::kPicture}},
    {"ColourStd360WithBlankPages",
     true,
     "BASIC",
     "360",
     "STD360",
     "OFF",
     "OFF",
     1400,
     400,
     {Page::kWhite, Page::kPicture, Page::kNone, Page::kPicture, Page::kWhite}},
    {"ColourFine720MicroWeave",
     true,
     "BASIC",
     "360",
     "FINE720",
     "ON",
     "OFF",
     1200,
     300,
     {Page::kPicture, Page::kPicture}},
    {"ColourPhoto1440OnLuxe",
     true,
     "QVLUXE",
     "720",
     "PHOTO1440",
     "ON",
     "OFF",
     1600,
     300,
     {Page::kPicture}},
    {"ColourSuperPhoto5760OnLuxe",
     true,
     "QVLUXE",
     "720",
     "SPHOTO5760",
     "ON",
     "OFF",
     1200,
     200,
     {Page::kPicture}},
    {"MonoDraft",
     false,
     "BASIC",
     "120",
     "DRAFT",
     "OFF",
     "ON",
     960,
     400,
     {Page::kPicture, Page::kWhite}},
    {"MonoFine720",
     false,
     "BASIC",
     "360",
     "FINE720",
     "ON",
     "OFF",
     1400,
     300,
     {Page::kPicture, Page::kPicture}},
    {"MonoSuperFine720",
     false,
     "BASIC",
     "720",
     "SFINE720",
     "ON",
     "OFF",
     1600,
     300,
     {Page::kPicture}},
    {"MonoMailer720",
     false,
     "MAILER",
     "720",
     "FINE720",
     "ON",
     "OFF",
     1400,
     300,
     {Page::kNone, Page::kPicture}},
};

class DriverStream : public ::testing::TestWithParam<DriverJob> {};

TEST_P(DriverStream, PagesAreTheDecodersFormFeedsAtEveryPointAndWholeOnlyAtTheEnd) {
  const DriverJob& j = GetParam();
  const Bytes stream = Print(j);
  ASSERT_FALSE(stream.empty());
  // The job draws dots, so the follower has raster data to step over.
  ASSERT_FALSE(Judge(stream).raster.empty());
  ExpectFollowed(stream, static_cast<int>(j.pages.size()), 1);
}

INSTANTIATE_TEST_SUITE_P(Settings, DriverStream, ::testing::ValuesIn(kDriverJobs),
                         [](const auto& info) { return std::string(info.param.name); });

// Two jobs one after the other, as a queue that takes both: whole at the
// end of each, the pages of both.
TEST(DriverStreams, TwoJobsBackToBackAreWholeAtEachJobsEnd) {
  Bytes both = Print(kDriverJobs[0]);
  const Bytes second = Print(kDriverJobs[5]);
  both.insert(both.end(), second.begin(), second.end());
  ExpectFollowed(both, 5, 2);
}

// --- the package's print files -----------------------------------------

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PrintFiles, TheTestPageAndTheAlignmentPatternsAreOnePageEach) {
  for (const std::string& path :
       {std::string(TESTPAGE), std::string(PATTERN_DIR) + "/PATCH.PRN.COLOR",
        std::string(PATTERN_DIR) + "/BAND.PRN", std::string(PATTERN_DIR) + "/BAND.PRN.COLOR"}) {
    SCOPED_TRACE(path);
    ExpectFollowed(ReadFile(path), 1, 1);
  }
}

// --- the maintenance streams --------------------------------------------

Bytes Built(int length, const unsigned char* area) {
  EXPECT_GT(length, 0);
  return length > 0 ? Bytes(area, area + length) : Bytes();
}

TEST(MaintenanceStreams, NozzleCheckIsOnePageAndAlignmentNone) {
  unsigned char area[VEXA_REMOTE_STREAM_MAX];
  SCOPED_TRACE("nozzle check");
  ExpectFollowed(Built(remote_nozzle_check("", area, sizeof area), area), 1, 1);
  // A command text whose bytes are 0C and 1B: parameters, not a page end
  // or an escape.
  ExpectFollowed(
      Built(remote_nozzle_check("N,C,0x03,0x00,0x0C,0x1B,0x0C", area, sizeof area), area), 1, 1);
  const int black[] = {4};
  const int colours[] = {4, 1, 9, 5, 5};
  for (const auto& [id, page, values, count] :
       {std::make_tuple(2, 0, black, 1), std::make_tuple(2, 2, black, 1),
        std::make_tuple(8, 2, colours, 5), std::make_tuple(6, 1, black, 1)}) {
    SCOPED_TRACE("alignment id " + std::to_string(id) + " page " + std::to_string(page));
    // Two job ends: the part's own and the one after "SV".
    ExpectFollowed(Built(remote_alignment(id, page, values, count, area, sizeof area), area), 0, 2);
  }
}

// Head cleaning leaves remote mode without "JE" and resets twice: the
// follower goes through it and never calls it a job's whole end.
TEST(MaintenanceStreams, HeadCleaningHasNoPageAndNoJobEnd) {
  unsigned char area[VEXA_REMOTE_STREAM_MAX];
  const Bytes stream = Built(remote_head_cleaning(area, sizeof area), area);
  ExpectFollowed(stream, 0, 0);
  StreamPages follower;
  EXPECT_EQ(follower.Feed(stream.data(), stream.size()), 0);
  EXPECT_FALSE(follower.whole());
  EXPECT_FALSE(follower.lost());
}

// --- hand-made streams ------------------------------------------------------

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kOpening = Bytes{0x00, 0x00, 0x00, 0x1B, 0x01} + Text("@KVR 1284.4\n@KVR     \n") +
                       Bytes{0x1B, '@', 0x1B, '@'};
const Bytes kEnterRemote = Bytes{0x1B, '(', 'R', 0x08, 0x00, 0x00} + Text("REMOTE1");
const Bytes kLeaveRemote = {0x1B, 0x00, 0x00, 0x00};
const Bytes kJobEnd =
    Bytes{0x1B, '@'} + kEnterRemote + Text("JE") + Bytes{0x01, 0x00, 0x00} + kLeaveRemote;

// Each carries 0C bytes where no page ends and one form feed that does.
TEST(HandMade, ZeroCBytesInsideCommandsEndNoPage) {
  struct Case {
    const char* name;
    Bytes body;
  };
  const Case cases[] = {
      {"short escape parameters", Bytes{0x1B, '$', 0x0C, 0x0C, 0x1B, 'U', 0x0C}},
      {"ESC ( parameters", Bytes{0x1B, '(', 'C', 0x02, 0x00, 0x0C, 0x0C}},
      {"ESC ( parameters of a count with 0C in it",
       Bytes{0x1B, '(', 'f', 0x0C, 0x00, 0x01} + Bytes(11, 0x0C)},
      {"remote parameters",
       kEnterRemote + Text("CG") + Bytes{0x03, 0x00, 0x00, 0x0C, 0x0C} + kLeaveRemote},
      {"a job-language line", Bytes{0x1B, 0x01} + Text("@KVR \x0C\n")},
      {"plain ESC i data",
       Bytes{0x1B, 'i', 0x00, 0x00, 0x02, 0x03, 0x00, 0x02, 0x00} + Bytes(6, 0x0C)},
      {"a PackBits literal run",
       Bytes{0x1B, 'i', 0x00, 0x01, 0x02, 0x04, 0x00, 0x01, 0x00, 0x03, 0x0C, 0x0C, 0x0C, 0x0C}},
      {"a PackBits repeated run and a no-op",
       Bytes{0x1B, 'i', 0x00, 0x01, 0x02, 0x0D, 0x00, 0x01, 0x00, 0x80, 0xF4, 0x0C}},
      {"ESC . rows sized by the unit: 720 dpi, step 2, 6 dots = 2 bytes a row",
       Bytes{0x1B, '(', 'U', 0x05, 0x00, 0x02, 0x02, 0x02, 0xA0, 0x05} +
           Bytes{0x1B, '.', 0x00, 0x05, 0x0A, 0x02, 0x06, 0x00, 0x0C, 0x0C, 0x0C, 0x0C}},
      {"ESC . after a one-byte unit: 360 dpi, step 1, 12 dots = 2 bytes a row",
       Bytes{0x1B, '(', 'U', 0x01, 0x00, 0x0A} +
           Bytes{0x1B, '.', 0x01, 0x0A, 0x0A, 0x01, 0x0C, 0x00, 0x01, 0x0C, 0x0C}},
      {"raster of no bytes", Bytes{0x1B, 'i', 0x0C, 0x01, 0x02, 0x00, 0x00, 0x0C, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFollowed(kOpening + c.body + Bytes{0x0C} + kJobEnd, 1, 1);
  }
}

// An ESC ( command of a letter the driver does not write, or an ESC ( R
// that does not name remote mode, is stepped over by its count: the
// decoder notes it and goes on, and so does the follower.
TEST(HandMade, UnknownEscapeParenCommandsAreSteppedOverByTheirCount) {
  for (const Bytes& odd : {Bytes{0x1B, '(', 'X', 0x03, 0x00, 0x0C, 0x1B, 0x0C},
                           Bytes{0x1B, '(', 'R', 0x08, 0x00, 0x00} + Text("REMOTE2"),
                           Bytes{0x1B, '(', 'R', 0x02, 0x00, 0x00, 0x0C}}) {
    const Bytes stream = kOpening + odd + Bytes{0x0C} + kJobEnd;
    const Marks m = Judge(stream);
    ASSERT_EQ(m.page_ends.size(), 1u);
    EXPECT_EQ(Follow(stream, m, std::vector<std::size_t>(stream.size(), 1)), "");
  }
}

// Junk: the follower stops following where it begins, counts nothing more
// (not even a form feed after it) and never calls the stream whole.
TEST(HandMade, JunkIsLostWhereItBeginsAndCountsNothingMore) {
  struct Case {
    const char* name;
    Bytes junk;
    std::size_t at;  // the offset, in `junk`, of the byte not followed
  };
  const Case cases[] = {
      {"a byte that begins no command", Text("A"), 0},
      {"an escape letter of no command", Bytes{0x1B, 'Z'}, 1},
      {"ESC 00 not followed by zeros", Bytes{0x1B, 0x00, 0x00, 0x01}, 3},
      {"a job-language sequence without its line", Bytes{0x1B, 0x01, 'K'}, 2},
      {"raster of an unknown compression",
       Bytes{0x1B, 'i', 0x00, 0x02, 0x02, 0x01, 0x00, 0x01, 0x00}, 9},
      {"a PackBits run beyond the rows declared",
       Bytes{0x1B, 'i', 0x00, 0x01, 0x02, 0x02, 0x00, 0x01, 0x00, 0xFD, 0x0C}, 9},
      {"a remote command with a control byte for a letter", kEnterRemote + Bytes{0x0C, 'E'}, 13},
      {"a remote command's second letter", kEnterRemote + Bytes{'J', 0x00}, 14},
      {"an escape in remote mode that does not leave it", kEnterRemote + Bytes{0x1B, '@'}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes head = kOpening + Bytes{0x0C};
    const Bytes stream = head + c.junk + Bytes{0x0C} + kJobEnd;
    EXPECT_FALSE(Judge(stream).problem.empty()) << "the decoder takes it for a stream";
    StreamPages follower;
    EXPECT_EQ(follower.Feed(stream.data(), head.size()), 1);
    int later = 0;
    for (std::size_t at = head.size(); at < stream.size(); ++at)
      later += follower.Feed(stream.data() + at, 1);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(follower.pages(), 1);
    EXPECT_TRUE(follower.lost());
    EXPECT_FALSE(follower.whole());
    EXPECT_EQ(follower.lost_at(), head.size() + c.at);
  }
}

}  // namespace
