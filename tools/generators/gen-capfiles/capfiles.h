// The model's capability files, made from a readable source (labels,
// dimensions, margins, flag names, defaults: see support/caps/data) and the
// driver's own keyword and print-mode tables, so that every keyword, size and
// print mode the files offer is one the driver accepts.
#ifndef VRK_TOOLS_GENERATORS_GEN_CAPFILES_CAPFILES_H
#define VRK_TOOLS_GENERATORS_GEN_CAPFILES_CAPFILES_H

#include <string>
#include <vector>

namespace capfiles {

struct Element {
  std::string name;  // keyword, or "def", "min", "max"
  std::string text;  // label, or the key's value
};

struct Feature {
  int id = 0;
  std::string param;  // flag name, "" for none
  bool raw = false;   // read by the print filter too
  std::vector<Element> elements;
};

struct Size {
  std::string keyword;
  int width = 0;   // 1/360 inch
  int length = 0;  // 1/360 inch
  std::string label;
};

struct Constraint {
  std::string source;
  int left = 0, right = 0, top = 0, bottom = 0;
  std::vector<std::string> sizes;
};

struct Mode {
  std::string name;
  std::vector<std::pair<int, std::string>> values;  // option id, value list
};

struct Source {
  std::string name, model_name, filter_name;
  std::vector<std::pair<int, std::string>> data;
  std::vector<Size> sizes;
  std::vector<Feature> features;  // the model's file, in order
  std::vector<Feature> common;    // the common file
  std::vector<Constraint> constraints;
  std::string default_mode;
};

// Reads the source text; false with a message naming the line.
bool Parse(const std::string& text, Source* source, std::string* error);

// One print mode per row of the driver's colour and mono print-mode lists.
// False with a message when a row needs a keyword the source does not offer.
bool MakeModes(const Source& source, std::vector<Mode>* color, std::vector<Mode>* mono,
               std::string* error);

// Every keyword offered is one the driver accepts for its option, every
// combination of a mode's values selects a print mode of the driver, and
// the rules of the capability files hold (see the source).
bool Check(const Source& source, const std::vector<Mode>& color, const std::vector<Mode>& mono,
           std::string* error);

// The two files.
std::string ModelFile(const Source& source, const std::vector<Mode>& color,
                      const std::vector<Mode>& mono);
std::string CommonFile(const Source& source);

}  // namespace capfiles

#endif  // VRK_TOOLS_GENERATORS_GEN_CAPFILES_CAPFILES_H
