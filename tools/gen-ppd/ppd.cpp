// The PPD from the capability files: see the header.

#include "tools/gen-ppd/ppd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vexa_ppd {
namespace {

// Lists read from the head run backwards through the file.
template <typename Record>
std::vector<const Record*> InFileOrder(const Record* head) {
  // Each record goes in front of those already taken, so the last one on the chain comes out
  // first: a chain C, B, A gives A, B, C. A null head gives an empty vector. The pointers still
  // belong to the database.
  std::vector<const Record*> records;
  for (; head != nullptr; head = head->next)
    records.insert(records.begin(), head);
  return records;
}

// A null pointer becomes an empty string here, because building a std::string from null is
// undefined.
std::string Text(const char* text) {
  return text != nullptr ? text : "";
}

// Keywords of a feature's own elements, not its "def", "min" or "max".
std::vector<Choice> ChoicesOf(const CapNode* feature) {
  // A feature the files lack gives no choices rather than an error; ReadOffer decides which lists
  // may be empty.
  std::vector<Choice> choices;
  if (feature == nullptr) return choices;
  for (const ElementNode* e : InFileOrder(feature->elements)) {
    const std::string name = Text(e->name);
    if (name == "def" || name == "min" || name == "max" || name.empty()) continue;
    // An element without a label shows its keyword, so the text after the slash in the PPD is not
    // blank.
    const std::string label = Text(e->value);
    choices.push_back({name, label.empty() ? name : label});
  }
  return choices;
}

// Falls back to the keyword when the feature is missing or when its label is null or empty.
std::string LabelOf(const CapNode* feature, const std::string& name) {
  const char* label =
      feature != nullptr ? SearchElementListCap(feature->elements, name.c_str()) : nullptr;
  return label != nullptr && *label != '\0' ? label : name;
}

const PrintModeNode* ModeNamed(const PrintModeNode* modes, const std::string& name) {
  // Takes the first mode of that exact name and passes over nameless ones; null means the group
  // has no such mode.
  for (; modes != nullptr; modes = modes->next)
    if (modes->name != nullptr && name == modes->name) return modes;
  return nullptr;
}

// The input resolution a print mode takes: the first item of its option 5.
int ResolutionOf(const PrintModeNode* mode) {
  // The value is a heap string that must be freed here. A missing value or one that is not a
  // number ends as 0, which ReadOffer refuses.
  char* value = GetValueCap(SearchContextListCap(mode->values, CAP_INPUT_RESOLUTION), 1);
  const int dpi = value != nullptr ? std::atoi(value) : 0;
  std::free(value);
  return dpi;
}

std::string Current(CapHandle* handle, int id) {
  char value[256];
  GetCapOption(handle, id, value);
  return value;
}

// True when the print filter's settings for the size, the source and the
// bottom margin check out with the margin as asked.
bool Settles(CapHandle* handle, const char* size, const char* source, bool bottom,
             const std::string& quality) {
  const char* margin = bottom ? "ON" : "OFF";
  // The chain stops at the first setting refused. FixCapContext may change settings while it
  // completes them, so the margin is read back afterwards and must still be what was asked. All
  // four settings are made anew on each call, since the handle keeps whatever the previous trial
  // left in it.
  return SetCapOption(handle, CAP_PAPER_SIZE, size) == 0 &&
         SetCapOption(handle, CAP_PAPER_SOURCE, source) == 0 &&
         SetCapOption(handle, CAP_BOTTOM_MARGIN_3MM, margin) == 0 &&
         SetCapOption(handle, CAP_QUALITY_LEVEL, quality.c_str()) == 0 &&
         FixCapContext(handle, 0) == 0 && Current(handle, CAP_BOTTOM_MARGIN_3MM) == margin;
}

// These overloads give Has one way to reach the keyword, whether a list holds plain choices, pages
// or qualities.
const Choice& ChoiceOf(const Choice& c) {
  return c;
}
const Choice& ChoiceOf(const PageChoice& c) {
  return c.choice;
}
const Choice& ChoiceOf(const QualityChoice& c) {
  return c.choice;
}

// Compares whole keywords, case included.
template <typename List>
bool Has(const List& list, const std::string& keyword) {
  for (const auto& c : list)
    if (keyword == ChoiceOf(c).keyword) return true;
  return false;
}

// Points, as short as they can be written.
std::string Points(double value) {
  // Two decimals, then trailing zeros and a bare point go: 841.80 becomes 841.8, and 100.00
  // becomes 100. The point stops the loop, so the zeros of the whole part stay.
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0')
    s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// The numbers are the CUPS colour spaces: 1 is RGB, 0 is grey. Any keyword other than COLOR counts
// as grey.
int ColorSpaceOf(const std::string& ink) {
  return ink == "COLOR" ? 1 : 0;
}

// Clears the offer, then fills it from the database and from trial settings on the handle. On
// false, `error` holds the reason and the offer may be half filled. The handle's settings are
// changed by the call, so a caller must not count on them afterwards.
bool ReadOffer(CapHandle* handle, Offer* offer, std::string* error) {
  *offer = Offer();
  const CapDatabase* db = handle != nullptr ? handle->database : nullptr;
  // A null handle also leaves db null, so the first test keeps open_mode from being read through
  // it.
  if (db == nullptr || handle->open_mode != 2) {
    *error = "the handle is not one of the print filter";
    return false;
  }
  offer->model = Text(SearchContextListCap(db->printer_context, CAP_MODEL_NAME));
  const std::string display = Text(SearchContextListCap(db->printer_context, CAP_PRINTER_NAME));
  // The first word of the display name; a name without a space is taken whole.
  offer->manufacturer = display.substr(0, display.find(' '));
  if (offer->model.empty() || offer->manufacturer.empty()) {
    *error = "the files name no model";
    return false;
  }

  // The defaults of the print filter's handle, before the trials below
  // change its settings.
  offer->default_ink = Current(handle, CAP_INK);
  offer->default_ink_set = Current(handle, CAP_INK_SET);
  // Must be put together exactly like the page keywords below, or the check at the end will not
  // find it: A4 from AUTO is A4_AUTO, with the bottom margin A4_EXAUTO.
  offer->default_page = Current(handle, CAP_PAPER_SIZE) + "_" +
                        (Current(handle, CAP_BOTTOM_MARGIN_3MM) == "ON" ? "EX" : "") +
                        Current(handle, CAP_PAPER_SOURCE);
  // The handle knows its mode by number, the PPD by name. When no colour mode has the number, the
  // name stays empty.
  for (const PrintModeNode* m = db->color_modes; m != nullptr; m = m->next)
    if (m->number == handle->print_mode) offer->default_quality = Text(m->name);

  const CapNode* sizes = SearchCapListCap(db->caps, CAP_PAPER_SIZE);
  const CapNode* sources = SearchCapListCap(db->caps, CAP_PAPER_SOURCE);
  // Source first, then size: this is also the order of the pages in the PPD.
  for (const ConsPaperSource* source : InFileOrder(db->constraints)) {
    for (const ConsPaperSize* size : InFileOrder(source->sizes)) {
      const PaperSizeNode* paper = db->paper_sizes;
      while (paper != nullptr && std::strcmp(paper->name, size->name) != 0)
        paper = paper->next;
      // One size without dimensions fails the whole read instead of being left out.
      if (paper == nullptr || paper->width <= 0 || paper->length <= 0) {
        *error = std::string("the size ") + size->name + " has no dimensions";
        return false;
      }
      // A size and source can thus give no page, one or two.
      for (const bool bottom : {false, true}) {
        // Only what the library keeps as asked: a source and size decide
        // whether the 3 mm bottom margin may, must or must not be.
        if (!Settles(handle, size->name, source->name, bottom, offer->default_quality)) continue;
        PageChoice page;
        page.choice.keyword =
            std::string(size->name) + "_" + (bottom ? "EX" : "") + Text(source->name);
        page.choice.text = LabelOf(sizes, size->name) + ", " + LabelOf(sources, source->name) +
                           (bottom ? ", 3 mm Bottom Margin" : "");
        // 1/360 inch to points.
        page.width = paper->width / 5.0;
        // A point is 1/72 inch, so five units make one: a length of 4209 gives 841.8.
        page.length = paper->length / 5.0;
        page.left = size->leftmargin / 5.0;
        page.bottom = size->bottommargin / 5.0;
        // The PPD measures the printable area from the lower left corner, so the right and top
        // margins are taken off the sheet: width 2976 with a margin of 42 gives 586.8.
        page.right = (paper->width - size->rightmargin) / 5.0;
        page.top = (paper->length - size->topmargin) / 5.0;
        offer->pages.push_back(page);
      }
    }
  }

  offer->inks = ChoicesOf(SearchCapListCap(db->caps, CAP_INK));
  offer->ink_sets = ChoicesOf(SearchCapListCap(db->caps, CAP_INK_SET));

  // Feature 54 lists the colour modes in the order of the file already.
  const CapNode* modes = SearchCapListCap(db->caps, CAP_QUALITY_LEVEL);
  for (const ElementNode* e = modes != nullptr ? modes->elements : nullptr; e != nullptr;
       e = e->next) {
    // Elements that name no colour mode drop out here, so this list needs no filter like that of
    // ChoicesOf. A mode found only in the black group is not offered.
    const PrintModeNode* colour = ModeNamed(db->color_modes, Text(e->name));
    if (colour == nullptr) continue;
    QualityChoice q;
    q.choice = {colour->name, colour->name};
    q.resolution = ResolutionOf(colour);
    if (q.resolution <= 0) {
      *error = "the print mode " + q.choice.keyword + " has no input resolution";
      return false;
    }
    // One raster serves both inks, so their modes of one name must agree.
    if (const PrintModeNode* mono = ModeNamed(db->mono_modes, q.choice.keyword)) {
      // Write forbids the black ink for the qualities that lack this mark.
      q.mono = true;
      if (ResolutionOf(mono) != q.resolution) {
        *error = "the print mode " + q.choice.keyword + " differs in resolution by ink";
        return false;
      }
    }
    offer->qualities.push_back(q);
  }

  if (offer->pages.empty() || offer->inks.empty() || offer->qualities.empty()) {
    *error = "the files offer no page size, ink or print mode";
    return false;
  }
  // Write copies the defaults into the PPD unchecked, so each must be one of the listed keywords.
  // The ink set is checked only when there are sets to choose from.
  if (!Has(offer->pages, offer->default_page) || !Has(offer->inks, offer->default_ink) ||
      !Has(offer->qualities, offer->default_quality) ||
      (!offer->ink_sets.empty() && !Has(offer->ink_sets, offer->default_ink_set))) {
    *error = "a default is not among the choices: " + offer->default_page + " " +
             offer->default_ink + " " + offer->default_quality + " " + offer->default_ink_set;
    return false;
  }
  return true;
}

// Expects an offer that ReadOffer accepted and checks nothing itself; the handle is not needed any
// more.
std::string Write(const Offer& o) {
  std::string upper = o.model;
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char may hold.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string nick = o.manufacturer + " " + upper;
  // Stays 0 only if no quality bears the default's name, which ReadOffer rules out.
  int default_resolution = 0;
  for (const QualityChoice& q : o.qualities)
    if (q.choice.keyword == o.default_quality) default_resolution = q.resolution;

  std::ostringstream p;
  // PCFileName keeps to the 8.3 form, so a model name of ten letters loses its last two. The
  // cupsFilter line sends CUPS raster to rastertovexa at cost 0.
  p << "*PPD-Adobe: \"4.3\"\n"
    << "*% The CUPS queue of the " << nick << ", made from its capability files.\n"
    << "*FormatVersion: \"4.3\"\n"
    << "*FileVersion: \"1.0\"\n"
    << "*LanguageVersion: English\n"
    << "*LanguageEncoding: ISOLatin1\n"
    << "*PCFileName: \"" << upper.substr(0, 8) << ".PPD\"\n"
    << "*Manufacturer: \"" << o.manufacturer << "\"\n"
    << "*Product: \"(" << upper << ")\"\n"
    << "*ModelName: \"" << upper << "\"\n"
    << "*ShortNickName: \"" << nick << "\"\n"
    << "*NickName: \"" << nick << ", rastertovexa\"\n"
    << "*PSVersion: \"(3010.000) 0\"\n"
    << "*LanguageLevel: \"3\"\n"
    << "*ColorDevice: True\n"
    << "*DefaultColorSpace: RGB\n"
    << "*FileSystem: False\n"
    << "*Throughput: \"1\"\n"
    << "*LandscapeOrientation: Plus90\n"
    << "*TTRasterizer: Type42\n"
    << "*cupsVersion: 2.4\n"
    << "*cupsManualCopies: True\n"
    << "*cupsFilter: \"application/vnd.cups-raster 0 rastertovexa\"\n"
    << "*DefaultResolution: " << default_resolution << "dpi\n";

  // Every group opened needs close_ui with the same keyword after its choices.
  auto open_ui = [&p](const char* keyword, const char* text, const std::string& def, int order) {
    p << "\n*OpenUI *" << keyword << "/" << text << ": PickOne\n"
      << "*OrderDependency: " << order << " AnySetup *" << keyword << "\n"
      << "*Default" << keyword << ": " << def << "\n";
  };
  auto close_ui = [&p](const char* keyword) { p << "*CloseUI: *" << keyword << "\n"; };

  // Both keywords get the same choices and code. The comparison goes through std::string because
  // two char pointers would compare by address.
  for (const char* keyword : {"PageSize", "PageRegion"}) {
    open_ui(keyword, keyword == std::string("PageSize") ? "Media Size" : "Page Region",
            o.default_page, 10);
    for (const PageChoice& page : o.pages)
      p << "*" << keyword << " " << page.choice.keyword << "/" << page.choice.text
        << ": \"<</PageSize[" << Points(page.width) << " " << Points(page.length)
        << "]/ImagingBBox null>>setpagedevice\"\n";
    close_ui(keyword);
  }
  // These two tables stand outside any group and are looked up by page keyword, so they must use
  // the keywords of PageSize.
  p << "\n*DefaultImageableArea: " << o.default_page << "\n";
  for (const PageChoice& page : o.pages)
    p << "*ImageableArea " << page.choice.keyword << "/" << page.choice.text << ": \""
      << Points(page.left) << " " << Points(page.bottom) << " " << Points(page.right) << " "
      << Points(page.top) << "\"\n";
  p << "*DefaultPaperDimension: " << o.default_page << "\n";
  for (const PageChoice& page : o.pages)
    p << "*PaperDimension " << page.choice.keyword << "/" << page.choice.text << ": \""
      << Points(page.width) << " " << Points(page.length) << "\"\n";

  // 8 bits a colour, chunky: RGB for the colour ink, grey for the others.
  open_ui("Ink", "Ink", o.default_ink, 10);
  for (const Choice& ink : o.inks)
    p << "*Ink " << ink.keyword << "/" << ink.text << ": \"<</cupsColorSpace "
      << ColorSpaceOf(ink.keyword) << "/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"\n";
  close_ui("Ink");

  open_ui("Quality", "Print Quality", o.default_quality, 10);
  // The quality alone sets the raster's resolution, the same both ways; there is no separate
  // resolution option.
  for (const QualityChoice& q : o.qualities)
    p << "*Quality " << q.choice.keyword << "/" << q.choice.text << ": \"<</HWResolution["
      << q.resolution << " " << q.resolution << "]>>setpagedevice\"\n";
  close_ui("Quality");

  // Without ink sets the group is left out, since its default would name no choice.
  if (!o.ink_sets.empty()) {
    open_ui("CombiInk", "Ink Set", o.default_ink_set, 10);
    for (const Choice& set : o.ink_sets)
      p << "*CombiInk " << set.keyword << "/" << set.text << ": \"\"\n";
    close_ui("CombiInk");
  }

  // The black ink prints only the modes of its own group.
  bool constrained = false;
  // Without a MONO choice the constraints would refer to an option value that the PPD does not
  // have.
  for (const Choice& ink : o.inks)
    constrained = constrained || ink.keyword == "MONO";
  if (constrained) {
    p << "\n";
    for (const QualityChoice& q : o.qualities) {
      if (q.mono) continue;
      // Each conflict is written in both orders, so it holds whichever of the two options is
      // chosen first.
      p << "*UIConstraints: *Ink MONO *Quality " << q.choice.keyword << "\n"
        << "*UIConstraints: *Quality " << q.choice.keyword << " *Ink MONO\n";
    }
  }
  return p.str();
}

}  // namespace vexa_ppd
