// The PPD from the capability files: see the header.

#include "tools/generators/gen-ppd/ppd.h"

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
  std::vector<const Record*> records;
  for (; head != nullptr; head = head->next)
    records.insert(records.begin(), head);
  return records;
}

std::string Text(const char* text) {
  return text != nullptr ? text : "";
}

// Keywords of a feature's own elements, not its "def", "min" or "max".
std::vector<Choice> ChoicesOf(const CapNode* feature) {
  std::vector<Choice> choices;
  if (feature == nullptr) return choices;
  for (const ElementNode* e : InFileOrder(feature->elements)) {
    const std::string name = Text(e->name);
    if (name == "def" || name == "min" || name == "max" || name.empty()) continue;
    const std::string label = Text(e->value);
    choices.push_back({name, label.empty() ? name : label});
  }
  return choices;
}

std::string LabelOf(const CapNode* feature, const std::string& name) {
  const char* label =
      feature != nullptr ? SearchElementListCap(feature->elements, name.c_str()) : nullptr;
  return label != nullptr && *label != '\0' ? label : name;
}

const PrintModeNode* ModeNamed(const PrintModeNode* modes, const std::string& name) {
  for (; modes != nullptr; modes = modes->next)
    if (modes->name != nullptr && name == modes->name) return modes;
  return nullptr;
}

// The first item of a print mode's value list for `id`, or "".
std::string ModeValue(const PrintModeNode* mode, int id) {
  const char* list = SearchContextListCap(mode->values, id);
  char* value = list != nullptr ? GetValueCap(list, 1) : nullptr;
  std::string first = Text(value);
  FreeValueCap(value);
  return first;
}

// The input resolution a print mode takes.
int ResolutionOf(const PrintModeNode* mode) {
  return std::atoi(ModeValue(mode, CAP_INPUT_RESOLUTION).c_str());
}

// A feature of a list the library's search does not change.
const CapNode* FeatureOf(const CapNode* features, int id) {
  return SearchCapListCap(const_cast<CapNode*>(features), id);
}

// People know a print mode by its paper and its quality.
std::string ModeLabel(const PrintModeNode* mode, const CapNode* labels) {
  const std::string media = ModeValue(mode, CAP_MEDIA_TYPE);
  const std::string quality = ModeValue(mode, CAP_QUALITY);
  if (media.empty() || quality.empty()) return Text(mode->name);
  return LabelOf(FeatureOf(labels, CAP_MEDIA_TYPE), media) + ", " +
         LabelOf(FeatureOf(labels, CAP_QUALITY), quality);
}

// The InputSlot choice of a paper source: the name print dialogs give it
// as a media-source ("photo" is the InputSlot choice "Photo"), or else its
// keyword.
std::string SlotName(const std::string& source) {
  static const struct {
    const char* source;
    const char* slot;
  } kSlots[] = {{"AUTO", "Main"}, {"T4AUTO", "Photo"}, {"REAR", "Rear"}};
  for (const auto& s : kSlots)
    if (source == s.source) return s.slot;
  return source;
}

// The print dialogs' draft, normal and high quality for the paper of the
// default mode: the mode of that paper with the lowest and the one with the
// highest quality (in the order of the quality feature), and the mode named
// as the default, among `modes` (one ink's group) and the PPD's choices.
struct Grades {
  const PrintModeNode* grade[3] = {};
};
Grades GradesOf(const PrintModeNode* modes, const PrintModeNode* by_default,
                const CapNode* qualities, const std::vector<QualityChoice>& offered) {
  std::vector<std::string> order;
  for (const Choice& q : ChoicesOf(qualities))
    order.push_back(q.keyword);
  auto rank = [&order](const PrintModeNode* m) {
    const std::string q = ModeValue(m, CAP_QUALITY);
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i] == q) return static_cast<int>(i);
    return -1;
  };
  const std::string paper = ModeValue(by_default, CAP_MEDIA_TYPE);
  Grades g;
  for (const PrintModeNode* m : InFileOrder(modes)) {
    const std::string name = Text(m->name);
    bool is_choice = false;
    for (const QualityChoice& q : offered)
      is_choice = is_choice || q.choice.keyword == name;
    if (!is_choice || rank(m) < 0 || ModeValue(m, CAP_MEDIA_TYPE) != paper) continue;
    if (g.grade[0] == nullptr || rank(m) < rank(g.grade[0])) g.grade[0] = m;
    if (g.grade[2] == nullptr || rank(m) > rank(g.grade[2])) g.grade[2] = m;
    if (name == Text(by_default->name)) g.grade[1] = m;
  }
  return g;
}

