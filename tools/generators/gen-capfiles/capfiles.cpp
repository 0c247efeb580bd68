// Reading the capability source, deriving the print modes from the driver's
// tables, checking everything against them, and writing the two files.

#include "tools/generators/gen-capfiles/capfiles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "driver/job/driver-private.h"

namespace capfiles {
namespace {

// --- source text ----------------------------------------------------------

std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  std::string token;
  while (in >> token)
    tokens.push_back(token);
  return tokens;
}

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The line after its first n tokens.
std::string RestAfter(const std::string& line, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  return Trim(line.substr(at));
}

bool ToInt(const std::string& text, int* value) {
  char* end;
  long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || number < -100000 || number > 100000) return false;
  *value = static_cast<int>(number);
  return true;
}

// A length in millimetres or inches as a whole number of 1/360 inch.
bool ToUnits(const std::string& number, const std::string& unit, int* units) {
  char* end;
  double value = std::strtod(number.c_str(), &end);
  double per_unit = unit == "mm" ? 360 / 25.4 : unit == "in" ? 360 : 0;
  if (number.empty() || *end != '\0' || !(value > 0 && value <= 2000) || per_unit == 0)
    return false;
  *units = static_cast<int>(std::lround(value * per_unit));
  return true;
}

// --- the driver's tables ----------------------------------------------------

// The keyword table the driver reads each option with.
const std::map<int, std::vector<int>> kDriverTables = {
    {1, {job::kPaperSizeKeywords}},       {2, {job::kPaperSourceKeywords}},
    {3, {job::kBottomMarginKeywords}},    {4, {job::kMediaKeywords}},
    {5, {job::kInputResolutionKeywords}}, {6, {job::kQualityKeywords}},
    {7, {job::kHalftoneKeywords}},        {8, {job::kMicroWeaveKeywords}},
    {9, {job::kHighSpeedKeywords}},       {12, {job::kColorModeKeywords, job::kColorCodeKeywords}},
    {19, {job::kImageModeKeywords}},      {27, {job::kInkSetKeywords}},
};

bool IsKey(const std::string& name) {
  return name == "def" || name == "min" || name == "max";
}

// The keywords the source offers for an option, in its order.
std::vector<std::string> Offered(const Source& source, int id) {
  std::vector<std::string> names;
  if (id == 1) {
    for (const Size& size : source.sizes)
      names.push_back(size.keyword);
    return names;
  }
  for (const auto* features : {&source.features, &source.common}) {
    for (const Feature& f : *features) {
      if (f.id != id) continue;
      for (const Element& e : f.elements) {
        if (!IsKey(e.name)) names.push_back(e.name);
      }
    }
  }
  return names;
}

// The offered keywords that table k gives `accepts(code)`, in table order.
std::vector<std::string> OfferedWithCode(const Source& source, int id, int k,
                                         const std::function<bool(int)>& accepts) {
  std::vector<std::string> offered = Offered(source, id);
  std::vector<std::string> names;
  for (const job::Keyword* row = job::KeywordTables[k]; row->keyword != nullptr; ++row) {
    if (!accepts(row->code)) continue;
    for (const std::string& name : offered) {
      if (name == row->keyword) names.push_back(name);
    }
  }
  return names;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : "/") + item;
  return text;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, '/')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

bool MakeGroup(const Source& source, const job::PrintMode* rows, const char* group,
               std::vector<Mode>* modes, std::string* error) {
  std::vector<std::string> sources;
  for (const Constraint& c : source.constraints)
    sources.push_back(c.source);
  for (int r = 0; rows[r].media >= 0; ++r) {
    const job::PrintMode& row = rows[r];
    auto equal = [](int wanted) { return [wanted](int code) { return code == wanted; }; };
    std::vector<std::string> media =
        OfferedWithCode(source, 4, job::kMediaKeywords, equal(row.media));
    std::vector<std::string> input =
        OfferedWithCode(source, 5, job::kInputResolutionKeywords, equal(row.inputRes));
    std::vector<std::string> quality =
        OfferedWithCode(source, 6, job::kQualityKeywords, equal(row.quality));
    std::vector<std::string> weave =
        OfferedWithCode(source, 8, job::kMicroWeaveKeywords,
                        [&](int code) { return (code != 0) == (row.microWeave != 0); });
    std::vector<std::string> speed =
        OfferedWithCode(source, 9, job::kHighSpeedKeywords, [&](int code) {
          return row.highSpeedKind == 2 || (row.highSpeedKind == 0) == (code == 0);
        });
    std::vector<std::string> halftone = OfferedWithCode(
        source, 7, job::kHalftoneKeywords,
        [&](int code) { return code >= 0 && code < 16 && ((row.pageFlags >> code) & 1) != 0; });
    std::ostringstream where;
    where << group << " print mode row " << r + 1 << ": ";
    for (const auto& [what, list] :
         {std::pair<const char*, const std::vector<std::string>*>{"media", &media},
          {"input resolution", &input},
          {"quality", &quality},
          {"micro weave", &weave},
          {"high speed", &speed},
          {"halftone", &halftone}}) {
      if (list->empty()) {
        *error = where.str() + "no offered " + what + " keyword";
        return false;
      }
    }
    if (quality.size() != 1 || input.size() != 1) {
      *error = where.str() + "ambiguous quality or input resolution";
      return false;
    }
    Mode mode;
    mode.name = media.front() + "_" + quality.front();
    mode.values = {{2, Joined(sources)}, {4, Joined(media)},    {5, Joined(input)},
                   {6, Joined(quality)}, {7, Joined(halftone)}, {8, Joined(weave)},
                   {9, Joined(speed)}};
    modes->push_back(mode);
  }
  return true;
}

