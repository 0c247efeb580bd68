// A plain model of the line kernels.

#include "engine/halftone/tests/ht-reference.h"

#include <cstdlib>

#include "engine/halftone/halftone-filters.h"

namespace htref {

namespace {

// Models the line kernels in plain steps, with a table that pairs each kernel with the traits
// steering its model. The entry point sends a member to the mono or the colour path by its kind.
// Both paths walk the pixels from left to right, turn matrix cells into screen and noise values,
// choose a code per plane and pack it, while diffused planes pass their error on through channels.
// The last line, the last end and the error lines stay in the handle between calls, so a result
// depends on the calls before it.
const Member kMembers[] = {
    {"mono_smb_1x1", ht_ed_mono_smb_1x1, Kind::kMonoThree, kHt1x1, false, false, 2},
    {"mono_smb_1x2", ht_ed_mono_smb_1x2, Kind::kMonoThree, kHt1x2, true, false, 2},
    {"mono_smb_2x1", ht_ed_mono_smb_2x1, Kind::kMonoThree, kHt2x1, false, false, 2},
    {"mono_smb_4x1", ht_ed_mono_smb_4x1, Kind::kMonoThree, kHt4x1, false, false, 2},
    {"mono_sb_2x1", ht_ed_mono_sb_2x1, Kind::kMonoTwo, kHt2x1, false, false, 2},
    {"mono_sb_4x1", ht_ed_mono_sb_4x1, Kind::kMonoTwo, kHt4x1, false, false, 2},
    {"mono_bin", ht_ed_mono_bin, Kind::kMonoOne, kHtBinary, false, true, 1},
    {"mono_bin_2x1", ht_ed_mono_bin_2x1, Kind::kMonoOne, kHtBinary, false, false, 1},
    {"color_smb_1x1", ht_ed_color_smb_1x1, Kind::kColorThree, kHt1x1, false, false, 2},
    {"color_smb_1x2", ht_ed_color_smb_1x2, Kind::kColorThree, kHt1x2, true, false, 2},
    {"color_smb_2x1", ht_ed_color_smb_2x1, Kind::kColorThree, kHt2x1, false, false, 2},
    {"color_smb_4x1", ht_ed_color_smb_4x1, Kind::kColorThree, kHt4x1, false, false, 2},
    {"color_sb_2x1", ht_ed_color_sb_2x1, Kind::kColorTwo, kHt2x1, false, false, 2},
    {"color_sb_4x1", ht_ed_color_sb_4x1, Kind::kColorTwo, kHt4x1, false, false, 2},
    {"color_bin", ht_ed_color_bin, Kind::kColorBin, kHt1x1, false, false, 1},
    {"color_bin2", ht_ed_color_bin2, Kind::kColorBin2, kHt1x1, false, false, 2},
    {"color_bin2_1x2", ht_ed_color_bin2_1x2, Kind::kColorBin2, kHt1x1, true, true, 2},
    {"dither_color", ht_dither_color, Kind::kDither, kHt1x1, false, false, 2},
};

// The row of a channel, found by walking the band limits.
const HtFilter& row_of(int set, bool dot, std::uint32_t val) {
  // A set holds its dot rows first, then its no-dot rows, then one extra row for entries flagged
  // kHtNoSmallest, used with or without a dot.
  const HtFilterSet& s = kHtSets[set];
  if (val & kHtNoSmallest) return s.row[s.dotRows + s.noDotRows];
  const std::int32_t amount = static_cast<std::int32_t>(val & 0xFFFF);
  const int first = dot ? 0 : s.dotRows;
  const int rows = dot ? s.dotRows : s.noDotRows;
  // The last row of a group takes whatever exceeds the other limits. With dotRows 3 and noDotRows
  // 2, a pixel without a dot tests only limit[3], then falls to row 4.
  for (int r = 0; r < rows - 1; ++r)
    if (amount <= s.limit[first + r]) return s.row[first + r];
  return s.row[first + rows - 1];
}

// Limits are inclusive, and rows 0 to 2 serve dots. A narrow dot of amount 1000 is above 256 but
// not above 2560, so it takes row 1.
const HtFilter& binary_row(bool narrow, bool dot, std::int32_t val) {
  const std::int32_t n = narrow ? 1280 : 3072, d1 = narrow ? 256 : 768, d2 = narrow ? 2560 : 6144;
  const HtFilterSet& b = kHtSets[kHtBinary];
  if (!dot) return b.row[val <= n ? 3 : 4];
  return b.row[val <= d1 ? 0 : val <= d2 ? 1 : 2];
}

// Packs codes from the high bits down. A code must fit in `bits`, and `bits` must divide 8 for the
// full-byte test to hit.
struct Output {
  std::uint8_t* p;
  int bits;
  int pos;  // code position within the current byte
  unsigned acc;

