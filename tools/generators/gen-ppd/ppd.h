// The CUPS queue's PPD of a printer model, made from what its capability
// files offer the print filter (open mode 2): PageSize choices for every
// size under every paper source, in the print filter's "size_source" form
// without and with the "EX" source prefix of the 3 mm bottom margin, as
// far as the library keeps the margin so for that source and size; the inks
// with the raster each needs; the colour print modes as Quality choices with
// their input resolution, shown by their paper's and quality's names; the
// ink sets as CombiInk choices. The defaults are the capability library's.
// Print dialogs reach these options through what CUPS maps its standard
// attributes onto: presets for print-color-mode and print-quality that set
// Ink and Quality, and the paper sources as InputSlot choices named as
// media-source names them.
#ifndef VRK_TOOLS_GENERATORS_GEN_PPD_PPD_H
#define VRK_TOOLS_GENERATORS_GEN_PPD_PPD_H

#include <string>
#include <vector>

#include "support/caps/vexa-caps.h"

namespace vexa_ppd {

struct Choice {
  std::string keyword;
  std::string text;  // the label people see
};

// A page size as the PPD gives it: points, the imageable area's corners
// from the lower left.
struct PageChoice {
  Choice choice;
  double width = 0, length = 0;
  double left = 0, bottom = 0, right = 0, top = 0;
};

struct QualityChoice {
  Choice choice;
  int resolution = 0;  // dpi of the raster the print mode takes
  bool mono = false;   // the mono ink has this print mode too
};

// A preset of the print dialogs' colour mode and quality (print-color-mode
// and print-quality): the Ink and Quality choices it sets.
struct Preset {
  enum Grade { kDraft, kNormal, kHigh };
  bool monochrome = false;
  Grade grade = kNormal;
  std::string ink;  // "" leaves the queue's ink
  QualityChoice quality;
};

// A paper source as an InputSlot choice: its name is the one print dialogs
// give it (CUPS maps a media-source to the InputSlot choice of that name).
struct SlotChoice {
  Choice choice;
  std::string source;  // the paper-source keyword
};

struct Offer {
  std::string manufacturer, model;  // "VEXA", "vrk5120"
  std::vector<PageChoice> pages;
  std::vector<Choice> inks;
  std::vector<QualityChoice> qualities;
  std::vector<Choice> ink_sets;  // empty when the model has none
  std::vector<SlotChoice> slots;
  std::vector<Preset> presets;
  std::string default_page, default_ink, default_quality, default_ink_set;
};

// What a handle opened in open mode 2 offers, with the labels of the
// papers and qualities from `labels`, the features of the settings
// program's view of the same files (open mode 1); false with a message when
// the files cannot make a PPD (a mode without an input resolution, a size
// without dimensions, a print mode whose two inks differ in resolution ...).
bool ReadOffer(CapHandle* handle, const CapNode* labels, Offer* offer, std::string* error);

// The PPD text.
std::string Write(const Offer& offer);

// The raster an ink's choice asks for: 1 (RGB) for "COLOR", else 0 (grey).
int ColorSpaceOf(const std::string& ink);

}  // namespace vexa_ppd

#endif  // VRK_TOOLS_GENERATORS_GEN_PPD_PPD_H
