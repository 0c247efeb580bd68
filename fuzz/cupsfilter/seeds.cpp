// Seeds of the CUPS filter's checks: byte 0 picks option texts (0), a raster
// stream taken as colour (1) or grey (2), or a page header alone (3). A
// stream's next byte picks its sync word (1: "tSaR", this machine's order,
// version 1); pages follow as CUPS writes them, each header and its lines.

#include <cups/raster.h>

#include <cstring>
#include <string>

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

cups_page_header2_t Page(unsigned width, unsigned height, unsigned channels) {
  cups_page_header2_t h{};
  std::strcpy(h.MediaClass, "PwgRaster");
  std::strcpy(h.cupsPageSizeName, "A4");
  h.HWResolution[0] = h.HWResolution[1] = 360;
  h.PageSize[0] = 595;
  h.PageSize[1] = 842;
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

void AddHeader(Bytes& b, const cups_page_header2_t& h) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
  b.insert(b.end(), p, p + sizeof h);
}

// A stream of `pages` pages of a ramp.
Bytes Raster(std::uint8_t kind, const cups_page_header2_t& page, int pages) {
  Bytes b = {kind, 1};
  for (int n = 0; n < pages; ++n) {
    AddHeader(b, page);
    for (unsigned i = 0; i < page.cupsHeight * page.cupsBytesPerLine; ++i)
      b.push_back(static_cast<std::uint8_t>(i * 17 + n));
  }
  return b;
}

Bytes Header(const cups_page_header2_t& page) {
  Bytes b = {3};
  AddHeader(b, page);
  return b;
}

void RasterHeader(fuzzseeds::Maker& m) {
  m.Corpus("options", fuzzseeds::Join({{0},
                                       fuzzseeds::Text("PageSize=A4 Ink=COLOR Quality=STD360 "
                                                       "CombiInk=CMYK copies=2")}));
  m.Corpus("quoted-options",
           fuzzseeds::Join({{0}, fuzzseeds::Text("media=Letter,Plain 'Ink'=\"MONO\" Quality=")}));
  m.Corpus("colour-pages", Raster(1, Page(4, 3, 3), 2));
  m.Corpus("grey-page", Raster(2, Page(7, 2, 1), 1));
  m.Corpus("header", Header(Page(4960, 7016, 3)));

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