// --- checks ---------------------------------------------------------------

int Code(int k, const std::string& keyword) {
  return job::lookup_keyword(k, keyword.c_str());
}

// A choice name a PPD can carry: printable, no blank, slash or colon.
bool IsChoiceName(const std::string& name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool CheckTexts(const Source& source, std::string* error) {
  auto bad = [&](const std::string& what, const std::string& text) {
    if (text.size() < 256 && text.find('/') == std::string::npos && !text.empty()) return false;
    *error = what + " \"" + text + "\": empty, 256 bytes or more, or holding \"/\"";
    return true;
  };
  for (const Size& size : source.sizes) {
    if (bad("label of size " + size.keyword, size.label)) return false;
  }
  for (const auto* features : {&source.features, &source.common}) {
    for (const Feature& f : *features) {
      for (const Element& e : f.elements) {
        if (bad("element of feature " + std::to_string(f.id), e.name) ||
            bad("text of " + e.name, e.text))
          return false;
      }
    }
  }
  for (const auto& [id, value] : source.data) {
    if (value.size() >= 256) {
      *error = "printer data " + std::to_string(id) + " is 256 bytes or more";
      return false;
    }
  }
  return true;
}

bool CheckKeywords(const Source& source, std::string* error) {
  for (const auto& [id, tables] : kDriverTables) {
    std::vector<std::string> names = Offered(source, id);
    for (const auto* features : {&source.features, &source.common}) {
      for (const Feature& f : *features) {
        for (const Element& e : f.elements) {
          if (f.id == id && e.name == "def") names.push_back(e.text);
        }
      }
    }
    for (const std::string& name : names) {
      for (int k : tables) {
        if (Code(k, name) < 0) {
          *error = "option " + std::to_string(id) + ": the driver does not accept \"" + name + "\"";
          return false;
        }
      }
    }
  }
  return true;
}

bool CheckPaper(const Source& source, std::string* error) {
  std::vector<std::string> sources = Offered(source, 2);
  std::set<std::string> constrained;
  for (const Constraint& c : source.constraints) {
    if (std::find(sources.begin(), sources.end(), c.source) == sources.end()) {
      *error = "constraint " + c.source + " is no paper source of feature 2";
      return false;
    }
    for (const std::string& name : c.sizes) {
      auto size = std::find_if(source.sizes.begin(), source.sizes.end(),
                               [&](const Size& s) { return s.keyword == name; });
      if (size == source.sizes.end() || size->width <= c.left + c.right ||
          size->length <= c.top + c.bottom) {
        *error = "constraint " + c.source + ": size " + name + " unknown or too small";
        return false;
      }
      constrained.insert(name);
    }
  }
  for (const Size& size : source.sizes) {
    if (constrained.count(size.keyword) == 0) {
      *error = "size " + size.keyword + " has no constraint";
      return false;
    }
  }
  return true;
}

// Every combination of a mode's values, as the driver would get it.
bool CheckMode(const Source& source, const Mode& mode, bool mono, std::string* error) {
  std::map<int, std::vector<std::string>> lists;
  for (const auto& [id, list] : mode.values)
    lists[id] = Split(list);
  std::vector<std::string> ink_sets = Offered(source, 27);
  if (ink_sets.empty()) ink_sets.push_back("DEFAULT");
  for (const std::string& media : lists[4])
    for (const std::string& input : lists[5])
      for (const std::string& weave : lists[8])
        for (const std::string& speed : lists[9])
          for (const std::string& ink_set : ink_sets) {
            // Black-ink saving on plain paper prints from the colour list.
            bool color = !mono || media == "BASIC_BKSAVE";
            std::int32_t ink = Code(job::kInkSetKeywords, ink_set);
            const job::PrintMode* row = job::select_print_mode(
                color ? job::PrintModeTable.color : job::PrintModeTable.mono,
                Code(job::kMediaKeywords, media), Code(job::kInputResolutionKeywords, input),
                Code(job::kQualityKeywords, lists[6].front()),
                Code(job::kMicroWeaveKeywords, weave), Code(job::kHighSpeedKeywords, speed), &ink);
            bool halftones_allowed = row != nullptr;
            for (const std::string& halftone : lists[7]) {
              int code = Code(job::kHalftoneKeywords, halftone);
              if (row != nullptr && !((row->pageFlags >> code) & 1)) halftones_allowed = false;
            }
            if (!halftones_allowed) {
              *error = "mode " + mode.name + ": the driver selects no print mode for " + media +
                       " " + input + " " + weave + " " + speed + " " + ink_set;
              return false;
            }
          }
  return true;
}

bool CheckModes(const Source& source, const std::vector<Mode>& color, const std::vector<Mode>& mono,
                std::string* error) {
  // The settings library keeps at most 47 modes a group, 23 ids a mode and
  // 9 items a value list.
  for (const auto* group : {&color, &mono}) {
    std::set<std::string> names;
    if (group->size() > 47) {
      *error = "more than 47 print modes in a group";
      return false;
    }
    for (const Mode& mode : *group) {
      if (!IsChoiceName(mode.name) || !names.insert(mode.name).second) {
        *error = "print mode name \"" + mode.name + "\" is no choice name or not unique";
        return false;
      }
      for (const auto& [id, list] : mode.values) {
        if (Split(list).size() > 9 || list.size() >= 256 || id == 27) {
          *error = "mode " + mode.name + ": value list of option " + std::to_string(id);
          return false;
        }
      }
      if (!CheckMode(source, mode, group == &mono, error)) return false;
    }
  }
  // The print filter names a mode of either group with a colour mode's name.
  for (const Mode& mode : mono) {
    if (std::none_of(color.begin(), color.end(),
                     [&](const Mode& m) { return m.name == mode.name; })) {
      *error = "mono mode " + mode.name + " has no colour mode of the same name";
      return false;
    }
  }
  if (std::none_of(color.begin(), color.end(),
                   [&](const Mode& m) { return m.name == source.default_mode; })) {
    *error = "default mode " + source.default_mode + " is no colour mode";
    return false;
  }
  return true;
}

// --- output ---------------------------------------------------------------

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Option(const std::string& indent, const std::string& id, const std::string& text) {
  return indent + "<option id=\"" + Escaped(id) + "\">" + Escaped(text) + "</option>\n";
}

std::string Properties(const std::string& indent, const std::string& id,
                       const std::vector<std::pair<std::string, std::string>>& properties) {
  std::string out = indent + "<option id=\"" + Escaped(id) + "\">\n";
  for (const auto& [name, value] : properties)
    out += indent + "  <property name=\"" + name + "\">" + Escaped(value) + "</property>\n";
  return out + indent + "</option>\n";
}

std::string FeatureStart(const Feature& f) {
  std::string out = "  <feature id=\"" + std::to_string(f.id) + "\"";
  if (!f.param.empty()) out += " param=\"" + Escaped(f.param) + "\"";
  if (f.raw) out += " rawfilter=\"1\"";
  return out + ">\n";
}

std::string Features(const std::vector<Feature>& features, const Source& source) {
  std::string out;
  for (const Feature& f : features) {
    out += FeatureStart(f);
    if (f.id == 1) {
      for (const Size& s : source.sizes)
        out += Properties("    ", s.keyword,
                          {{"name", s.label},
                           {"width", std::to_string(s.width)},
                           {"length", std::to_string(s.length)}});
    }
    for (const Element& e : f.elements)
      out += Option("    ", e.name, e.text);
    out += "  </feature>\n";
  }
  return out;
}

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Generated from the driver's keyword and print-mode tables and "
    "support/caps/data; do not edit. -->\n";

}  // namespace

