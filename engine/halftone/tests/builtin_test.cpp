// The halftone handle on the built-in resources: for every row of the
// built-in item list, a colour context opened on the store names the
// row's resources, and the handle pulls its id list, LUT node table,
// threshold matrix and dot-weight set from the store, halftones a grey ramp
// that darkens at every step, and prints flat patches of the shares its
// tables stand for.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/resources/resources.h"
#include "tools/testing/ht-test-support.h"

namespace {

// One row of the item list, by its header's column names.
struct Row {
  int table = 0, csmb = 0, msmb = 0, ht = 0, x = 0, y = 0, dot = 0, subtype = 0;
  int cdiv = 0, mdiv = 0;
  std::string media, doc;
};

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;)
    w.push_back(s);
  return w;
}

std::string unpacked_text(int id) {
  const RscBlock b = rsc_find_block(static_cast<std::uint32_t>(id));
  RscDecoder* d = nullptr;
  std::string text;
  if (!b.data || rsc_open(&d)) return text;
  const std::uint8_t* out = nullptr;
  std::uint32_t n = 0;
  if (rsc_unpack(d, b.data, b.size, &out, &n) == 0) text.assign(out, out + n);
  rsc_close(d);
  return text;
}

std::vector<Row> item_rows() {
  std::istringstream in(unpacked_text(0));
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);)
    lines.push_back(s);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find("//") == std::string::npos)
    ++i;
  i += 2;  // the version line, then the column categories
  if (i >= lines.size()) return {};
  const std::vector<std::string> header = words_of(lines[i]);
  auto col = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  std::vector<Row> rows;
  for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] != '/'; ++i) {
    const std::vector<std::string> w = words_of(lines[i]);
    if (w.size() < header.size()) continue;
    Row r;
    r.table = std::stoi(w[col("CMM-ID")]);
    r.csmb = std::stoi(w[col("cSMB-ID")]);
    r.msmb = std::stoi(w[col("mSMB-ID")]);
    r.ht = std::stoi(w[col("HT-ID")]);
    r.media = w[col("media")];
    r.x = std::stoi(w[col("H-RES")]);
    r.y = std::stoi(w[col("V-RES")]);
    r.doc = w[col("DocType")];
    r.subtype = std::stoi(w[col("subType")]);
    r.dot = std::stoi(w[col("OUT_BIT")]);
    r.cdiv = std::stoi(w[col("cSMB_Ex")]);
    r.mdiv = std::stoi(w[col("mSMB_Ex")]);
    rows.push_back(r);
  }
  return rows;
}

int media_code(const std::string& name) {
  return name == "PLAIN" ? 0 : name == "MATTE" ? 20 : name == "GLOSSY" ? 60 : -1;
}

// The colour-management mode that selects a row's document type.
int mode_code(const std::string& doc) {
  return doc == "PHOTO" ? 5 : doc == "VIVID" ? 6 : doc == "GRAPHICS" ? 4 : 0;
}

// Opens the colour side for a row, then the halftone handle, pulling every
// block from the store.
std::unique_ptr<httest::Builtin> open(const Row& row, bool grey, int width) {
  return httest::open_builtin(httest::render(grey ? 0 : 1, row.x, row.y, row.dot, width),
                              media_code(row.media), grey ? 0 : mode_code(row.doc), row.subtype);
}

int matrix_id(const Row& r, bool grey) {
  if (r.x == 1440 && r.y == 720) return 204;
  if (r.x == 2880) return grey ? 204 : 206;
  if (r.x == 2 * r.y || r.x > r.y) return 203;
  if (r.y == 2 * r.x) return 205;
  return 204;
}

void PrintTo(const Row& r, std::ostream* os) {
  *os << "table " << r.table << " " << r.media << " " << r.x << "x" << r.y << " " << r.doc;
}

class BuiltinRowTest : public testing::TestWithParam<Row> {};

