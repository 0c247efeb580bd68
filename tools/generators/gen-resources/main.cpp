// vrk-gen-resources: builds the imaging engine's built-in resource store
// from the readable sources in engine/resources/data and writes it as a C++
// source of constant blocks.
//
//   vrk-gen-resources --data <dir> --out <file.cpp> [--manifest <file>] [--times]
//
// Every block is built, checked against the size the store list gives,
// packed where the list says so and unpacked again with the store's own
// decoder before anything is written. The output depends on nothing but the
// sources: no clock, no locale, no maths library.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/resources/rsc-codec.h"
#include "tools/generators/gen-resources/colour-tables.h"
#include "tools/generators/gen-resources/dot-weights.h"
#include "tools/generators/gen-resources/item-list.h"
#include "tools/generators/gen-resources/matrices.h"
#include "tools/generators/gen-resources/packer.h"
#include "tools/generators/gen-resources/text-source.h"

namespace rscgen {
namespace {

enum class Kind { kItemList, kColour, kHtIdList, kLutNodes, kMatrix, kDotWeight };

struct StoreEntry {
  int id = 0;
  Kind kind = Kind::kItemList;
  bool packed = false;
  std::uint32_t size = 0;  // unpacked size
  std::string where;
};

struct Built {
  StoreEntry entry;
  Bytes unpacked;
  Bytes stored;  // as it goes into the store: packed or not
};

std::vector<StoreEntry> read_store_list(const std::string& path) {
  static const std::map<std::string, Kind> kinds = {
      {"item-list", Kind::kItemList}, {"colour", Kind::kColour}, {"ht-id-list", Kind::kHtIdList},
      {"lut-nodes", Kind::kLutNodes}, {"matrix", Kind::kMatrix}, {"dot-weight", Kind::kDotWeight}};
  std::vector<StoreEntry> list;
  std::set<int> ids;
  for (const SourceLine& l : read_source(path)) {
    const std::string where = place(path, l.number);
    if (l.words.size() != 4) throw SourceError(where + ": expected id, kind, form, size");
    StoreEntry e;
    e.where = where;
    e.id = static_cast<int>(to_long(l.words[0], where));
    const auto k = kinds.find(l.words[1]);
    if (k == kinds.end()) throw SourceError(where + ": unknown kind " + l.words[1]);
    e.kind = k->second;
    if (l.words[2] != "packed" && l.words[2] != "stored")
      throw SourceError(where + ": form is packed or stored");
    e.packed = l.words[2] == "packed";
    e.size = static_cast<std::uint32_t>(to_long(l.words[3], where));
    if (e.id < 0 || e.id > 999) throw SourceError(where + ": ids are 0 .. 999");
    if (!ids.insert(e.id).second) throw SourceError(where + ": id listed twice");
    list.push_back(e);
  }
  return list;
}

// Id lists and node tables: "<kind> <id> <values...>".
std::map<int, std::vector<long>> read_halftone_lists(const std::string& path) {
  std::map<int, std::vector<long>> lists;
  for (const SourceLine& l : read_source(path)) {
    const std::string where = place(path, l.number);
    if (l.words.size() < 3) throw SourceError(where + ": expected kind, id, values");
    const int id = static_cast<int>(to_long(l.words[1], where));
    std::vector<long> v;
    for (std::size_t i = 2; i < l.words.size(); ++i)
      v.push_back(to_long(l.words[i], where));
    lists[id] = v;
  }
  return lists;
}

Bytes id_list_block(const std::vector<long>& ids, const std::string& where) {
  if (ids.empty() || ids.size() > 15) throw SourceError(where + ": an id list holds 1 .. 15 ids");
  Bytes out;
  for (long id : ids)
    put_le16(out, static_cast<std::uint32_t>(id));
  put_le16(out, 0xFFFF);
  return out;
}

Bytes node_table_block(const std::vector<long>& nodes, const std::string& where) {
  if (nodes.size() != 32 || nodes.front() != 0 || nodes.back() != 255 ||
      !std::is_sorted(nodes.begin(), nodes.end()))
    throw SourceError(where + ": a node table holds 32 rising positions from 0 to 255");
  Bytes out;
  put_le16(out, 32);
  for (long n : nodes)
    out.push_back(static_cast<std::uint8_t>(n));
  return out;
}

std::uint64_t fnv1a(const Bytes& b) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

class Generator {
 public:
  explicit Generator(std::string data) : data_(std::move(data)) {}

  std::vector<Built> Run(bool times) {
    const auto start = std::chrono::steady_clock::now();
    auto lap = [&](const char* what) {
      if (!times) return;
      const double s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "%-28s %7.2f s\n", what, s);
    };

