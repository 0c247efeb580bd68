// Small CUPS raster files for the filter's tests, written with the CUPS
// raster interface, headers as odd as a test needs.
#ifndef VEXA_TOOLS_TESTING_CUPS_RASTER_WRITER_H
#define VEXA_TOOLS_TESTING_CUPS_RASTER_WRITER_H

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

namespace raster_test {

using Bytes = std::vector<std::uint8_t>;

// A header of an 8-bit chunky page: RGB for 3 channels, grey for 1, at
// 360 dpi.
cups_page_header2_t Header(unsigned width, unsigned height, unsigned channels);

struct Page {
  cups_page_header2_t header;
  Bytes lines;  // height lines of bytes-per-line bytes; short to cut the file
};

// A page of the header with lines of a pattern that differs per byte.
Page Patterned(const cups_page_header2_t& header, int seed);

// Writes the pages; false when the file cannot be written.
bool Write(const std::string& path, const std::vector<Page>& pages);

// The stream the CUPS raster writer makes of uncompressed pages, put
// together byte by byte, so that a header may hold what the writer would
// refuse to write and the stream may end anywhere: the synchronisation word,
// then each page's header and its lines.
std::string Stream(const std::vector<Page>& pages);

// The pages' lines as the filter hands them on: each padded with zeros to a
// multiple of 4 bytes.
Bytes Padded(const std::vector<Page>& pages);

}  // namespace raster_test

#endif  // VEXA_TOOLS_TESTING_CUPS_RASTER_WRITER_H