TEST_P(BuiltinRowTest, HandleLoadsAndHalftones) {
  const Row& row = GetParam();
  // Grey input selects the rows of the list's default document type.
  for (bool grey : {false, true}) {
    if (grey && row.doc != "GRAPHICS") continue;
    SCOPED_TRACE(grey ? "grey" : "colour");
    const int width = 256;
    const auto opened = open(row, grey, width);
    httest::Builtin& o = *opened;
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.info->halftoneId, row.ht);
    const int smb = grey ? row.msmb : row.csmb;
    const std::vector<int> four = {row.ht, 201, matrix_id(row, false), smb};
    const std::vector<int> one = {row.ht, matrix_id(row, true), smb};
    EXPECT_EQ(o.ids, grey ? one : four);
    EXPECT_EQ(o.h->smbEx, grey ? row.mdiv : row.cdiv);
    int result = -1;
    ASSERT_NE(ht_select_kernel(o.h, &result), nullptr) << result;

    // A ramp from white to black, over 64 lines: every band of 16 grey
    // levels is darker than the band before. A dot darkens by its drop
    // (small, medium and large as the soft proof weighs them; one size as a
    // large one) times its ink's band density weighed as lightness is:
    // where black takes over the grey, fewer dots darken as much.
    const double kDrop[4] = {0, 0.30, 0.55, 1.0};
    const double kInkDarkness[4] = {0.661, 0.999, 0.154, 1.70};  // cyan, magenta, yellow, black
    const bool doubled = row.dot == 18;
    const int bits = row.dot == 1 ? 1 : 2;
    const unsigned long stride = (width * 2 + 7) / 8;
    std::vector<double> ink(16, 0);
    for (int y = 0; y < 64; ++y) {
      std::vector<std::uint8_t> in, out(4 * stride, 0);
      for (int x = 0; x < width; ++x) {
        const std::uint8_t g = static_cast<std::uint8_t>(255 - x);
        if (grey)
          in.push_back(g);
        else
          in.insert(in.end(), {g, g, g});
      }
      ASSERT_EQ(ht_halftone_line(o.h, in.data(), out.data(), stride, 0, width, 0, 1, y, 0, nullptr),
                0);
      for (int k = 0; k < (grey ? 1 : 4); ++k)
        for (int x = 0; x < width; ++x) {
          const unsigned c = httest::code_at(out.data() + k * stride, x, bits);
          ink[x / 16] +=
              (bits == 1 || doubled ? (c != 0 ? 1.0 : 0.0) : kDrop[c]) * kInkDarkness[grey ? 3 : k];
        }
    }
    for (int b = 1; b < 16; ++b)
      EXPECT_GT(ink[b], ink[b - 1]) << "band " << b;
  }
}

std::string row_name(const testing::TestParamInfo<Row>& i) {
  const Row& r = i.param;
  return "Row" + std::to_string(i.index) + "Table" + std::to_string(r.table) + r.media +
         std::to_string(r.x) + "x" + std::to_string(r.y) + r.doc + "Dot" + std::to_string(r.dot);
}

INSTANTIATE_TEST_SUITE_P(ItemList, BuiltinRowTest, testing::ValuesIn(item_rows()), row_name);

TEST(BuiltinItemList, HasRows) {
  EXPECT_EQ(item_rows().size(), 41u);
}

// On the built-in matrices and dot-weight sets, flat patches of every
// level on the main print modes print their tables' shares.
TEST(BuiltinTone, FlatPatchesOfThePrintModes) {
  struct Mode {
    int media, x, y, dot;
    bool grey;
  };
  for (const Mode& m : {Mode{0, 720, 720, 2, false}, Mode{60, 1440, 720, 2, false},
                        Mode{0, 360, 360, 2, true}, Mode{0, 720, 720, 1, true}}) {
    Row row;
    row.media = m.media == 0 ? "PLAIN" : "GLOSSY";
    row.x = m.x, row.y = m.y, row.dot = m.dot, row.doc = m.grey ? "GRAPHICS" : "PHOTO";
    SCOPED_TRACE(std::to_string(m.x) + "x" + std::to_string(m.y) + (m.grey ? " grey" : " colour"));
    const int width = 128, lines = 64;
    const auto opened = open(row, m.grey, width);
    httest::Builtin& o = *opened;
    ASSERT_EQ(o.rc, 0);
    const double screen = o.h->matrixMax + 1.0;
    for (int level = 0; level < 256; level += 5) {
      if (!m.grey)
        static_cast<std::uint32_t*>(o.h->blocks[kHtBlockLut].memory)[0] = 0x01010101u * level;
      long any = 0, large = 0, px = 0;
      for (int y = 0; y < lines; ++y) {
        std::vector<std::uint8_t> in(m.grey ? width : 3 * width, m.grey ? level : 0);
        std::vector<std::uint8_t> out(4 * width, 0);
        ASSERT_EQ(
            ht_halftone_line(o.h, in.data(), out.data(), width, 0, width, 0, 1, y, 0, nullptr), 0);
        for (int x = 0; x < width; ++x, ++px) {
          const unsigned c =
              httest::code_at(out.data() + (m.grey ? 0 : 3 * width), x, m.dot == 1 ? 1 : 2);
          any += c != 0;
          large += m.dot == 2 && c == 3;
        }
      }
      // Plane 3 (black) of four inks, the only plane of one ink.
      double wantAny, wantLarge;
      if (m.grey) {
        const std::uint32_t v = ht_mono_t1(o.h)[level].val;
        wantAny = (m.dot == 1 ? static_cast<double>(v) : (v & 0xFFFF)) / 65535.0;
        wantLarge = o.h->monoT4[level].lo / screen;
      } else {
        const HtLevelEntry& e = o.h->workSlots[0].level[level];
        wantAny = level ? (e.t1.val & 0xFFFF) / 65535.0 : 0;
        wantLarge = level ? e.t4.lo / screen : 0;
      }
      EXPECT_NEAR(static_cast<double>(any) / px, std::min(1.0, wantAny), 0.03) << "level " << level;
      if (m.dot == 2) {
        EXPECT_NEAR(static_cast<double>(large) / px, std::min(1.0, wantLarge), 0.03)
            << "level " << level;
      }
    }
  }
}

}  // namespace