bool Parse(const std::string& text, Source* source, std::string* error) {
  std::istringstream in(text);
  std::string line;
  Feature* current = nullptr;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> t = Tokens(line);
    if (t.empty() || t[0][0] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    bool indented = line[0] == ' ' || line[0] == '\t';
    if (indented) {
      if (current == nullptr || t.size() < 2) return fail("element outside a feature");
      current->elements.push_back({t[0], RestAfter(line, 1)});
      continue;
    }
    current = nullptr;
    const std::string& word = t[0];
    if (word == "printer") {
      std::vector<std::string> parts;
      std::istringstream rest(RestAfter(line, 1));
      std::string part;
      while (std::getline(rest, part, '|'))
        parts.push_back(Trim(part));
      if (parts.size() != 3) return fail("printer <name> | <model name> | <filter name>");
      source->name = parts[0];
      source->model_name = parts[1];
      source->filter_name = parts[2];
    } else if (word == "data") {
      int id;
      if (t.size() < 3 || !ToInt(t[1], &id)) return fail("data <id> <value>");
      source->data.emplace_back(id, RestAfter(line, 2));
    } else if (word == "size") {
      Size size;
      if (t.size() < 6 || !ToUnits(t[2], t[4], &size.width) || !ToUnits(t[3], t[4], &size.length))
        return fail("size <keyword> <width> <length> mm|in <label>");
      size.keyword = t[1];
      size.label = RestAfter(line, 5);
      source->sizes.push_back(size);
    } else if (word == "feature" || word == "common") {
      Feature f;
      if (t.size() != 4 || !ToInt(t[1], &f.id) || (t[3] != "raw" && t[3] != "gui"))
        return fail(word + " <id> <flag name or -> raw|gui");
      f.param = t[2] == "-" ? "" : t[2];
      f.raw = t[3] == "raw";
      auto& list = word == "feature" ? source->features : source->common;
      list.push_back(f);
      current = &list.back();
    } else if (word == "constraint") {
      Constraint c;
      if (t.size() < 7 || !ToInt(t[2], &c.left) || !ToInt(t[3], &c.right) || !ToInt(t[4], &c.top) ||
          !ToInt(t[5], &c.bottom))
        return fail("constraint <source> <left> <right> <top> <bottom> <size>... | *");
      c.source = t[1];
      for (std::size_t i = 6; i < t.size(); ++i) {
        if (t[i] == "*") {
          for (const Size& s : source->sizes)
            c.sizes.push_back(s.keyword);
        } else {
          c.sizes.push_back(t[i]);
        }
      }
      source->constraints.push_back(c);
    } else if (word == "default-mode" && t.size() == 2) {
      source->default_mode = t[1];
    } else {
      return fail("unknown line \"" + word + "\"");
    }
  }
  if (source->model_name.empty() || source->sizes.empty() || source->constraints.empty()) {
    *error = "the source needs a printer line, sizes and constraints";
    return false;
  }
  return true;
}

