// Builders of the colour side's resource blocks (see colour-blocks.h).

#include "tools/testing/colour-blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace colour_test {

// The default node positions of a 17-node axis. They lie closer together at the low end (0, 8, 20)
// than at the high end (217, 235, 255), so a reader that assumed even steps would give different
// results.
const std::vector<std::uint8_t> kGrid17 = {0,   8,   20,  33,  47,  62,  77,  93, 110,
                                           127, 144, 162, 180, 198, 217, 235, 255};

namespace {

// Low byte first. Only the low 16 bits are kept, and negative values come out in two's complement:
// -2 becomes FE FF.
void put16le(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32le(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// High byte first, as ICC profiles store their numbers; the other blocks mostly use the
// little-endian writers.
void put16be(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
void put32be(Bytes& b, std::uint32_t v) {
  for (int k = 3; k >= 0; --k)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Overwrites four bytes that must already exist, for sizes and offsets known only after later data
// is in place.
void set32be(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    b[at + k] = static_cast<std::uint8_t>(v >> (8 * (3 - k)));
}
void put(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}
void put(Bytes& b, const std::vector<std::uint8_t>& v) {
  b.insert(b.end(), v.begin(), v.end());
}

// Evenly spaced positions from 0 to 255, rounded down: 9 nodes give 0, 31, 63, 95, 127, 159, 191,
// 223, 255. One node would divide by zero, so n must be at least 2.
std::vector<std::uint8_t> spread(int n) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 255 / (n - 1));
  return p;
}

// Given positions are used as they are. Their number must match n, because the LUT loops index
// them by the node count.
std::vector<std::uint8_t> axis(const std::vector<std::uint8_t>& given, int n) {
  if (!given.empty()) return given;
  return n == 17 ? kGrid17 : spread(n);
}

// A tagged block: header of 20 bytes, the tag directory, then the tags.
Bytes tagged_block(const std::string& version,
                   const std::vector<std::pair<std::string, Bytes>>& tags) {
  // The count follows the 20 header bytes, so the directory starts at byte 24 with 8 bytes a tag:
  // the name, then the offset from the block's start. With one tag the data begins at 32. Lengths
  // are not stored.
  Bytes b(20, 0);
  b[0] = 'Q';
  b[1] = 'X';
  // Bytes 14 to 19 take six characters at most; a longer version is cut and a shorter one leaves
  // zeros.
  for (std::size_t k = 0; k < version.size() && 14 + k < 20; ++k)
    b[14 + k] = static_cast<std::uint8_t>(version[k]);
  put32le(b, static_cast<std::uint32_t>(tags.size()));
  const std::size_t dir = b.size();
  // The directory's room is reserved first, so the offsets recorded while the tags are appended
  // stay right.
  b.resize(dir + 8 * tags.size());
  for (std::size_t k = 0; k < tags.size(); ++k) {
    const std::size_t at = b.size();
    std::memcpy(&b[dir + 8 * k], tags[k].first.data(), 4);
    for (int i = 0; i < 4; ++i)
      b[dir + 8 * k + 4 + i] = static_cast<std::uint8_t>(at >> (8 * i));
    // The tag's name is repeated in front of its data, and the directory's offset points at this
    // copy. Names need four characters.
    put(b, tags[k].first.substr(0, 4));
    put(b, tags[k].second);
  }
  return b;
}

}  // namespace

// --- item list -------------------------------------------------------------

std::string default_media() {
  // 61 names separated by tabs. The place in the line is the number: PLAIN is 0, MATTE is 20 and
  // GLOSSY is 60, with fillers between to hold those places.
  std::string s = "PLAIN";
  for (int i = 1; i <= 60; ++i) {
    s += '\t';
    s += i == 20 ? "MATTE" : i == 60 ? "GLOSSY" : "X" + std::to_string(i);
  }
  return s;
}

std::string item_list_text(const ItemList& l) {
  std::ostringstream o;
  o << "CreateDate\t2026-12-18\n//" << l.version << "\n";
  // From version 500 on, the list has an extra line of group names and many more columns. Header
  // and rows must take the same branch.
  const bool modern = l.version >= 500;
  if (modern) {
    o << "ids\tids\tids\tids\tsmb\tsmb\tht\tkeys\n";
    o << "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\t" << (l.profileColumn ? "srcProf-ID\t" : "")
      << "INK-ID\tcSMB-ID\tmSMB-ID\tHT-ID\tHalftone\tmedia\tH-RES\tV-RES\tDocType\tsubType\t"
         "OUT_BIT\tcDbG0\tcDbG255\tmDbg0\tmDbg255\tGRID\tMicro\tmw_type\tMW_Mode\tGamma\t"
         "cSMB_Ex\tmSMB_Ex\tC\tM\tY\tK\tMAKE\n";
  } else {
    o << "ID\tHT\tHalftone\tmedia\tH-RES\tV-RES\tDocType\tsubType\tOUT_BIT\n";
  }
  for (const ItemRow& r : l.rows) {
    if (modern) {
      // The fields follow the header's column order, and the profile column has to appear in both
      // places or in neither. Columns that ItemRow does not vary get constants, such as 17 under
      // GRID and 180 under Gamma.
      o << r.table << '\t' << r.clut << '\t' << r.conv << '\t' << r.matrix << '\t';
      if (l.profileColumn) o << r.profile << '\t';
      o << r.ink << '\t' << r.colorSmb << '\t' << r.greySmb << '\t' << r.ht << '\t' << r.method
        << '\t' << r.media << '\t' << r.x << '\t' << r.y << '\t' << r.type << '\t' << r.sub << '\t'
        << r.bits << "\t100\t100\t100\t100\t17\t" << r.micro << "\t0\t0\t180\t" << r.colorDiv
        << '\t' << r.greyDiv << "\t100\t100\t100\t100\t0\n";
    } else {
      // The row has a tenth field where the header names nine.
      o << r.table << '\t' << r.ht << '\t' << r.method << '\t' << r.media << '\t' << r.x << '\t'
        << r.y << '\t' << r.type << '\t' << r.sub << '\t' << r.bits << "\textra\n";
    }
  }
  // The lines after the end mark carry no labels and are known by their order alone. Only an empty
  // media line is replaced by a default; the others are written as given, even when empty.
  o << "/END\n"
    << l.methods << "\n"
    << (l.media.empty() ? default_media() : l.media) << "\n"
    << l.colorTypes << "\n"
    << l.defaultType << "\n"
    << l.area << "\n";
  return o.str();
}

Bytes item_list(const ItemList& l) {
  const std::string s = item_list_text(l);
  return Bytes(s.begin(), s.end());
}

// --- colour tables ---------------------------------------------------------

void printer_fill(int r, int g, int b, std::uint8_t* out) {
  // The inks are the complements of the colour, black is the least of them, and half of that black
  // is taken off the other three. For (200, 0, 0) they are 55, 255, 255 with black 55, which gives
  // 28, 228, 228, 55. Black is never more than any of the three, so nothing goes below zero. The
  // output needs room for four bytes.
  const int c = 255 - r, m = 255 - g, y = 255 - b;
  const int k = std::min(c, std::min(m, y));
  out[0] = static_cast<std::uint8_t>(c - k / 2);
  out[1] = static_cast<std::uint8_t>(m - k / 2);
  out[2] = static_cast<std::uint8_t>(y - k / 2);
  out[3] = static_cast<std::uint8_t>(k);
}

namespace {

// Node-major LUT bytes of three or four axes.
Bytes lut_bytes(const std::vector<std::uint8_t> pos[4], const int counts[4], int channels,
                const NodeFill& fill,
                const std::function<void(int, int, int, int, std::uint8_t*)>& fill4) {
  // The first axis changes slowest and the last fastest. 17 x 17 x 17 nodes with 4 channels give
  // 19652 bytes.
  Bytes lut;
  // At least 16 bytes, so that a fill function may write more channels than the table keeps.
  std::vector<std::uint8_t> node(static_cast<std::size_t>(std::max(channels, 16)));
  for (int i = 0; i < counts[0]; ++i)
    for (int j = 0; j < counts[1]; ++j)
      for (int k = 0; k < counts[2]; ++k)
        for (int l = 0; l < counts[3]; ++l) {
          // Cleared for each node, so channels that the fill function leaves alone are 0 and not
          // the previous node's.
          std::fill(node.begin(), node.end(), 0);
          // With a single node on the fourth axis, its positions are not read and may be empty. A
          // four-axis table without fill4 repeats the three-axis result along that axis.
          if (counts[3] > 1 && fill4)
            fill4(pos[0][i], pos[1][j], pos[2][k], pos[3][l], node.data());
          else
            fill(pos[0][i], pos[1][j], pos[2][k], node.data());
          lut.insert(lut.end(), node.begin(), node.begin() + channels);
        }
  return lut;
}

}  // namespace

// Builds the clut tag first, then the optional tags that the flags or non-empty vectors ask for,
// and leaves the directory to tagged_block.
Bytes tagged_table(const TaggedTable& t) {
  std::vector<std::uint8_t> pos[4];
  // Any dims other than 3 is laid out with four axes, while the value itself is written to the tag
  // unchanged.
  const int axes = t.dims == 3 ? 3 : 4;
  int counts[4] = {t.counts[0], t.counts[1], t.counts[2], t.dims == 3 ? 1 : t.counts[3]};
  for (int a = 0; a < axes; ++a)
    pos[a] = axis(t.positions[a], counts[a]);
  std::vector<std::pair<std::string, Bytes>> tags;

  // Six bytes, a seventh for a fourth axis, then the ink numbers, the positions of the axes and
  // the nodes. Counts are single bytes, so an axis can have 255 nodes at most.
  Bytes clut = {static_cast<std::uint8_t>(t.dims),    static_cast<std::uint8_t>(t.channels),
                static_cast<std::uint8_t>(t.kind),    static_cast<std::uint8_t>(counts[0]),
                static_cast<std::uint8_t>(counts[1]), static_cast<std::uint8_t>(counts[2])};
  if (axes == 4) clut.push_back(static_cast<std::uint8_t>(counts[3]));
  // Channels beyond the given ink numbers get 4.
  for (int m = 0; m < t.channels; ++m)
    clut.push_back(m < static_cast<int>(t.inkIds.size()) ? t.inkIds[static_cast<std::size_t>(m)]
                                                         : 4);
  for (int a = 0; a < axes; ++a)
    put(clut, pos[a]);
  put(clut, lut_bytes(pos, counts, t.channels, t.fill, t.fill4));
  tags.push_back({"clut", clut});

  auto gain = [](const DotGain& d) {
    Bytes b;
    put16le(b, d.g0);
    put16le(b, d.g255);
    return b;
  };
  if (t.hasCdbg) tags.push_back({"cdbg", gain(t.cdbg)});
  if (t.hasMdbg) tags.push_back({"mdbg", gain(t.mdbg)});
  if (t.hasGama) {
    Bytes b;
    put16le(b, t.gamma);
    tags.push_back({"gama", b});
  }
  if (t.hasEncd)
    tags.push_back({"encd",
                    {static_cast<std::uint8_t>(t.encd[0]), static_cast<std::uint8_t>(t.encd[1]),
                     static_cast<std::uint8_t>(t.encd[2]), static_cast<std::uint8_t>(t.encd[3])}});
  // These values take 16 bits each, whereas those of dncn and hucn below take one byte.
  if (t.hasCspc) {
    Bytes b;
    for (int v : t.cspc)
      put16le(b, v);
    tags.push_back({"cspc", b});
  }
  if (t.hasDncn) {
    Bytes b;
    for (int v : t.dncn)
      b.push_back(static_cast<std::uint8_t>(v));
    tags.push_back({"dncn", b});
  }
  if (t.hasHucn) {
    Bytes b;
    for (int v : t.hucn)
      b.push_back(static_cast<std::uint8_t>(v));
    tags.push_back({"hucn", b});
  }
  if (t.hasChcn) tags.push_back({"chcn", {static_cast<std::uint8_t>(t.chcn)}});
  if (!t.mlut.empty()) {
    // One byte for each position, with the positions evenly spread. The curve needs 2 to 255
    // entries: spread cannot divide for one, and the count is a single byte.
    const int g = static_cast<int>(t.mlut.size());
    Bytes b = {0, 0, 0, static_cast<std::uint8_t>(g)};
    put(b, spread(g));
    put(b, t.mlut);
    tags.push_back({"mlut", b});
  }
  if (t.hasCgry) {
    std::vector<std::uint8_t> data = t.cgry;
    // Without given data, the grey axis is the table's own fill taken where the three inputs are
    // equal, at the first axis's positions. Given data must hold counts[0] times channels bytes.
    if (data.empty()) {
      std::vector<std::uint8_t> node(static_cast<std::size_t>(std::max(16, t.channels)));
      for (int i = 0; i < counts[0]; ++i) {
        t.fill(pos[0][i], pos[0][i], pos[0][i], node.data());
        data.insert(data.end(), node.begin(), node.begin() + t.channels);
      }
    }
    const int g = counts[0];
    Bytes b = {0, static_cast<std::uint8_t>(t.channels), 0, static_cast<std::uint8_t>(g)};
    for (int m = 0; m < t.channels; ++m)
      b.push_back(m < static_cast<int>(t.inkIds.size()) ? t.inkIds[static_cast<std::size_t>(m)]
                                                        : 4);
    put(b, pos[0]);
    put(b, data);
    tags.push_back({"cgry", b});
  }
  if (!t.gmcn.empty()) {
    Bytes b = {0, 0};
    put(b, t.gmcn);
    tags.push_back({"gmcn", b});
  }
  // Like cgry but with its own positions and 16-bit amounts. The inks come from the table's
  // inkIds, which must hold an entry for each of the first four channels used.
  if (t.hasEgry) {
    const GrayInk& e = t.egry;
    const std::vector<std::uint8_t> p = e.positions.empty() ? kGrid17 : e.positions;
    const int g = static_cast<int>(p.size());
    Bytes b = {0, static_cast<std::uint8_t>(e.channels), 0, static_cast<std::uint8_t>(g)};
    put16le(b, e.value);
    b.push_back(static_cast<std::uint8_t>(e.kind));
    b.insert(b.end(), 3, 0);
    for (int m = 0; m < e.channels; ++m)
      b.push_back(m < 4 ? t.inkIds[static_cast<std::size_t>(m)] : 4);
    put(b, p);
    if (!e.amounts.empty()) {
      for (std::uint16_t v : e.amounts)
        put16le(b, v);
    } else {
      // Default amounts come from printer_fill on greys. Channels past the fourth stay 0, and the
      // buffer limits the channels to 16.
      std::uint8_t node[16] = {};
      for (int i = 0; i < g; ++i) {
        printer_fill(p[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(i)],
                     p[static_cast<std::size_t>(i)], node);
        for (int m = 0; m < e.channels; ++m)
          put16le(b, node[m]);
      }
    }
    tags.push_back({"egry", b});
  }
  // Tags the reader does not know are skipped.
  tags.push_back({"rstp", Bytes(8, 0)});
  // Added last and in the given order. An extra tag with a name already used does not replace the
  // first one; both stay in the directory.
  for (const auto& x : t.extra)
    tags.push_back(x);
  return tagged_block("355000", tags);
}

// A block with fields at fixed offsets and no directory. The header is followed by positions,
// nodes, mono curve, grey axis and 256 grey component bytes, whose places follow only from the
// counts. With 17 nodes, three axes and 4 channels it is 76 + 51 + 19652 + 17 + 68 + 256 = 20120
// bytes, so data given by the caller must have exactly the expected length.
Bytes fixed_table(const FixedTable& t) {
  // The cast makes the test hold for a signed char too, where this form would read as -128.
  const bool four = static_cast<unsigned char>(t.form) == 128;
  const int g = t.nodes;
  std::vector<std::uint8_t> pos[4];
  for (int a = 0; a < 3; ++a)
    pos[a] = axis(t.positions, g);
  pos[3] = four ? axis(t.positions4, t.axis4) : std::vector<std::uint8_t>{0};
  const int counts[4] = {g, g, g, four ? t.axis4 : 1};
  // The four-axis form has one more byte, because its fourth count takes byte 75 and moves the
  // channel count to 76.
  Bytes b(four ? 77 : 76, 0);
  b[0] = 'Q';
  b[1] = 'X';
  b[14] = ' ';
  b[15] = static_cast<std::uint8_t>(t.form);
  b[24] = static_cast<std::uint8_t>(t.kind);
  for (int k = 0; k < 4; ++k)
    b[32 + k] = static_cast<std::uint8_t>(t.damping[k]);
  for (int k = 0; k < 3; ++k) {
    b[36 + k] = static_cast<std::uint8_t>(t.hue[k]);
    b[42 + k] = static_cast<std::uint8_t>(t.secondary[k]);
  }
  b[39] = static_cast<std::uint8_t>(t.vivid);
  // High byte first here, unlike the cdbg tag, which holds the same pair low byte first.
  b[48] = static_cast<std::uint8_t>(t.gain.g0 >> 8);
  b[49] = static_cast<std::uint8_t>(t.gain.g0);
  b[50] = static_cast<std::uint8_t>(t.gain.g255 >> 8);
  b[51] = static_cast<std::uint8_t>(t.gain.g255);
  for (int k = 0; k < 4; ++k) {
    b[64 + 2 * k] = static_cast<std::uint8_t>((t.fixed[k] >> 8) & 0xFF);
    b[65 + 2 * k] = static_cast<std::uint8_t>(t.fixed[k] & 0xFF);
  }
  // The three colour axes share one count and one set of positions, yet the positions are still
  // written three times.
  b[72] = b[73] = b[74] = static_cast<std::uint8_t>(g);
  if (four) {
    b[75] = static_cast<std::uint8_t>(t.axis4);
    b[76] = static_cast<std::uint8_t>(t.channels);
  } else {
    b[75] = static_cast<std::uint8_t>(t.channels);
  }
  for (int a = 0; a < 3; ++a)
    put(b, pos[a]);
  if (four) put(b, pos[3]);
  put(b, lut_bytes(pos, counts, t.channels, t.fill, t.fill4));
  std::vector<std::uint8_t> mono = t.mono;
  // The default curve is the complement of the position: 33 gives 222.
  if (mono.empty())
    for (int i = 0; i < g; ++i)
      mono.push_back(static_cast<std::uint8_t>(255 - pos[0][static_cast<std::size_t>(i)]));
  put(b, mono);
  std::vector<std::uint8_t> gray = t.grayAxis;
  // The default is again the fill taken on equal inputs, one group of channels for each node.
  if (gray.empty()) {
    std::vector<std::uint8_t> node(static_cast<std::size_t>(std::max(16, t.channels)));
    for (int i = 0; i < g; ++i) {
      t.fill(pos[0][i], pos[0][i], pos[0][i], node.data());
      gray.insert(gray.end(), node.begin(), node.begin() + t.channels);
    }
  }
  put(b, gray);
  std::vector<std::uint8_t> gc = t.grayComponent;
  // The default maps every value to itself.
  if (gc.empty())
    for (int i = 0; i < 256; ++i)
      gc.push_back(static_cast<std::uint8_t>(i));
  put(b, gc);
  // The blob goes last, so the block's size before it is its offset. Offset and size are stored
  // low byte first in bytes 16 to 23, which stay 0 when there is no blob.
  if (!t.miscBlob.empty()) {
    const std::uint32_t at = static_cast<std::uint32_t>(b.size());
    for (int k = 0; k < 4; ++k) {
      b[16 + k] = static_cast<std::uint8_t>(at >> (8 * k));
      b[20 + k] = static_cast<std::uint8_t>(t.miscBlob.size() >> (8 * k));
    }
    put(b, t.miscBlob);
  }
  return b;
}

// A three-axis table built without TaggedTable's options: default positions, inks numbered from 0
// and a single clut tag.
Bytes clut_block(const Clut& c) {
  std::vector<std::uint8_t> pos[4];
  const int counts[4] = {c.counts[0], c.counts[1], c.counts[2], 1};
  for (int a = 0; a < 3; ++a)
    pos[a] = axis({}, counts[a]);
  NodeFill fill = c.fill;
  // Without a fill the table passes its input through; channels past the third stay 0.
  if (!fill)
    fill = [](int r, int g, int b, std::uint8_t* out) {
      out[0] = static_cast<std::uint8_t>(r);
      out[1] = static_cast<std::uint8_t>(g);
      out[2] = static_cast<std::uint8_t>(b);
    };
  Bytes tag = {3,
               static_cast<std::uint8_t>(c.channels),
               0,
               static_cast<std::uint8_t>(counts[0]),
               static_cast<std::uint8_t>(counts[1]),
               static_cast<std::uint8_t>(counts[2])};
  for (int m = 0; m < c.channels; ++m)
    tag.push_back(static_cast<std::uint8_t>(m));
  for (int a = 0; a < 3; ++a)
    put(tag, pos[a]);
  put(tag, lut_bytes(pos, counts, c.channels, fill, nullptr));
  return tagged_block("355000", {{"clut", tag}});
}

// The clut tag here holds nine 16-bit numbers, 18 bytes, with no counts or positions in front. The
// gamma is one byte, whereas tagged_table writes two.
Bytes matrix_block(const int matrix[9], int gamma) {
  Bytes m;
  for (int k = 0; k < 9; ++k)
    put16le(m, matrix[k]);
  return tagged_block("355000", {{"clut", m}, {"gama", {static_cast<std::uint8_t>(gamma)}}});
}

// --- ICC profiles ----------------------------------------------------------

Bytes icc_profile(const IccProfile& p) {
  // The tags are collected first, because the header and directory need their number and sizes.
  // The grid needs at least 2 nodes, as positions are divided by g - 1.
  std::vector<std::pair<std::string, Bytes>> tags;
  const int g = p.grid;
  if (p.hasA2B) {
    Bytes t;
    // The tag type decides the width of what follows: mft2 has 16-bit entries and mft1 has 8-bit
    // ones.
    put(t, p.lut16 ? "mft2" : "mft1");
    put32be(t, 0);
    t.push_back(static_cast<std::uint8_t>(p.inChannels));
    t.push_back(static_cast<std::uint8_t>(p.outChannels));
    t.push_back(static_cast<std::uint8_t>(g));
    t.push_back(0);
    // The identity matrix in 16.16 fixed point: 0x10000 is 1.0 and falls on entries 0, 4 and 8.
    for (int k = 0; k < 9; ++k)
      put32be(t, k % 4 == 0 ? 0x10000 : 0);
    if (p.lut16) {
      // Two entries, 0 and 65535, are enough for a straight 16-bit curve, while the 8-bit type
      // writes out 256. Curves and grid are laid out for three channels whatever inChannels and
      // outChannels say.
      put16be(t, 2);
      put16be(t, 2);
      for (int k = 0; k < 3; ++k) {
        put16be(t, 0);
        put16be(t, 65535);
      }
    } else {
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
          t.push_back(static_cast<std::uint8_t>(i));
    }
    for (int i = 0; i < g; ++i)
      for (int j = 0; j < g; ++j)
        for (int k = 0; k < g; ++k) {
          const double in[3] = {static_cast<double>(i) / (g - 1), static_cast<double>(j) / (g - 1),
                                static_cast<double>(k) / (g - 1)};
          // Starts as a copy of the input, so a profile without a map is an identity.
          double out[3] = {in[0], in[1], in[2]};
          if (p.map) p.map(in, out);
          for (double v : out) {
            // Clamped before scaling, so that a map going out of range cannot wrap around. 0.5
            // becomes 32768 in 16 bits and 128 in 8.
            v = std::min(1.0, std::max(0.0, v));
            if (p.lut16)
              put16be(t, static_cast<int>(std::lround(v * 65535)));
            else
              t.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
          }
        }
    if (p.lut16) {
      for (int k = 0; k < 3; ++k) {
        put16be(t, 0);
        put16be(t, 65535);
      }
    } else {
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
          t.push_back(static_cast<std::uint8_t>(i));
    }
    // The remainder keeps the name at four characters; intent 1 gives A2B1.
    tags.push_back({"A2B" + std::to_string(p.intent % 10), t});
  }
  if (p.hasIptg) {
    Bytes t;
    put(t, "iptg");
    put32be(t, 0);
    for (std::uint16_t v : p.iptg)
      put16be(t, v);
    tags.push_back({"iptg", t});
  }
  if (p.hasGrdi) {
    Bytes t;
    put(t, "grdi");
    put32be(t, 0);
    put16be(t, p.grdiKind);
    put16be(t, p.grdiMax);
    std::vector<std::uint16_t> pos = p.grdiPositions;
    // Default positions are even steps. For a maximum other than 255 they divide 65536 and cap the
    // last one: 17 nodes go up by 4096 and end at 65535.
    if (pos.empty())
      for (int i = 0; i < g; ++i)
        pos.push_back(static_cast<std::uint16_t>(
            p.grdiMax == 255 ? i * 255 / (g - 1) : std::min(65535, i * 65536 / (g - 1))));
    put16be(t, static_cast<int>(pos.size()));
    for (std::uint16_t v : pos)
      put16be(t, v);
    tags.push_back({"grdi", t});
  }

  // The fixed 128-byte ICC header, with the fields not set below left 0. The class and pcs strings
  // must have four characters, padded with blanks where the name is shorter.
  Bytes b(128, 0);
  set32be(b, 8, 0x02100000);
  std::memcpy(&b[12], p.deviceClass.data(), 4);
  std::memcpy(&b[16], "RGB ", 4);
  std::memcpy(&b[20], p.pcs.data(), 4);
  std::memcpy(&b[36], "acsp", 4);
  set32be(b, 64, p.intent);
  // The three numbers are the D50 white point, about 0.9642, 1.0 and 0.8249, in 16.16 fixed point.
  set32be(b, 68, 0x0000F6D6);
  set32be(b, 72, 0x00010000);
  set32be(b, 76, 0x0000D32D);
  put32be(b, static_cast<std::uint32_t>(tags.size()));
  const std::size_t dir = b.size();
  b.resize(dir + 12 * tags.size());
  for (std::size_t k = 0; k < tags.size(); ++k) {
    // Tag data starts on a multiple of 4, so the padding comes before the offset is taken and is
    // not counted in any tag's size. With two tags the directory takes bytes 132 to 155 and the
    // first data starts at 156.
    while (b.size() % 4 != 0)
      b.push_back(0);
    const std::size_t at = b.size();
    std::memcpy(&b[dir + 12 * k], tags[k].first.data(), 4);
    set32be(b, dir + 12 * k + 4, static_cast<std::uint32_t>(at));
    set32be(b, dir + 12 * k + 8, static_cast<std::uint32_t>(tags[k].second.size()));
    put(b, tags[k].second);
  }
  // The total size is known only now and goes into the header's first field.
  set32be(b, 0, static_cast<std::uint32_t>(b.size()));
  return b;
}

// --- option lists ----------------------------------------------------------

void OptionList::add(int key, const void* value) {
  // Keeps the pointer and not the value, so the caller's object must live as long as the list is
  // in use.
  pairs_.push_back({key, value});
}

void OptionList::add_int(int key, std::int32_t value) {
  // Each number gets its own allocation, so its address stays valid when the vector grows.
  ints_.push_back(std::make_unique<std::int32_t>(value));
  add(key, ints_.back().get());
}

void OptionList::add_byte(int key, std::uint8_t value) {
  bytes_.push_back(std::make_unique<std::uint8_t>(value));
  add(key, bytes_.back().get());
}

// Lays the list out as the number of pairs, then key and address in turn, then a closing 0; two
// options make six words. The array is rebuilt on each call, so an earlier result must not be used
// after the next one.
const KorvWord* OptionList::words() {
  words_.clear();
  words_.push_back(static_cast<KorvWord>(pairs_.size()));
  for (const auto& p : pairs_) {
    words_.push_back(p.first);
    words_.push_back(reinterpret_cast<KorvWord>(p.second));
  }
  words_.push_back(0);
  return words_.data();
}

// --- contexts --------------------------------------------------------------

KorvRenderParams render_params(int layout, int colorMode, int x, int y, int dotMode, int method) {
  // Zeroed first, so fields that are not set here are 0 and not left over from the stack.
  KorvRenderParams r{};
  r.method = method;
  r.inputLayout = layout;
  r.colorMode = colorMode;
  r.xDpi = x;
  r.yDpi = y;
  r.dotMode = dotMode;
  r.maxWidth = 1024;
  return r;
}

ColorMatchOptions match_options(int mode, int media) {
  ColorMatchOptions o{};
  o.modeCode = mode;
  o.media = media;
  return o;
}

// Answers the library's requests one by one: each load writes the next wanted id into id, and -1
// means that nothing more is wanted. Returns 0 at that point, 1 when the map has no such block,
// the library's own code when a load fails, and -1 when it still asks after 64 loads.
int feed(ColorMatchContext* ctx, int id, const std::map<int, Bytes>& blocks,
         std::vector<int>* ids) {
  for (int guard = 0; id != -1 && guard < 64; ++guard) {
    // Noted before the lookup, so a block that is absent from the map is the last id in the list.
    if (ids != nullptr) ids->push_back(id);
    auto it = blocks.find(id);
    if (it == blocks.end()) return 1;
    const int r = cmm_load_resource(ctx, it->second.data(), it->second.size(), &id);
    if (r != 0) return r;
  }
  return id == -1 ? 0 : -1;
}

Context::Context(const ColorMatchOptions& o, const KorvRenderParams& r) {
  // The result is kept in created for the test to check, and firstId is the id to start feed with.
  created = cmm_create_context(&o, &r, nullptr, &firstId, &ctx);
}

Context::~Context() {
  cmm_destroy_context(ctx);
}

}  // namespace colour_test