  Output(std::uint8_t* out, int bits, int bitPos) : p(out), bits(bits), pos(bitPos) {
    // Codes already in the first byte survive: two-bit codes starting at position 3 give used = 6
    // and the mask 0xFC. At position 0 the old byte is ignored.
    const int used = bits * bitPos;
    acc = used ? out[0] & (0xFF00u >> used) & 0xFF : 0;
  }
  void put(unsigned code) {
    const int shift = 8 - bits * (pos + 1);
    acc |= code << shift;
    if (++pos * bits == 8) {
      *p++ = static_cast<std::uint8_t>(acc);
      acc = 0;
      pos = 0;
    }
  }
  void end() {
    // A partial byte gets zeros in its unused low bits. On a byte boundary nothing is written, so
    // the next byte stays untouched.
    if (pos) *p = static_cast<std::uint8_t>(acc);
  }
};

// Error channel: its line and carry.
struct Chan {
  // Indexed by absolute column; it needs an entry past the last pixel, since pass() reads x + 1.
  std::int32_t* line;
  std::int32_t carry;
};

void open(HtHandle* h, Chan& c, std::int32_t* line, std::uint32_t lastY, std::uint32_t lastEnd,
          std::uint32_t y, std::uint32_t x0, std::uint32_t width) {
  c.line = line;
  ht_clear_error_lines(lastY, y, lastEnd, x0, width, line);
  // Clearing must come before this read. The error waiting at x0 moves into the carry, and its
  // cell is zeroed so it cannot count twice.
  c.carry = line[x0];
  line[x0] = 0;
  (void)h;
}

void step(Chan& c, std::uint32_t x, const HtFilter& f, std::int32_t e) {
  c.carry = ht_diffuse_ref(f, c.line + x, e);
}

// Handles a pixel whose plane has level 0: the incoming carry is dropped, and the error stored for
// the next pixel becomes the new carry.
void pass(Chan& c, std::uint32_t x) {
  c.carry = c.line[x + 1];
  c.line[x + 1] = 0;
}

std::int32_t amount(std::uint32_t val) {
  return static_cast<std::int32_t>(val & 0xFFFF);
}

// Three-size decision of one diffused plane; returns the code.
unsigned three(int set, const HtLevelEntry& e, std::uint32_t s, std::int32_t n, std::uint32_t x,
               Chan& A, Chan& B) {
  // The screen test can force the largest code; otherwise B is asked before A. A flagged entry
  // never wins by its carry, but the screen can still set its dot. Codes 2 and 3 count as dots in
  // both channels, code 1 only in A.
  unsigned code = 0;
  bool dotA = false, dotB = false;
  if (s < e.t4.lo) {
    code = 3, dotA = dotB = true;
  } else if (B.carry + e.t2.thr > n && !(e.t2.val & kHtNoSmallest)) {
    code = 2, dotA = dotB = true;
  } else if (A.carry + e.t1.thr > n && !(e.t1.val & kHtNoSmallest)) {
    code = 1, dotA = true;
  }
  // Steps follow the decision because they replace the carries it reads. With amount 40000 and
  // carry 3000, a dot leaves 43000 - 65535 = -22535 to spread, and no dot leaves 43000.
  step(B, x, row_of(set, dotB, e.t2.val), B.carry + amount(e.t2.val) - (dotB ? 65535 : 0));
  step(A, x, row_of(set, dotA, e.t1.val), A.carry + amount(e.t1.val) - (dotA ? 65535 : 0));
  return code;
}

unsigned two(int set, const HtLevelEntry& e, std::uint32_t s, std::int32_t n, std::uint32_t x,
             Chan& A) {
  unsigned code = 0;
  // There is a single channel, so code 1 is never produced: a dot is 3 by the screen or 2 by the
  // carry.
  if (s < e.t4.lo)
    code = 3;
  else if (A.carry + e.t1.thr > n && !(e.t1.val & kHtNoSmallest))
    code = 2;
  step(A, x, row_of(set, code != 0, e.t1.val), A.carry + amount(e.t1.val) - (code ? 65535 : 0));
  return code;
}

bool one(bool narrow, const HtChannelEntry& e, std::int32_t n, std::uint32_t j, Chan& A) {
  // Equality sets a dot here, unlike in three() and two().
  const bool dot = A.carry + e.thr >= n;
  const std::int32_t val = static_cast<std::int32_t>(e.val);
  step(A, j, binary_row(narrow, dot, val), A.carry + val - (dot ? 65535 : 0));
  return dot;
}

int run_mono(const Member& m, HtHandle* h, const std::uint8_t* in, std::uint8_t* out, int bitPos,
             std::uint32_t count, std::uint32_t x0, std::uint32_t y) {
  // Both values must be read before they are overwritten, as opening the channels needs to know
  // where the previous call ended.
  const std::uint32_t lastY = static_cast<std::uint32_t>(h->lastLine);
  const std::uint32_t lastEnd = static_cast<std::uint32_t>(h->lastEnd);
  h->lastLine = static_cast<std::int32_t>(y);
  h->lastEnd = static_cast<std::int32_t>(x0 + count);
  const std::uint32_t width = static_cast<std::uint32_t>(h->render.maxWidth);
  Chan A{}, B{};
  open(h, A, ht_error_line(h, 0), lastY, lastEnd, y, x0, width);
  if (m.kind == Kind::kMonoThree) open(h, B, ht_error_line(h, 1), lastY, lastEnd, y, x0, width);

  Output o(out, m.bits, bitPos);
  const std::uint32_t W = h->matrixWidth;
  const std::uint32_t* row = ht_matrix(h) + (y % h->matrixHeight) * W;
  std::int32_t step = h->render.inputStep;
  // A step of s repeats each input s + 1 times. In this mode 0 becomes 1, giving two pixels per
  // input, and 2 becomes 5, giving six; -1 is treated as 0.
  if (m.kind == Kind::kMonoOne && h->render.dotMode == 18) step = 2 * std::max(step, 0) + 1;
  const bool pair = m.pair && step == -1;
  std::int32_t repeat = 0;
  const HtChannelEntry* t1 = ht_mono_t1(h);
  const HtChannelEntry* t2 = ht_mono_t2(h);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t x = x0 + i;
    // Cells are read from right to left: with W = 5, columns 6 and 7 take cells 3 and 2.
    const std::uint32_t t = row[W - 1 - x % W];
    const std::int32_t n = 256 * noise_table[t & 0xFE];
    std::uint32_t v;
    if (pair) {
      // The mean rounds up, so 10 and 11 give 11.
      v = (in[0] + in[1] + 1) >> 1;
      in += 2;
    } else {
      v = *in;
      // With step -1 or 0 this holds at once, and each pixel consumes one input.
      if (++repeat > step) {
        ++in;
        repeat = 0;
      }
    }
    HtLevelEntry e{};
    e.t1 = t1[v];
    e.t2 = t2[v];
    e.t4 = h->monoT4[v];
    unsigned code;
    if (m.kind == Kind::kMonoThree)
      code = three(m.set, e, t, n, x, A, B);
    else if (m.kind == Kind::kMonoTwo)
      code = two(m.set, e, t, n, x, A);
    else
      code = one(m.narrow, e.t1, n, x, A) ? 1 : 0;
    o.put(code);
  }
  o.end();
  return 0;
}

struct Prev {
  // Nodes index a table and so are not negative; -100 keeps the first triple of a call from being
  // smoothed.
  int r = -100, g = -100, b = -100;
  std::uint32_t a = 0;
};

// Node-dithers one triple with cell value ti and smooths it against `prev`,
// which then becomes this triple.
std::uint32_t fetch(const HtHandle* h, const std::uint8_t* px, std::uint32_t ti, bool up,
                    Prev& prev) {
  const HtNodeMapEntry* map = ht_node_map(h);
  int n[3];
  // The cell picks between two neighbouring nodes: with node 12 and weight 100, ti = 98 gives 12
  // and ti = 100 gives 13.
  for (int c = 0; c < 3; ++c)
    n[c] = map[px[c]].node + (static_cast<int>(ti) >= map[px[c]].weight ? 1 : 0);
  std::uint32_t a = ht_color_lut(h)[n[0] * 1024 + n[1] * 32 + n[2]];
  // Smoothing needs all three nodes within one of the previous ones, so a larger jump keeps its
  // table value.
  if (std::abs(n[0] - prev.r) <= 1 && std::abs(n[1] - prev.g) <= 1 &&
      std::abs(n[2] - prev.b) <= 1) {
    std::uint32_t s = 0;
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t x = (a >> (8 * k)) & 0xFF, p = (prev.a >> (8 * k)) & 0xFF;
      // Bytes are averaged one by one, so no carry reaches the next plane. `up` decides how an odd
      // sum rounds: 4 and 5 give 5 with it, 4 without.
      s |= ((x + p + (up ? 1 : 0)) >> 1) << (8 * k);
    }
    a = s;
  }
  // The smoothed value is kept, so earlier triples go on influencing later ones.
  prev = {n[0], n[1], n[2], a};
  return a;
}

