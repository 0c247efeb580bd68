// Small CUPS raster files: see the header.

#include "tools/testing/cups-raster-writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace raster_test {

cups_page_header2_t Header(unsigned width, unsigned height, unsigned channels) {
  cups_page_header2_t h;
  // Zeroing covers the fields not set below and any padding between them, which matters because
  // Stream copies the struct out as raw bytes.
  std::memset(&h, 0, sizeof h);
  std::strcpy(h.MediaClass, "PwgRaster");
  // The resolution of the package PPD's default quality.
  h.HWResolution[0] = h.HWResolution[1] = 360;
  h.PageSize[0] = width;
  h.PageSize[1] = height;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8 * channels;
  h.cupsBytesPerLine = width * channels;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  // Any count other than 3 is marked as grey, while cupsNumColors still carries the count given.
  h.cupsColorSpace = channels == 3 ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
  h.cupsNumColors = channels;
  return h;
}

Page Patterned(const cups_page_header2_t& header, int seed) {
  Page p{header, {}};
  // Widening before the multiplication keeps a large header's product from wrapping at 32 bits.
  p.lines.resize(static_cast<std::size_t>(header.cupsBytesPerLine) * header.cupsHeight);
  // Values run from 1 to 250, so no pattern byte can be mistaken for the zeros Padded adds. With
  // seed 2, byte 3 is 1 + (21 + 26) % 250 = 48.
  for (std::size_t i = 0; i < p.lines.size(); ++i)
    p.lines[i] = static_cast<std::uint8_t>(1 + (i * 7 + static_cast<std::size_t>(seed) * 13) % 250);
  return p;
}

bool Write(const std::string& path, const std::vector<Page>& pages) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  bool ok = r != nullptr;
  for (const Page& p : pages) {
    if (!ok) break;
    cups_page_header2_t h = p.header;
    ok = cupsRasterWriteHeader2(r, &h) != 0;
    // A page without lines leaves just its header in the file; otherwise a short write counts as
    // failure.
    if (ok && !p.lines.empty())
      ok = cupsRasterWritePixels(r, const_cast<unsigned char*>(p.lines.data()),
                                 static_cast<unsigned>(p.lines.size())) == p.lines.size();
  }
  if (r != nullptr) cupsRasterClose(r);
  // cupsRasterClose leaves the descriptor open, so it is closed here, first in the condition so
  // that it also happens after a failure.
  return close(fd) == 0 && ok;
}

std::string Stream(const std::vector<Page>& pages) {
  // The word goes out in the host's byte order, as do the header fields.
  const unsigned sync = CUPS_RASTER_SYNC;
  std::string out(reinterpret_cast<const char*>(&sync), sizeof sync);
  for (const Page& p : pages) {
    out.append(reinterpret_cast<const char*>(&p.header), sizeof p.header);
    out.append(p.lines.begin(), p.lines.end());
  }
  return out;
}

Bytes Padded(const std::vector<Page>& pages) {
  Bytes out;
  for (const Page& p : pages) {
    const std::size_t bpl = p.header.cupsBytesPerLine;
    // Rounds up to a multiple of 4: 10 bytes become 12, 12 stay 12.
    const std::size_t line = (bpl + 3) / 4 * 4;
    for (std::size_t y = 0; y * bpl < p.lines.size(); ++y) {
      out.insert(out.end(), p.lines.begin() + y * bpl, p.lines.begin() + (y + 1) * bpl);
      out.insert(out.end(), line - bpl, 0);
    }
  }
  return out;
}

}  // namespace raster_test
