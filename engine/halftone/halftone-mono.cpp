// One-ink error-diffusion kernels: one byte a pixel in, 2-bit (three or two
// dot sizes) or 1-bit (one size) codes out.
//
// The large dot is set by the threshold screen; the other sizes by error
// diffusion on one or two channels (A: all dots, T1; B: medium and large,
// T2) whose decision threshold is perturbed by a noise value from the same
// matrix cell.

#include "engine/halftone/halftone-kernel.h"

namespace {

enum class Sizes { kThree, kTwo, kOne };

// Set: the filter set of the diffused channels; Pair: the member that takes
// two input bytes per pixel when the input step is -1; Bands: the binary
// band table of the one-size members.
template <Sizes K, int Set, bool Pair = false, const HtBandTable* Bands = nullptr>
int mono_kernel(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, int bitPos,
                std::uint32_t count, std::uint32_t x0, std::uint32_t y) {
  constexpr int kBits = K == Sizes::kOne ? 1 : 2;
  constexpr bool kTwoChannels = K == Sizes::kThree;

  std::int32_t* lineA = ht_error_line(h, 0);
  std::int32_t* lineB = kTwoChannels ? ht_error_line(h, 1) : nullptr;
  const ht::Previous prev = ht::begin_call(h, count, x0, y);
  const std::uint32_t width = static_cast<std::uint32_t>(h->render.maxWidth);
  std::int32_t carryA = ht::open_line(prev, y, x0, width, lineA);
  std::int32_t carryB = kTwoChannels ? ht::open_line(prev, y, x0, width, lineB) : 0;

  ht::Packer<kBits> pack(bitPos);
  std::uint32_t acc = pack.first(out, bitPos);
  ht::MatrixRow m(h, x0, y);

  std::int32_t step = h->render.inputStep;
  // In dot mode 18 the dispatcher hands over two positions per pixel; each
  // input byte still serves step + 1 whole pixels, so the host's row is read
  // once and not twice.
  if (K == Sizes::kOne && h->render.dotMode == 18) step = 2 * (step > 0 ? step : 0) + 1;
  const bool pair = Pair && step == -1;
  ht::Repeat repeat{step};

  const HtChannelEntry* t1 = ht_mono_t1(h);
  const HtChannelEntry* t2 = ht_mono_t2(h);
  const HtSizeThresholds* t4 = h->monoT4;

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t x = x0 + i;
    const std::uint32_t t = m.mirrored();
    const std::int32_t n = 256 * noise_table[t & 0xFE];

    std::uint32_t v;
    if (pair) {
      // The last pixel of a call takes its first byte alone: for a row of
      // odd width the second byte would lie past the row.
      const std::uint32_t second = i + 1 < count ? in[1] : in[0];
      v = (in[0] + second + 1) >> 1;
      in += 2;
    } else {
      v = *in;
      if (repeat.advance()) ++in;
    }

    std::uint32_t code;
    if constexpr (K == Sizes::kThree) {
      const HtChannelEntry a = t1[v], b = t2[v];
      const bool large = t < t4[v].lo;
      const bool medium = !large && !(b.val & kHtNoSmallest) && carryB + b.thr > n;
      const bool small = !large && !medium && !(a.val & kHtNoSmallest) && carryA + a.thr > n;
      const bool dotB = large || medium, dotA = dotB || small;
      const std::int32_t eB =
          carryB + static_cast<std::int32_t>(b.val & 0xFFFF) - (dotB ? 65535 : 0);
      carryB = ht_diffuse<Set>(lineB + x, eB, ht_row_for<Set>(dotB, b.val));
      const std::int32_t eA =
          carryA + static_cast<std::int32_t>(a.val & 0xFFFF) - (dotA ? 65535 : 0);
      carryA = ht_diffuse<Set>(lineA + x, eA, ht_row_for<Set>(dotA, a.val));
      code = large ? ht::kLarge : medium ? ht::kMedium : small ? ht::kSmall : ht::kNone;
    } else if constexpr (K == Sizes::kTwo) {
      const HtChannelEntry a = t1[v];
      const bool large = t < t4[v].lo;
      const bool smaller = !large && !(a.val & kHtNoSmallest) && carryA + a.thr > n;
      const bool dot = large || smaller;
      const std::int32_t eA =
          carryA + static_cast<std::int32_t>(a.val & 0xFFFF) - (dot ? 65535 : 0);
      carryA = ht_diffuse<Set>(lineA + x, eA, ht_row_for<Set>(dot, a.val));
      code = large ? ht::kLarge : smaller ? ht::kMedium : ht::kNone;
    } else {
      const HtChannelEntry a = t1[v];
      const bool dot = carryA + a.thr >= n;
      const std::int32_t eA = carryA + static_cast<std::int32_t>(a.val) - (dot ? 65535 : 0);
      const int slot = ht_binary_slot(a.val);
      carryA = ht_diffuse<kHtBinary>(lineA + x, eA, dot ? Bands->dot[slot] : Bands->noDot[slot]);
      code = dot ? ht::kLarge : ht::kNone;
    }

    acc |= pack.mask & ht::kCodeBits[code];
    if (pack.advance()) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc = 0;
    }
    m.next();
  }
  if (pack.partial()) *out = static_cast<std::uint8_t>(acc);
  return 0;
}

}  // namespace

#define HT_MONO(name, ...)                                                                    \
  int name(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long, int bitPos, \
           std::uint32_t count, std::uint32_t x0, std::uint32_t, std::uint32_t y, int,        \
           const void*) {                                                                     \
    return mono_kernel<__VA_ARGS__>(h, in, out, bitPos, count, x0, y);                        \
  }

HT_MONO(ht_ed_mono_smb_1x1, Sizes::kThree, kHt1x1)
HT_MONO(ht_ed_mono_smb_1x2, Sizes::kThree, kHt1x2, true)
HT_MONO(ht_ed_mono_smb_2x1, Sizes::kThree, kHt2x1)
HT_MONO(ht_ed_mono_smb_4x1, Sizes::kThree, kHt4x1)
HT_MONO(ht_ed_mono_sb_2x1, Sizes::kTwo, kHt2x1)
HT_MONO(ht_ed_mono_sb_4x1, Sizes::kTwo, kHt4x1)
HT_MONO(ht_ed_mono_bin, Sizes::kOne, kHtBinary, false, &kHtBinaryBandsNarrow)
HT_MONO(ht_ed_mono_bin_2x1, Sizes::kOne, kHtBinary, false, &kHtBinaryBandsWide)
#undef HT_MONO
