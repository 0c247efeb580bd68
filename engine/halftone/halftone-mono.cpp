// One-ink error-diffusion kernels: one byte a pixel in, 2-bit (three or two
// dot sizes) or 1-bit (one size) codes out.
//
// The large dot is set by the threshold screen; the other sizes by error
// diffusion on one or two channels (A: all dots, T1; B: medium and large,
// T2) whose decision threshold is perturbed by a noise value from the same
// matrix cell.

#include "engine/halftone/halftone-passes.h"

namespace {

enum class Sizes { kThree, kTwo, kOne };

// C: how the channels choose their rows (HtChoice); Pair: the member that
// takes two input bytes per pixel when the input step is -1.
template <Sizes K, int C, bool Pair = false>
int mono_kernel(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, int bitPos,
                std::uint32_t count, std::uint32_t x0, std::uint32_t y) {
  constexpr bool kTwoChannels = K == Sizes::kThree;

  std::int32_t* lineA = ht_error_line(h, 0);
  std::int32_t* lineB = kTwoChannels ? ht_error_line(h, 1) : nullptr;
  const ht::Previous prev = ht::begin_call(h, count, x0, y);
  const std::uint32_t width = static_cast<std::uint32_t>(h->render.maxWidth);
  std::int32_t carryA = ht::open_line(prev, y, x0, width, lineA);
  std::int32_t carryB = kTwoChannels ? ht::open_line(prev, y, x0, width, lineB) : 0;

  // The line's tables, by input byte.
  const HtChannelEntry* t1 = ht_mono_t1(h);
  const HtChannelEntry* t2 = ht_mono_t2(h);
  ht::Plan plan[K == Sizes::kOne ? 1 : 256];
  ht::BinaryPlan binary[K == Sizes::kOne ? 256 : 1];
  for (int v = 0; v < 256; ++v) {
    if constexpr (K == Sizes::kOne)
      ht::plan_binary<C>(&binary[v], t1[v]);
    else
      ht::plan_level<C>(&plan[v], t1[v], t2[v], h->monoT4[v].lo);
  }

  ht::Packer<K == Sizes::kOne ? 1 : 2> pack(out, bitPos);
  ht::MatrixRow m(h, x0, y);

  std::int32_t step = h->render.inputStep;
  // In dot mode 18 the dispatcher hands over two positions per pixel; each
  // input byte still serves step + 1 whole pixels, so the host's row is read
  // once and not twice.
  if (K == Sizes::kOne && h->render.dotMode == 18) step = 2 * (step > 0 ? step : 0) + 1;
  const bool pair = Pair && step == -1;
  ht::Repeat repeat{step};
  lineA += x0;
  if (kTwoChannels) lineB += x0;

  // The line is taken in chunks: first the matrix cell, noise and input
  // level of every pixel, then the decisions, then the packing.
  constexpr std::uint32_t kChunk = 256;
  std::uint32_t cell[kChunk];
  std::int32_t noise[kChunk];
  // Levels one a word, as the passes read them (ht::kLevelStride).
  std::uint32_t level[kChunk];
  std::uint8_t codes[kChunk];
  const auto* levels = reinterpret_cast<const std::uint8_t*>(level);
  for (std::uint32_t c0 = 0; c0 < count; c0 += kChunk) {
    const std::uint32_t len = count - c0 < kChunk ? count - c0 : kChunk;
    for (std::uint32_t i = 0; i < len; ++i) {
      const std::uint32_t t = m.mirrored();
      m.next();
      cell[i] = t;
      noise[i] = 256 * noise_table[t & 0xFE];
      if (pair) {
        // Two bytes a pixel, the last pixel's too: the caller hands a row
        // whose odd end repeats its last byte.
        level[i] = (in[0] + in[1] + 1) >> 1;
        in += 2;
      } else {
        level[i] = *in;
        if (repeat.advance()) ++in;
      }
    }
    if constexpr (K == Sizes::kThree) {
      std::int32_t carries[2] = {carryA, carryB};
      ht::three_size_pass<C>(plan, levels, cell, noise, len, lineA, lineB, carries, codes);
      carryA = carries[0];
      carryB = carries[1];
    } else if constexpr (K == Sizes::kTwo) {
      ht::two_size_pass<C>(plan, levels, cell, noise, len, lineA, &carryA, codes);
    } else {
      ht::binary_pass<C>(binary, levels, noise, len, lineA, &carryA, codes);
    }
    pack.put_run(codes, len);
    lineA += len;
    if (kTwoChannels) lineB += len;
  }
  pack.finish();
  return 0;
}

}  // namespace

#define HT_MONO(name, ...)                                                                    \
  int name(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long, int bitPos, \
           std::uint32_t count, std::uint32_t x0, std::uint32_t, std::uint32_t y, int,        \
           const void*) {                                                                     \
    return mono_kernel<__VA_ARGS__>(h, in, out, bitPos, count, x0, y);                        \
  }

HT_MONO(ht_ed_mono_smb_1x1, Sizes::kThree, kHtChoose1x1)
HT_MONO(ht_ed_mono_smb_1x2, Sizes::kThree, kHtChoose1x2, true)
HT_MONO(ht_ed_mono_smb_2x1, Sizes::kThree, kHtChoose2x1)
HT_MONO(ht_ed_mono_smb_4x1, Sizes::kThree, kHtChoose4x1)
HT_MONO(ht_ed_mono_sb_2x1, Sizes::kTwo, kHtChoose2x1)
HT_MONO(ht_ed_mono_sb_4x1, Sizes::kTwo, kHtChoose4x1)
HT_MONO(ht_ed_mono_bin, Sizes::kOne, kHtChooseBinaryNarrow)
HT_MONO(ht_ed_mono_bin_2x1, Sizes::kOne, kHtChooseBinaryWide)
#undef HT_MONO