    const std::vector<StoreEntry> list = read_store_list(Path("store.txt"));
    const std::string item_path = Path("item-list.txt");
    const std::string item_text = read_file(item_path);
    const ItemListInfo items = parse_item_list(item_text, item_path);
    const PrinterModel printer = read_printer_model(Path("printer-model.txt"));
    const auto lists = read_halftone_lists(Path("halftone-lists.txt"));
    std::map<int, MatrixSpec> matrices;
    for (const MatrixSpec& m : read_matrix_specs(Path("matrices.txt")))
      matrices[m.id] = m;
    std::map<int, DotWeightSpec> weights;
    for (const DotWeightSpec& w : read_dot_weight_specs(Path("dot-weights.txt")))
      weights[w.id] = w;
    CheckRows(list, items);
    lap("sources read");

    std::vector<Built> built;
    for (const StoreEntry& e : list) {
      Built b;
      b.entry = e;
      switch (e.kind) {
        case Kind::kItemList:
          b.unpacked = item_list_block(item_text, items, e.size, item_path);
          break;
        case Kind::kColour:
          b.unpacked = colour_table_block(printer, TableSpec(e, items, printer, weights));
          break;
        case Kind::kHtIdList:
          b.unpacked = id_list_block(Need(lists, e), e.where);
          break;
        case Kind::kLutNodes:
          b.unpacked = node_table_block(Need(lists, e), e.where);
          break;
        case Kind::kMatrix: {
          const MatrixSpec& m = Need(matrices, e);
          b.unpacked = matrix_block(m, void_and_cluster(m));
          break;
        }
        case Kind::kDotWeight:
          b.unpacked = dot_weight_block(Need(weights, e));
          // Bytes past the records are not read; they bring a set to the
          // size the store list gives it, and its length word with it.
          if (b.unpacked.size() < e.size) {
            b.unpacked.resize(e.size, 0);
            set_le32(b.unpacked, 0, e.size);
          }
          break;
      }
      if (b.unpacked.size() != e.size)
        throw SourceError(e.where + ": block is " + std::to_string(b.unpacked.size()) +
                          " bytes, the list says " + std::to_string(e.size));
      if (e.packed) {
        std::string error;
        b.stored = pack_block(b.unpacked, e.kind == Kind::kColour, &error);
        if (!error.empty()) throw SourceError(e.where + ": packing failed: " + error);
      } else {
        b.stored = b.unpacked;
        if (b.stored.size() >= 8 &&
            std::equal(b.stored.begin(), b.stored.begin() + 7, std::begin(kRscPackMagic)))
          throw SourceError(e.where + ": a stored block must not begin like a packed one");
      }
      built.push_back(std::move(b));
      if (e.kind == Kind::kMatrix) lap(("matrix " + std::to_string(e.id)).c_str());
    }
    lap("all blocks");
    return built;
  }

 private:
  std::string Path(const char* name) const { return data_ + "/" + name; }

  template <class T>
  static const T& Need(const std::map<int, T>& m, const StoreEntry& e) {
    const auto it = m.find(e.id);
    if (it == m.end()) throw SourceError(e.where + ": no source for block " + std::to_string(e.id));
    return it->second;
  }

  // Every id a row names is in the store, with the right kind.
  static void CheckRows(const std::vector<StoreEntry>& list, const ItemListInfo& items) {
    std::map<int, Kind> kind;
    for (const StoreEntry& e : list)
      kind[e.id] = e.kind;
    for (const ItemRow& r : items.rows) {
      const std::string where = "item list line " + std::to_string(r.line);
      if (kind.count(r.tableId) == 0 || kind[r.tableId] != Kind::kColour)
        throw SourceError(where + ": colour table " + std::to_string(r.tableId) +
                          " not in the store");
      for (int id : {r.colourSmb, r.greySmb}) {
        if (kind.count(id) == 0 || kind[id] != Kind::kDotWeight)
          throw SourceError(where + ": dot-weight set " + std::to_string(id) + " not in the store");
      }
    }
  }