bool MakeModes(const Source& source, std::vector<Mode>* color, std::vector<Mode>* mono,
               std::string* error) {
  return MakeGroup(source, job::PrintModeTable.color, "colour", color, error) &&
         MakeGroup(source, job::PrintModeTable.mono, "mono", mono, error);
}

bool Check(const Source& source, const std::vector<Mode>& color, const std::vector<Mode>& mono,
           std::string* error) {
  return CheckTexts(source, error) && CheckKeywords(source, error) && CheckPaper(source, error) &&
         CheckModes(source, color, mono, error);
}

std::string ModelFile(const Source& source, const std::vector<Mode>& color,
                      const std::vector<Mode>& mono) {
  std::string out = kHeader;
  out += "<printer name=\"" + Escaped(source.name) + "\" model_name=\"" +
         Escaped(source.model_name) + "\" filter_name=\"" + Escaped(source.filter_name) + "\">\n";
  out += "  <feature id=\"53\">\n";
  for (const auto& [id, value] : source.data)
    out += Option("    ", std::to_string(id), value);
  out += "  </feature>\n";
  out += Features(source.features, source);
  for (const Constraint& c : source.constraints) {
    out += "  <constraint id=\"" + Escaped(c.source) + "\" rawfilter=\"1\">\n";
    for (const std::string& name : c.sizes) {
      const Size& s = *std::find_if(source.sizes.begin(), source.sizes.end(),
                                    [&](const Size& size) { return size.keyword == name; });
      out += Properties("    ", name,
                        {{"pawidth", std::to_string(s.width - c.left - c.right)},
                         {"palength", std::to_string(s.length - c.top - c.bottom)},
                         {"leftmargin", std::to_string(c.left)},
                         {"rightmargin", std::to_string(c.right)},
                         {"topmargin", std::to_string(c.top)},
                         {"bottommargin", std::to_string(c.bottom)}});
    }
    out += "  </constraint>\n";
  }
  for (const auto& [group, modes] :
       {std::pair<const char*, const std::vector<Mode>*>{"COLOR", &color}, {"MONO", &mono}}) {
    out += std::string("  <printmode name=\"") + group + "\">\n";
    for (const Mode& mode : *modes) {
      out += "    <mode name=\"" + Escaped(mode.name) + "\" rawfilter=\"1\"";
      if (modes == &color && mode.name == source.default_mode) out += " default=\"1\"";
      out += ">\n";
      for (const auto& [id, list] : mode.values)
        out += Option("      ", std::to_string(id), list);
      out += "    </mode>\n";
    }
    out += "  </printmode>\n";
  }
  return out + "</printer>\n";
}

std::string CommonFile(const Source& source) {
  return std::string(kHeader) + "<printer>\n" + Features(source.common, source) + "</printer>\n";
}

}  // namespace capfiles
