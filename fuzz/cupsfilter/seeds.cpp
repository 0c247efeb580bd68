// Seeds of the CUPS filter's checks: byte 0 picks option texts (0), a raster
// stream taken as colour (1) or grey (2), or a page header alone (3). A
// stream is one the CUPS library wrote (the filter tests' writer), its sync
// word given by the byte after the first as the target's index of it.

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "tools/testing/cups-raster-writer.h"

namespace {

using fuzzseeds::Bytes;

// The target's sync words, in its order.
const char* const kSync[] = {"RaSt", "tSaR", "RaS3", "3SaR"};

Bytes Raster(std::uint8_t kind, const std::vector<raster_test::Page>& pages) {
  char dir[] = "/tmp/vrk-fuzz-seeds-XXXXXX";
  if (mkdtemp(dir) == nullptr) fuzzseeds::Fail("cupsfilter: no temporary folder");
  const std::string path = std::string(dir) + "/raster";
  if (!raster_test::Write(path, pages)) fuzzseeds::Fail("cupsfilter: the raster was not written");
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path.c_str());
  rmdir(dir);
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (file.size() >= 4 && std::memcmp(file.data(), kSync[i], 4) == 0) {
      Bytes b = {kind, i};
      b.insert(b.end(), file.begin() + 4, file.end());
      return b;
    }
  }
  fuzzseeds::Fail("cupsfilter: a sync word the target does not give");
}

// An 8-bit chunky page's header, laid out here (not by the tests' writer)
// so that the inputs made from it stay as they are.
cups_page_header2_t Page(unsigned width, unsigned height, unsigned channels) {
  cups_page_header2_t h{};
  std::strcpy(h.MediaClass, "PwgRaster");
  h.HWResolution[0] = h.HWResolution[1] = 360;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8 * channels;
  h.cupsBytesPerLine = width * channels;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = channels == 3 ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW;
  h.cupsNumColors = channels;
  return h;
}

Bytes Header(const cups_page_header2_t& page) {
  Bytes b(1 + sizeof page, 3);
  std::memcpy(b.data() + 1, &page, sizeof page);
  return b;
}

void RasterHeader(fuzzseeds::Maker& m) {
  using raster_test::Patterned;
  m.Corpus("options", fuzzseeds::Join({{0},
                                       fuzzseeds::Text("PageSize=A4 Ink=COLOR Quality=STD360 "
                                                       "CombiInk=CMYK copies=2")}));
  m.Corpus("quoted-options",
           fuzzseeds::Join({{0}, fuzzseeds::Text("media=Letter,Plain 'Ink'=\"MONO\" Quality=")}));
  const cups_page_header2_t rgb = raster_test::Header(4, 3, 3);
  m.CorpusFromWriter("colour-pages", Raster(1, {Patterned(rgb, 1), Patterned(rgb, 2)}));
  m.CorpusFromWriter("grey-page", Raster(2, {Patterned(raster_test::Header(7, 2, 1), 3)}));
  // The header alone; its size, even, takes it for a grey page.
  m.Corpus("header", Header(Page(4960, 7016, 1)));

  // Enumerated fields hold whatever 32-bit value the stream gives: reading
  // one that no enumerator has as the enumeration was undefined.
  cups_page_header2_t order = Page(4, 3, 3);
  std::memset(&order.cupsColorOrder, 0x7f, sizeof order.cupsColorOrder);
  m.Regression("colour-order-of-no-enumerator", Header(order));
  cups_page_header2_t space = Page(4, 3, 3);
  std::memset(&space.cupsColorSpace, 0x7f, sizeof space.cupsColorSpace);
  m.Regression("colour-space-of-no-enumerator", Header(space));
}

const fuzzseeds::Target kRasterHeader("cupsfilter/fuzz_cupsfilter_raster_header", RasterHeader);

}  // namespace