const QualityChoice* QualityNamed(const std::vector<QualityChoice>& qualities,
                                  const std::string& name) {
  for (const QualityChoice& q : qualities)
    if (q.choice.keyword == name) return &q;
  return nullptr;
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
  return SetCapOption(handle, CAP_PAPER_SIZE, size) == 0 &&
         SetCapOption(handle, CAP_PAPER_SOURCE, source) == 0 &&
         SetCapOption(handle, CAP_BOTTOM_MARGIN_3MM, margin) == 0 &&
         SetCapOption(handle, CAP_QUALITY_LEVEL, quality.c_str()) == 0 &&
         FixCapContext(handle, 0) == 0 && Current(handle, CAP_BOTTOM_MARGIN_3MM) == margin;
}

const Choice& ChoiceOf(const Choice& c) {
  return c;
}
const Choice& ChoiceOf(const PageChoice& c) {
  return c.choice;
}
const Choice& ChoiceOf(const QualityChoice& c) {
  return c.choice;
}

template <typename List>
bool Has(const List& list, const std::string& keyword) {
  for (const auto& c : list)
    if (keyword == ChoiceOf(c).keyword) return true;
  return false;
}

// Points, as short as they can be written.
std::string Points(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0')
    s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

int ColorSpaceOf(const std::string& ink) {
  return ink == "COLOR" ? 1 : 0;
}

bool ReadOffer(CapHandle* handle, const CapNode* labels, Offer* offer, std::string* error) {
  *offer = Offer();
  const CapDatabase* db = handle != nullptr ? handle->database : nullptr;
  if (db == nullptr || handle->open_mode != 2) {
    *error = "the handle is not one of the print filter";
    return false;
  }
  offer->model = Text(SearchContextListCap(db->printer_context, CAP_MODEL_NAME));
  const std::string display = Text(SearchContextListCap(db->printer_context, CAP_PRINTER_NAME));
  offer->manufacturer = display.substr(0, display.find(' '));
  if (offer->model.empty() || offer->manufacturer.empty()) {
    *error = "the files name no model";
    return false;
  }

  // The defaults of the print filter's handle, before the trials below
  // change its settings.
  offer->default_ink = Current(handle, CAP_INK);
  offer->default_ink_set = Current(handle, CAP_INK_SET);
  offer->default_page = Current(handle, CAP_PAPER_SIZE) + "_" +
                        (Current(handle, CAP_BOTTOM_MARGIN_3MM) == "ON" ? "EX" : "") +
                        Current(handle, CAP_PAPER_SOURCE);
  for (const PrintModeNode* m = db->color_modes; m != nullptr; m = m->next)
    if (m->number == handle->print_mode) offer->default_quality = Text(m->name);

  const CapNode* sizes = SearchCapListCap(db->caps, CAP_PAPER_SIZE);
  const CapNode* sources = SearchCapListCap(db->caps, CAP_PAPER_SOURCE);
  for (const ConsPaperSource* source : InFileOrder(db->constraints)) {
    for (const ConsPaperSize* size : InFileOrder(source->sizes)) {
      const PaperSizeNode* paper = db->paper_sizes;
      while (paper != nullptr && std::strcmp(paper->name, size->name) != 0)
        paper = paper->next;
      if (paper == nullptr || paper->width <= 0 || paper->length <= 0) {
        *error = std::string("the size ") + size->name + " has no dimensions";
        return false;
      }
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
        page.length = paper->length / 5.0;
        page.left = size->leftmargin / 5.0;
        page.bottom = size->bottommargin / 5.0;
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
    const PrintModeNode* colour = ModeNamed(db->color_modes, Text(e->name));
    if (colour == nullptr) continue;
    QualityChoice q;
    q.choice = {colour->name, ModeLabel(colour, labels)};
    q.resolution = ResolutionOf(colour);
    if (q.resolution <= 0) {
      *error = "the print mode " + q.choice.keyword + " has no input resolution";
      return false;
    }
    // One raster serves both inks, so their modes of one name must agree.
    if (const PrintModeNode* mono = ModeNamed(db->mono_modes, q.choice.keyword)) {
      q.mono = true;
      if (ResolutionOf(mono) != q.resolution) {
        *error = "the print mode " + q.choice.keyword + " differs in resolution by ink";
        return false;
      }
    }
    offer->qualities.push_back(q);
  }

  for (const ConsPaperSource* source : InFileOrder(db->constraints))
    offer->slots.push_back(
        {{SlotName(Text(source->name)), LabelOf(sources, Text(source->name))}, Text(source->name)});

  // The colour mode's normal quality is the default mode; a preset would
  // put it in place of the queue's own defaults in every job, since CUPS
  // gives each one print-color-mode=color. The colour presets leave the
  // ink to the queue where the black ink prints their mode too.
  const PrintModeNode* by_default = nullptr;
  for (const PrintModeNode* m = db->color_modes; m != nullptr; m = m->next)
    if (Text(m->name) == offer->default_quality) by_default = m;
  const CapNode* qualities = FeatureOf(labels, CAP_QUALITY);
  if (by_default != nullptr) {
    for (const bool monochrome : {false, true}) {
      const Grades g = GradesOf(monochrome ? db->mono_modes : db->color_modes, by_default,
                                qualities, offer->qualities);
      for (const Preset::Grade grade : {Preset::kDraft, Preset::kNormal, Preset::kHigh}) {
        const PrintModeNode* mode = g.grade[grade];
        if (mode == nullptr || (!monochrome && grade == Preset::kNormal)) continue;
        Preset preset;
        preset.monochrome = monochrome;
        preset.grade = grade;
        preset.quality = *QualityNamed(offer->qualities, Text(mode->name));
        if (monochrome)
          preset.ink = "MONO";
        else if (!preset.quality.mono)
          preset.ink = "COLOR";
        offer->presets.push_back(preset);
      }
    }
  }

  if (offer->pages.empty() || offer->inks.empty() || offer->qualities.empty()) {
    *error = "the files offer no page size, ink or print mode";
    return false;
  }
  if (!Has(offer->pages, offer->default_page) || !Has(offer->inks, offer->default_ink) ||
      !Has(offer->qualities, offer->default_quality) ||
      (!offer->ink_sets.empty() && !Has(offer->ink_sets, offer->default_ink_set))) {
    *error = "a default is not among the choices: " + offer->default_page + " " +
             offer->default_ink + " " + offer->default_quality + " " + offer->default_ink_set;
    return false;
  }
  return true;
}

std::string Write(const Offer& o) {
  std::string upper = o.model;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string nick = o.manufacturer + " " + upper;
  int default_resolution = 0;
  for (const QualityChoice& q : o.qualities)
    if (q.choice.keyword == o.default_quality) default_resolution = q.resolution;

  std::ostringstream p;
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

  auto open_ui = [&p](const char* keyword, const char* text, const std::string& def, int order) {
    p << "\n*OpenUI *" << keyword << "/" << text << ": PickOne\n"
      << "*OrderDependency: " << order << " AnySetup *" << keyword << "\n"
      << "*Default" << keyword << ": " << def << "\n";
  };
  auto close_ui = [&p](const char* keyword) { p << "*CloseUI: *" << keyword << "\n"; };

  for (const char* keyword : {"PageSize", "PageRegion"}) {
    open_ui(keyword, keyword == std::string("PageSize") ? "Media Size" : "Page Region",
            o.default_page, 10);
    for (const PageChoice& page : o.pages)
      p << "*" << keyword << " " << page.choice.keyword << "/" << page.choice.text
        << ": \"<</PageSize[" << Points(page.width) << " " << Points(page.length)
        << "]/ImagingBBox null>>setpagedevice\"\n";
    close_ui(keyword);
  }
  p << "\n*DefaultImageableArea: " << o.default_page << "\n";
  for (const PageChoice& page : o.pages)
    p << "*ImageableArea " << page.choice.keyword << "/" << page.choice.text << ": \""
      << Points(page.left) << " " << Points(page.bottom) << " " << Points(page.right) << " "
      << Points(page.top) << "\"\n";
  p << "*DefaultPaperDimension: " << o.default_page << "\n";
  for (const PageChoice& page : o.pages)
    p << "*PaperDimension " << page.choice.keyword << "/" << page.choice.text << ": \""
      << Points(page.width) << " " << Points(page.length) << "\"\n";

  // A paper source other than Auto takes the place of the one the media
  // size names; rastertovexa finds its keyword by vexaPaperSource.
  open_ui("InputSlot", "Paper Source", "Auto", 10);
  p << "*InputSlot Auto/By Media Size: \"\"\n";
  for (const SlotChoice& slot : o.slots)
    p << "*InputSlot " << slot.choice.keyword << "/" << slot.choice.text << ": \"\"\n";
  close_ui("InputSlot");
  for (const SlotChoice& slot : o.slots)
    p << "*vexaPaperSource " << slot.choice.keyword << ": \"" << slot.source << "\"\n";

  // 8 bits a colour, chunky: RGB for the colour ink, grey for the others.
  open_ui("Ink", "Ink", o.default_ink, 10);
  for (const Choice& ink : o.inks)
    p << "*Ink " << ink.keyword << "/" << ink.text << ": \"<</cupsColorSpace "
      << ColorSpaceOf(ink.keyword) << "/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"\n";
  close_ui("Ink");

  open_ui("Quality", "Print Quality", o.default_quality, 10);
  for (const QualityChoice& q : o.qualities)
    p << "*Quality " << q.choice.keyword << "/" << q.choice.text << ": \"<</HWResolution["
      << q.resolution << " " << q.resolution << "]>>setpagedevice\"\n";
  close_ui("Quality");

  if (!o.ink_sets.empty()) {
    open_ui("CombiInk", "Ink Set", o.default_ink_set, 10);
    for (const Choice& set : o.ink_sets)
      p << "*CombiInk " << set.keyword << "/" << set.text << ": \"\"\n";
    close_ui("CombiInk");
  }

  // The black ink prints only the modes of its own group.
  bool constrained = false;
  for (const Choice& ink : o.inks)
    constrained = constrained || ink.keyword == "MONO";
  if (constrained) {
    p << "\n";
    for (const QualityChoice& q : o.qualities) {
      if (q.mono) continue;
      p << "*UIConstraints: *Ink MONO *Quality " << q.choice.keyword << "\n"
        << "*UIConstraints: *Quality " << q.choice.keyword << " *Ink MONO\n";
    }
  }

  // What CUPS sets for the print dialogs' print-color-mode and print-quality.
  if (!o.presets.empty()) p << "\n";
  static const char* const kGrade[] = {"Draft", "Normal", "High"};
  static const char* const kPresetQuality[] = {"low", "normal", "high"};
  for (const Preset& preset : o.presets) {
    const char* mode = preset.monochrome ? "Black" : "Color";
    p << "*APPrinterPreset " << mode << "_" << kGrade[preset.grade] << "/" << mode << ", "
      << preset.quality.choice.text << ": \"";
    if (!preset.ink.empty()) p << "*Ink " << preset.ink << " ";
    p << "*Quality " << preset.quality.choice.keyword << " com.apple.print.preset.quality "
      << kPresetQuality[preset.grade] << " com.apple.print.preset.output-mode "
      << (preset.monochrome ? "monochrome" : "color") << "\"\n";
  }
  return p.str();
}

}  // namespace vexa_ppd
