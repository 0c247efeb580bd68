// The CUPS filter's checks of what a job brings: raster streams read as the
// filter reads them, every page header checked, the lines of the pages it
// takes read into a line buffer of the size it hands on; and job option
// texts.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programs/cupsfilter/filter.h"

namespace {

void CheckOptions(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rastertovexa::JobTexts texts;
  if (rastertovexa::ReadJobOptions(text.c_str(), &texts)) {
    if (texts.media_size.size() > rastertovexa::kMediaSizeMax ||
        texts.ink.size() > rastertovexa::kTextMax || texts.quality.size() > rastertovexa::kTextMax)
      std::abort();
  }
}

// The pages the filter takes hold to what it promises the print filter.
void ExpectTaken(const cups_page_header2_t& page) {
  const unsigned channels = page.cupsBitsPerPixel / 8;
  if (page.cupsBitsPerColor != 8 || (channels != 1 && channels != 3) ||
      page.cupsBytesPerLine != page.cupsWidth * channels || page.cupsWidth == 0 ||
      page.cupsHeight == 0 || page.cupsWidth > rastertovexa::kMaxWidth ||
      page.cupsHeight > rastertovexa::kMaxHeight)
    std::abort();
  const std::size_t size = rastertovexa::LineSize(page.cupsBytesPerLine);
  if (size % 4 != 0 || size < page.cupsBytesPerLine || size > page.cupsBytesPerLine + 3)
    std::abort();
}

// A header as it stands in memory, for the checks alone.
void CheckHeader(const std::uint8_t* data, std::size_t size) {
  cups_page_header2_t page{};
  std::memcpy(&page, data, std::min(size, sizeof page));
  if (rastertovexa::CheckPage(page, size % 2 ? "COLOR" : "MONO").empty()) ExpectTaken(page);
}

// The system's raster reader is not instrumented: the stream's sync word
// is given, one of the uncompressed ones (version 1 and 3, either byte
// order) by the first byte, so that the fuzzer works on the headers and
// lines. (For compressed streams the reader allocates by the header's line
// size before the filter sees the header.)
void CheckRaster(const std::uint8_t* data, std::size_t size, const char* ink) {
  if (size == 0) return;
  static const char* const kSync[] = {"RaSt", "tSaR", "RaS3", "3SaR"};
  const int fd = memfd_create("raster", MFD_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, kSync[data[0] % 4], 4) != 4 ||
      write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(fd);
    return;
  }
  lseek(fd, 0, SEEK_SET);
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t first{}, page{};
  bool have_first = false;
  std::vector<unsigned char> line;
  for (int pages = 0; raster != nullptr && pages < 8 && cupsRasterReadHeader2(raster, &page);
       ++pages) {
    if (!rastertovexa::CheckPage(page, ink).empty()) break;
    if (have_first && !rastertovexa::CheckSameGeometry(first, page).empty()) break;
    ExpectTaken(page);
    const std::size_t size = rastertovexa::LineSize(page.cupsBytesPerLine);
    if (!have_first) first = page;
    have_first = true;
    line.assign(size, 0);
    for (unsigned y = 0; y < page.cupsHeight && y < 4; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), page.cupsBytesPerLine) != page.cupsBytesPerLine)
        break;
      for (std::size_t pad = page.cupsBytesPerLine; pad < size; ++pad)
        if (line[pad] != 0) std::abort();
    }
  }
  if (raster != nullptr) cupsRasterClose(raster);
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 3:
      CheckHeader(data + 1, size - 1);
      break;
    case 0:
      CheckOptions(data + 1, size - 1);
      break;
    case 1:
      CheckRaster(data + 1, size - 1, "COLOR");
      break;
    default:
      CheckRaster(data + 1, size - 1, "MONO");
      break;
  }
  return 0;
}
