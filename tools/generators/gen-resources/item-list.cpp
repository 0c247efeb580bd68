// Reads back the rows and lists of the item list text.

#include "tools/generators/gen-resources/item-list.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace rscgen {
namespace {

// The 1-based number stays with the text, so an error raised after lines have been skipped can
// still name the place in the source.
struct Line {
  int number;
  std::string text;
};

// Blank lines are kept as entries, so a line's index is always its number less one. A trailing
// carriage return is dropped, so sources with either line ending read alike.
std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) {
    ++n;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back({n, l});
  }
  return lines;
}

// Splits at runs of any white space, not at single tabs: an empty cell vanishes and the words
// after it move one column left.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s)
    w.push_back(s);
  return w;
}

// Columns are found by exact name, so the header may order them freely. If a name occurs twice,
// the first one counts.
int column(const std::vector<std::string>& header, const std::string& name,
           const std::string& where) {
  const auto it = std::find(header.begin(), header.end(), name);
  if (it == header.end()) throw SourceError(where + ": header has no column " + name);
  return static_cast<int>(it - header.begin());
}

}  // namespace

ItemListInfo parse_item_list(const std::string& text, const std::string& path) {
  ItemListInfo info;
  const std::vector<Line> lines = split_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].text.find("//") == std::string::npos)
    ++i;
  if (i == lines.size()) throw SourceError(path + ": no version line");
  const std::string version_line = lines[i].text.substr(lines[i].text.find("//") + 2);
  info.version =
      static_cast<int>(to_long(words_of(version_line).at(0), place(path, lines[i].number)));
  if (info.version < 500) throw SourceError(path + ": the built-in list is version 500 or above");

  // The version line, the column categories, then the header.
  i += 2;
  // The step of two counts raw lines, blank ones included, so the header must stand exactly two
  // lines below the version line.
  if (i >= lines.size()) throw SourceError(path + ": no header line");
  const std::vector<std::string> header = words_of(lines[i].text);
  const std::string hwhere = place(path, lines[i].number);
  const int c_table = column(header, "CMM-ID", hwhere);
  const int c_csmb = column(header, "cSMB-ID", hwhere);
  const int c_msmb = column(header, "mSMB-ID", hwhere);
  const int c_media = column(header, "media", hwhere);
  const int c_x = column(header, "H-RES", hwhere);
  const int c_y = column(header, "V-RES", hwhere);
  const int c_doc = column(header, "DocType", hwhere);
  const int c_dot = column(header, "OUT_BIT", hwhere);

  for (++i; i < lines.size(); ++i) {
    const std::vector<std::string> w = words_of(lines[i].text);
    if (w.empty()) continue;
    // Any line whose first word starts with a slash ends the rows, so a "//" comment cannot stand
    // between them.
    if (w[0][0] == '/') break;
    const std::string where = place(path, lines[i].number);
    // The column indices come from the header, so a row at least as long keeps every w[c_...]
    // below in range. Extra words are ignored.
    if (w.size() < header.size()) throw SourceError(where + ": row shorter than the header");
    ItemRow r;
    r.line = lines[i].number;
    r.tableId = static_cast<int>(to_long(w[c_table], where));
    r.colourSmb = static_cast<int>(to_long(w[c_csmb], where));
    r.greySmb = static_cast<int>(to_long(w[c_msmb], where));
    r.media = w[c_media];
    r.xDpi = static_cast<int>(to_long(w[c_x], where));
    r.yDpi = static_cast<int>(to_long(w[c_y], where));
    r.docType = w[c_doc];
    r.dotMode = static_cast<int>(to_long(w[c_dot], where));
    info.rows.push_back(r);
  }
  if (i == lines.size()) throw SourceError(path + ": rows not ended by a \"/\" line");

  // After the rows: the method list, the media list (one logical line,
  // continued by "@"), the colour-type list and the default colour type.
  auto next_line = [&](const char* what) {
    // Shares i with the row loop, which stopped on the "/" line. Stepping before reading makes
    // each call return the next line that isn't blank.
    for (++i; i < lines.size(); ++i) {
      if (!words_of(lines[i].text).empty()) return lines[i];
    }
    throw SourceError(path + ": missing " + std::string(what));
  };
  next_line("method list");
  // Only steps past the list: a line with "@" promises another, and the first one without it is
  // the last of the list. Two lines with "@" thus take a third.
  while (true) {
    const Line media = next_line("media list");
    const std::size_t at = media.text.find('@');
    if (at == std::string::npos) break;
  }
  info.colourTypes = words_of(next_line("colour-type list").text);
  const std::string default_word = words_of(next_line("default colour type").text).at(0);
  // Searches from the back, so the last of several equal names wins. In the list A B A, the name A
  // gives d = rbegin, rend - d = 3 and so position 2.
  const auto d = std::find(info.colourTypes.rbegin(), info.colourTypes.rend(), default_word);
  if (d == info.colourTypes.rend())
    throw SourceError(path + ": default colour type not in the colour-type list");
  info.defaultColourType = static_cast<int>(info.colourTypes.rend() - d) - 1;

  // Uses the same last-match rule as the default type, so the two positions can be compared. The
  // type list follows the rows in the text, hence this second pass.
  for (ItemRow& r : info.rows) {
    const auto t = std::find(info.colourTypes.rbegin(), info.colourTypes.rend(), r.docType);
    if (t == info.colourTypes.rend())
      throw SourceError(place(path, r.line) + ": colour type " + r.docType + " not listed");
    r.colourType = static_cast<int>(info.colourTypes.rend() - t) - 1;
  }
  return info;
}

Bytes item_list_block(const std::string& text, const ItemListInfo& info, std::uint32_t size,
                      const std::string& path) {
  std::string out = text;
  if (!out.empty() && out.back() != '\n') out += '\n';
  // The set names each table once, in rising order, however many rows share it.
  std::set<int> tables;
  for (const ItemRow& r : info.rows)
    tables.insert(r.tableId);
  out += "//ICC_GRID\tnodes\n";
  for (int id : tables)
    out += std::to_string(id) + "\t17\n";
  // Must come before the subtraction below, which is unsigned and would wrap for a text that is
  // too long.
  if (out.size() > size)
    throw SourceError(path + ": item list is " + std::to_string(out.size()) +
                      " bytes, more than its block's " + std::to_string(size));
  const std::size_t rest = size - out.size();
  // Two slashes and the newline take three bytes, dashes the others: a rest of 10 gives 2 + 7 + 1.
  // A rest below 3 cannot hold that comment and becomes newlines.
  if (rest >= 3)
    out += "//" + std::string(rest - 3, '-') + "\n";
  else
    out += std::string(rest, '\n');
  return Bytes(out.begin(), out.end());
}

}  // namespace rscgen
