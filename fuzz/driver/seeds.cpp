// Seeds of the driver interface. The target reads its input through
// FuzzedDataProvider, which takes numbers from the end of the input and
// strings from its front; Provider writes the choices in the order the
// target makes them and lays the bytes out so that they are read back so.

#include <climits>
#include <cstdint>
#include <string>

#include "fuzz/seeds/seeds.h"
#include "tools/testing/driver-jobs.h"

namespace {

using fuzzseeds::Bytes;

class Provider {
 public:
  // A number in [min, max], as ConsumeIntegralInRange<T> reads it: as
  // many bytes as the range needs, the most significant taken first.
  template <typename T>
  Provider& Number(T min, T max, T value) {
    const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    const std::uint64_t offset =
        static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
    int bytes = 0;
    for (std::size_t shift = 0; shift < sizeof(T) * CHAR_BIT && (range >> shift) > 0;
         shift += CHAR_BIT)
      ++bytes;
    for (int i = bytes - 1; i >= 0; --i)
      back_.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    return *this;
  }
  Provider& Bool(bool value) { return Number<std::uint8_t>(0, 255, value ? 1 : 0); }
  Provider& Int(int value) { return Number<int>(INT_MIN, INT_MAX, value); }
  // A string as ConsumeRandomLengthString reads it: "\\" for a backslash,
  // ended by a backslash and another character.
  Provider& String(const std::string& text) {
    for (char c : text) {
      front_.push_back(static_cast<std::uint8_t>(c));
      if (c == '\\') front_.push_back('\\');
    }
    front_.push_back('\\');
    front_.push_back('.');
    return *this;
  }

  Bytes bytes() const {
    Bytes b = front_;
    b.insert(b.end(), back_.rbegin(), back_.rend());
    return b;
  }

 private:
  Bytes front_, back_;
};

// The target's steps and their choices, in its own order.
enum Step { kStartJob, kStartPage, kBand, kBandAgain, kEndPage, kEndJob, kReopen };

Provider& Next(Provider& p, Step step) {
  p.Number(0, 15, 1);  // no memory fault before it
  return p.Number(0, 6, static_cast<int>(step));
}

// A complete option list of the first colour print mode (colour DRAFT on
// plain paper at 120 dpi) on A6, its sizes in pixels of 120 dpi, and the
// stream that takes the bytes.
void DraftJob(Provider& p, bool color, std::size_t mode, int width, int length) {
  Next(p, kStartJob);
  p.Bool(true).Bool(true).Bool(color);
  const std::size_t modes = (color ? testjobs::ColorModes() : testjobs::MonoModes()).size();
  p.Number<std::size_t>(0, modes - 1, mode);
  // The pools' values: the print mode's own options come first and win;
  // then ink set DEFAULT, paper A6, source AUTO, bottom margin OFF,
  // halftone ED and image mode PHOTO.
  const std::size_t pools[][2] = {{4, 0}, {6, 0}, {4, 0}, {7, 0}, {9, 0}, {7, 4},
                                  {3, 0}, {5, 0}, {3, 0}, {2, 1}, {2, 0}, {5, 0}};
  for (const auto& [size, pick] : pools)
    p.Number<std::size_t>(0, size - 1, pick);
  // Paper, printable area, margins, then the tone options, all numbers.
  for (int value : {width, length, width - 32, length - 33, 0, 0, 0, 0, 0, 0, 0, 0})
    p.Number(0, 3, 0).Number(0, 6000, value);
  p.Number(0, 3, 0);  // no options beyond these
  p.Number(0, 7, 1);  // a stream that takes the bytes
}

void StartPage(Provider& p) {
  Next(p, kStartPage);
  p.Number(0, 3, 1);  // with the job's list
}

// A band of RGB rows at their own stride, with its first plane and
// optionally its attribute plane.
void Band(Provider& p, int width, int lines, bool attributes) {
  Next(p, kBand);
  p.Number(-4, 600, width).Number(-4, 300, lines).Number(1, 3, 3).Number(-8, 16, 0);
  p.Number(0, 15, 1).Number(0, 7, attributes ? 7 : 1);
}

void EndPage(Provider& p) {
  Next(p, kEndPage);
  p.Int(1);
}

void Page(Provider& p, int width, int lines, int bands, bool attributes) {
  StartPage(p);
  for (int i = 0; i < bands; ++i)
    Band(p, width, lines, attributes);
  EndPage(p);
}

Bytes Job(bool fakes, bool color, std::size_t mode, int pages) {
  Provider p;
  p.Bool(fakes);
  if (fakes) p.Bool(false);  // the fake band processor keeps its set-up
  DraftJob(p, color, mode, 496, 699);
  for (int i = 0; i < pages; ++i)
    Page(p, 464, 16, 2, false);
  Next(p, kEndJob);
  return p.bytes();
}

void Driver(fuzzseeds::Maker& m) {
  m.Corpus("colour-draft-page", Job(false, true, 0, 1));
  m.Corpus("mono-two-pages", Job(false, false, 1, 2));
  m.Corpus("fake-processor", Job(true, true, 0, 1));

  // A job closed in the middle of its page, and a band too wide for it.
  Provider p;
  p.Bool(false);
  DraftJob(p, true, 0, 496, 699);
  StartPage(p);
  Band(p, 600, 8, true);
  Next(p, kReopen);
  m.Corpus("closed-in-a-page", p.bytes());

  // Job steps out of order: a page and a band before the job starts.
  Provider q;
  q.Bool(false);
  StartPage(q);
  Band(q, 16, 4, false);
  EndPage(q);
  Next(q, kEndJob);
  m.Corpus("out-of-order", q.bytes());
}

const fuzzseeds::Target kDriver("driver/fuzz_driver", Driver);

}  // namespace