unsigned byte_of(std::uint32_t a, int k) {
  return (a >> (8 * k)) & 0xFF;
}

int run_color(const Member& m, HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
              unsigned long stride, int bitPos, std::uint32_t count, std::uint32_t x0,
              std::uint32_t y) {
  const std::uint32_t lastY = static_cast<std::uint32_t>(h->lastLine);
  const std::uint32_t lastEnd = static_cast<std::uint32_t>(h->lastEnd);
  h->lastLine = static_cast<std::int32_t>(y);
  h->lastEnd = static_cast<std::int32_t>(x0 + count);
  const std::uint32_t width = static_cast<std::uint32_t>(h->render.maxWidth);
  const bool dither = m.kind == Kind::kDither;
  const bool bin2 = m.kind == Kind::kColorBin2;
  Chan ch[6] = {};
  // Dithering uses no error lines, though it still records the line and the end above.
  if (!dither) {
    for (int i = 0; i < 4; ++i)
      open(h, ch[i], ht_error_line(h, i), lastY, lastEnd, y, x0, width);
    if (bin2) {
      // Plane 3 diffuses at twice the horizontal resolution here, so its columns all double: x0 =
      // 10 and count = 5 cover columns 20 to 29.
      open(h, ch[4], ht_error_line(h, 4), lastY, 2 * lastEnd, y, 2 * x0, 2 * width);
    } else {
      open(h, ch[4], ht_error_line(h, 4), lastY, lastEnd, y, x0, width);
      // kColorTwo never steps channel 5, yet opening it can still change that error line.
      open(h, ch[5], ht_error_line(h, 5), lastY, lastEnd, y, x0, width);
    }
  }
  Output o[4] = {{out, m.bits, bitPos},
                 {out + stride, m.bits, bitPos},
                 {out + 2 * stride, m.bits, bitPos},
                 {out + 3 * stride, m.bits, bitPos}};
  const std::uint32_t W = h->matrixWidth, MAX = h->matrixMax;
  const std::uint32_t* row = ht_matrix(h) + (y % h->matrixHeight) * W;
  const bool pair = m.pair && h->render.inputStep == -1;
  std::int32_t repeat = 0;
  Prev prev;
  const HtSlotTables* s = h->workSlots;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t x = x0 + i;
    // Two cells of the same row, one mirrored and one direct, give the planes different screens.
    const std::uint32_t t1 = row[W - 1 - x % W], t2 = row[x % W];
    const std::uint32_t ti = t1 & 0xFE;
    const std::int32_t n = 256 * noise_table[ti];
    const bool up = t1 % 2 == 0;
    std::uint32_t a, first = 0, second = 0;
    if (pair) {
      first = fetch(h, in, ti, up, prev);
      second = fetch(h, in + 3, ti, up, prev);
      a = 0;
      // This mean rounds down, unlike the mono pair. The second triple has already been smoothed
      // against the first.
      for (int k = 0; k < 4; ++k)
        a |= ((byte_of(first, k) + byte_of(second, k)) >> 1) << (8 * k);
      in += 6;
    } else {
      a = fetch(h, in, dither ? t1 & 0xFE : ti, up, prev);
      first = second = a;
      // A repeated triple is still fetched for each pixel, because the cell may select other
      // nodes.
      if (++repeat > h->render.inputStep) {
        in += 3;
        repeat = 0;
      }
    }
    unsigned code[4] = {};
    if (dither) {
      for (int k = 0; k < 4; ++k) {
        const HtLevelEntry& e = s[(k + 1) % 4].level[byte_of(a, k)];
        // Only plane 1 uses the cell directly. A cell of MAX + 1 wraps to the largest unsigned
        // value, which is below no threshold, so it gives no dot.
        const std::uint32_t sv = k == 1 ? t1 : MAX - t1;
        // The tests are nested: with t5 = 500, hi = 300 and lo = 100, a screen value of 200 gives
        // 2 and 400 gives 1.
        if (sv < e.t5 && sv < e.t4.hi && sv < e.t4.lo)
          code[k] = 3;
        else if (sv < e.t5 && sv < e.t4.hi)
          code[k] = 2;
        else if (sv < e.t5)
          code[k] = 1;
      }
    } else {
      // Planes 1 and 0, then 3, then the screened plane 2.
      const unsigned a1 = byte_of(a, 1), a0 = byte_of(a, 0), a3 = byte_of(a, 3), a2 = byte_of(a, 2);
      if (a1)
        code[1] = three(m.set, s[2].level[a1], t1, n, x, ch[2], ch[3]);
      else
        pass(ch[3], x), pass(ch[2], x);
      // Plane 0 gets the inverted screen and the negated noise, opposite to plane 1.
      if (a0)
        code[0] = three(m.set, s[1].level[a0], MAX - t1, -n, x, ch[0], ch[1]);
      else
        pass(ch[1], x), pass(ch[0], x);
      if (m.kind == Kind::kColorThree || m.kind == Kind::kColorBin) {
        if (a3)
          code[3] = three(m.set, s[0].level[a3], MAX - t2, n, x, ch[4], ch[5]);
        else
          pass(ch[5], x), pass(ch[4], x);
      } else if (m.kind == Kind::kColorTwo) {
        if (a3)
          code[3] = two(m.set, s[0].level[a3], MAX - t2, n, x, ch[4]);
        else
          pass(ch[4], x);
      } else {
        // Level 0 is not skipped here: both half pixels always go through the diffusion, the left
        // one into the high bit.
        const unsigned left = pair ? byte_of(first, 3) : a3, right = pair ? byte_of(second, 3) : a3;
        const bool l = one(m.narrow, s[0].level[left].t1, n, 2 * x, ch[4]);
        const bool r = one(m.narrow, s[0].level[right].t1, n, 2 * x + 1, ch[4]);
        code[3] = (l ? 2u : 0u) | (r ? 1u : 0u);
      }
      if (a2) {
        // No error is kept for this plane. The first threshold above t2 decides, from the largest
        // size down.
        const HtLevelEntry& e = s[3].level[a2];
        code[2] = t2 < e.t4.lo ? 3 : t2 < e.t4.hi ? 2 : t2 < e.t3 ? 1 : 0;
      }
    }
    // Any dot becomes 1 for kColorBin; a code of 2 or 3 would spill out of its one-bit field.
    for (int k = 0; k < 4; ++k)
      o[k].put(m.kind == Kind::kColorBin ? code[k] != 0 : code[k]);
  }
  for (Output& p : o)
    p.end();
  return 0;
}

}  // namespace

const Member* members(int* n) {
  *n = static_cast<int>(sizeof(kMembers) / sizeof(kMembers[0]));
  return kMembers;
}

int run(const Member& m, HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
        unsigned long planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
        std::uint32_t y) {
  // Mono members write a single plane, so planeStride is not passed on.
  switch (m.kind) {
    case Kind::kMonoThree:
    case Kind::kMonoTwo:
    case Kind::kMonoOne:
      return run_mono(m, h, in, out, bitPos, count, x0, y);
    default:
      return run_color(m, h, in, out, planeStride, bitPos, count, x0, y);
  }
}

}  // namespace htref