  // What a colour table models comes from the first row that names it;
  // every row naming it must agree on media and colour type.
  // What a table's levels print comes from the dot-weight sets of those
  // rows, which must print alike.
  static ColourTableSpec TableSpec(const StoreEntry& e, const ItemListInfo& items,
                                   const PrinterModel& printer,
                                   const std::map<int, DotWeightSpec>& weights) {
    ColourTableSpec s;
    s.id = e.id;
    s.size = e.size;
    const ItemRow* first = nullptr;
    for (const ItemRow& r : items.rows) {
      if (r.tableId != e.id) continue;
      const std::string where = "item list line " + std::to_string(r.line);
      const auto colour = weights.find(r.colourSmb), grey = weights.find(r.greySmb);
      if (colour == weights.end() || grey == weights.end())
        throw SourceError(where + ": dot-weight set without a source");
      const InkResponse c = ink_response(colour->second, false);
      const InkResponse g = ink_response(grey->second, true);
      if (!first) {
        first = &r;
        s.colour = c;
        s.grey = g;
      }
      if (r.media != first->media || r.docType != first->docType)
        throw SourceError(where + ": table " + std::to_string(e.id) +
                          " named for another media or colour type");
      if (c.dotted != s.colour.dotted || c.volume != s.colour.volume || g.dotted != s.grey.dotted ||
          g.volume != s.grey.volume)
        throw SourceError(where + ": table " + std::to_string(e.id) +
                          " named with dot-weight sets that print differently");
      if (r.colourType == kGraphColourType) s.grayAxis = true;
      if (r.colourType == items.defaultColourType) s.monoCurve = true;
    }
    if (!first) throw SourceError(e.where + ": no item-list row names this colour table");
    s.media = printer.Media(first->media);
    s.type = printer.Type(first->docType, first->media);
    s.resolution = printer.Resolution(first->xDpi, first->yDpi);
    if (!s.media || !s.type || !s.resolution)
      throw SourceError("item list line " + std::to_string(first->line) +
                        ": media, colour type or resolution missing from the printer model");
    return s;
  }

  std::string data_;
};

void write_store(const std::vector<Built>& built, const std::string& path) {
  std::ostringstream o;
  o << "// Generated by vrk-gen-resources from engine/resources/data. Do not edit.\n\n"
    << "#include \"engine/resources/rsc-store.h\"\n\nnamespace {\n\n";
  for (const Built& b : built) {
    o << "alignas(4) const std::uint8_t kBlock" << b.entry.id << "[" << b.stored.size() << "] = {";
    for (std::size_t i = 0; i < b.stored.size(); ++i) {
      if (i % 24 == 0) o << "\n   ";
      o << ' ' << static_cast<unsigned>(b.stored[i]) << ',';
    }
    o << "\n};\n\n";
  }
  const int limits[3] = {204, 309, 999};
  int low = 0;
  for (int t = 0; t < 3; ++t) {
    o << "const RscStoreEntry kTable" << t << "[] = {\n";
    int count = 0;
    for (const Built& b : built) {
      if (b.entry.id < low || b.entry.id > limits[t]) continue;
      o << "    {" << b.entry.id << ", kBlock" << b.entry.id << ", " << b.stored.size() << "},\n";
      ++count;
    }
    if (count == 0) o << "    {0, nullptr, 0},\n";
    o << "};\n";
    o << "constexpr std::size_t kCount" << t << " = " << count << ";\n\n";
    low = limits[t] + 1;
  }
  o << "}  // namespace\n\nconst RscStoreTable kRscStoreTables[3] = {\n"
    << "    {kTable0, kCount0}, {kTable1, kCount1}, {kTable2, kCount2}};\n";

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << o.str();
  if (!out) throw SourceError(path + ": cannot write");
}

void write_manifest(const std::vector<Built>& built, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  for (const Built& b : built) {
    char line[96];
    (void)std::snprintf(line, sizeof line, "    {%d, %s, %zu, 0x%016llxull},\n", b.entry.id,
                        b.entry.packed ? "true" : "false", b.unpacked.size(),
                        static_cast<unsigned long long>(fnv1a(b.unpacked)));
    out << line;
  }
  if (!out) throw SourceError(path + ": cannot write");
}

}  // namespace
}  // namespace rscgen

int main(int argc, char** argv) {
  std::string data, out, manifest;
  bool times = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--data" && i + 1 < argc)
      data = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--manifest" && i + 1 < argc)
      manifest = argv[++i];
    else if (a == "--times")
      times = true;
    else {
      std::fprintf(stderr,
                   "usage: %s --data <dir> --out <file.cpp> [--manifest <file>] [--times]\n",
                   argv[0]);
      return 2;
    }
  }
  if (data.empty() || out.empty()) {
    std::fprintf(stderr, "vrk-gen-resources: --data and --out are required\n");
    return 2;
  }
  try {
    rscgen::Generator g(data);
    const std::vector<rscgen::Built> built = g.Run(times);
    rscgen::write_store(built, out);
    if (!manifest.empty()) rscgen::write_manifest(built, manifest);
  } catch (const rscgen::SourceError& e) {
    std::fprintf(stderr, "vrk-gen-resources: %s\n", e.what());
    return 1;
  }
  return 0;
}
