// Colour tables from a small printer model.
//
// For every node of a 17 x 17 x 17 RGB grid: decode sRGB to linear light,
// aim at the band densities of that light on the media (white at no ink,
// black at the media's darkest target), let each colour ink answer its own
// band with a grey-balance factor taken from the inks' full absorptions,
// replace part of the grey component by black, undo the media's dot gain
// and turn each ink volume into the level of the print mode's dot-weight
// set that lays it. Black stays out of light colours, and no colour prints
// darker than black. The dot positions the inks take, summed, stay within
// the media's ink limit: where a colour would pass it, the grey left to the
// colour inks gives way first, then the colour's own inks, keeping its hue,
// so that black still darkens it. Every ink is monotone along every grid
// line below the limit, but where black takes a colour ink's share of the
// grey; the generator checks that and the rules of colour-checks.h.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_COLOUR_TABLES_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_COLOUR_TABLES_H

#include <array>
#include <string>
#include <vector>

#include "tools/generators/gen-resources/colour-checks.h"
#include "tools/generators/gen-resources/dot-weights.h"
#include "tools/generators/gen-resources/text-source.h"

namespace rscgen {

struct MediaModel {
  std::string name;
  double density = 1;  // ink density on this media, relative to glossy
  double gain = 0;     // mid-tone dot gain: e = a + gain a (1 - a)
  double limit = 3;    // ink limit: dot positions summed over the inks, per position
  double darkest = 2;  // band density aimed at for black
  double inkCap = 1;   // largest amount of one colour ink
  int greysFrom = 0;   // greys this dark and darker dot black at least as often as a colour
                       // ink (input level; 0: no such rule)
};

struct TypeModel {
  std::string name;
  std::string media;         // the media it is for; empty: any media without its own
  double gcrStart = 0.3;     // grey density (share of the darkest) where black starts
  double gcrSlope = 0.8;     // black density per grey density above the start, at most 1
  double gcrSoftness = 0.1;  // width of the bend at the start (share of the darkest), 0 sharp
  double chroma = 1.0;       // spread of the band densities about the grey (above 1: more)
};

struct ResolutionModel {
  int xDpi = 0;
  int yDpi = 0;
  double gain = 1;   // factor on the media's dot gain
  double limit = 1;  // factor on the media's ink limit
};

struct PrinterModel {
  // Band densities (R, G, B) of cyan, magenta, yellow and black at full
  // coverage on glossy media.
  std::array<std::array<double, 3>, 4> inks{};
  std::vector<MediaModel> media;
  std::vector<TypeModel> types;
  std::vector<ResolutionModel> resolutions;
  // Black stays out of colours lighter than `blackFrom` (L* of the colour
  // aimed at), comes in gradually below it and takes its whole share of the
  // grey from `blackFull` down (without them it takes it everywhere); and a
  // dark colour keeps at least `keepLight` of the lightness its aim has
  // over black's aim above black's print, so none prints darker than black.
  double blackFrom = 101;
  double blackFull = 100;
  double keepLight = 0;

  const MediaModel* Media(const std::string& name) const;
  const TypeModel* Type(const std::string& name, const std::string& media) const;
  const ResolutionModel* Resolution(int x, int y) const;
};

PrinterModel read_printer_model(const std::string& path);

struct ColourTableSpec {
  int id = 0;
  const MediaModel* media = nullptr;
  const TypeModel* type = nullptr;
  const ResolutionModel* resolution = nullptr;
  InkResponse colour;      // the colour set of the rows that name the table
  InkResponse grey;        // black of their grey set (for "mlut")
  bool grayAxis = false;   // carry "cgry": reached in colour-matching mode 2
  bool monoCurve = false;  // carry "mlut": reached by grey input
  std::uint32_t size = 0;  // padded to this with a skipped tag
};

// The tagged table ("355000"): clut (kind 1, ink ids 1, 2, 3, 0), gama 180,
// cdbg and mdbg 100 / 100, mlut and cgry as asked, inkd, and rstp padding.
Bytes colour_table_block(const PrinterModel& model, const ColourTableSpec& spec);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_COLOUR_TABLES_H
