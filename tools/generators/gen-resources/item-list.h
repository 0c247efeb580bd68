// The item list: the tab-separated text that maps a job's method, media,
// resolution, colour type and dot mode to its resources. Its source is
// kept as the text itself; the generator reads the rows back to learn what
// each colour table must model, and fills the unread tail to the block's
// size.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_ITEM_LIST_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_ITEM_LIST_H

#include <string>
#include <vector>

#include "tools/generators/gen-resources/text-source.h"

namespace rscgen {

struct ItemRow {
  int line = 0;
  int tableId = 0;
  int colourSmb = 0;
  int greySmb = 0;
  std::string media;
  int xDpi = 0;
  int yDpi = 0;
  std::string docType;
  int colourType = -1;  // position of docType in the colour-type list
  int dotMode = 0;
};

struct ItemListInfo {
  int version = 0;
  std::vector<ItemRow> rows;
  std::vector<std::string> colourTypes;
  int defaultColourType = 0;  // the colour type of grey input
};

// Colour-matching mode 2 (the GRAPH mode of the driver) matches rows of
// this colour type; tables it reaches need the gray-axis tag.
constexpr int kGraphColourType = 4;

ItemListInfo parse_item_list(const std::string& text, const std::string& path);

// The text, followed by an ICC grid count table of the colour tables (not
// read by the engine) and a filler comment, to exactly `size` bytes.
Bytes item_list_block(const std::string& text, const ItemListInfo& info, std::uint32_t size,
                      const std::string& path);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_ITEM_LIST_H
