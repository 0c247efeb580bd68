// Image adjustment: tone curves from brightness, contrast, balance and a
// target gamma, smoothed, optionally remapped by user tone tables, and the
// vividness stretch.
//
// The tone arithmetic runs in 64-bit intermediates: the contrast cubics are
// evaluated on the brightness curve's output while their branch follows the
// level, and legal settings (brightness +50 with contrast +50) push the
// products past 32 bits. The truncating divisions are kept as they are.

#include "engine/colour/enh.h"

#include <cstring>

#include "engine/colour/cmm-private.h"

// Declared extern in the header, so this constant keeps external linkage.
constexpr std::int32_t LogTable[97] = {
    3466,  5493,  8047,  9730,  11989, 12825, 14166, 14722, 15677, 16836, 17170, 18055, 18568,
    18806, 19251, 19851, 20388, 20554, 21023, 21313, 21452, 21847, 22094, 22443, 22874, 23076,
    23174, 23364, 23457, 23637, 24221, 24376, 24600, 24672, 25020, 25086, 25281, 25469, 25590,
    25766, 25937, 25992, 26261, 26313, 26416, 26467, 26759, 27036, 27125, 27169, 27255, 27382,
    27424, 27627, 27745, 27861, 27974, 28011, 28120, 28192, 28227, 28401, 28634, 28699, 28731,
    28795, 29011, 29100, 29247, 29275, 29332, 29417, 29527, 29608, 29688, 29740, 29818, 29920,
    29970, 30069, 30189, 30213, 30331, 30354, 30422, 30468, 30535, 30623, 30667, 30689, 30732,
    30859, 30941, 30982, 31063, 31103, 31162,
};

namespace {

constexpr int kDefaultTargetGamma = 150;
constexpr int kMinTargetGamma = 100;
constexpr int kMaxTargetGamma = 300;
constexpr int kSettingLimit = 50;
constexpr int kMaxSharpness = 3;
constexpr std::uint32_t kMaxTablePixels = 65536;

struct Layout {
  int offsets[3];
  int stride;
};

bool layout_of(int layout, Layout* out) {
  switch (layout) {
    case 1:
      *out = {{0, 1, 2}, 3};
      return true;
    case 2:
      *out = {{2, 1, 0}, 3};
      return true;
    case 3:
      *out = {{1, 2, 3}, 4};
      return true;
    case 7:
      *out = {{0, 1, 2}, 4};
      return true;
    default:
      return false;
  }
}

constexpr std::int32_t kPrimes[97] = {
    2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,
    61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139,
    149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233,
    239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337,
    347, 349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439,
    443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509,
};

// n divided by the primes 2 to 23 as long as one divides it, each division
// adding the prime's entry; a rest of at least 29 is a prime whose entry is
// added (its index counts the odd numbers from 29 that no odd prime up to
// 23 divides, which below 841 are exactly the primes). A rest above 509 has
// no entry and adds nothing.
constexpr std::int32_t scaled_log_of(std::int32_t n) {
  std::int32_t sum = 0;
  for (int k = 0; k < 9; ++k) {
    while (n % kPrimes[k] == 0) {
      n /= kPrimes[k];
      sum += LogTable[k];
    }
  }
  for (int k = 9; k < 97; ++k)
    if (kPrimes[k] == n) return sum + LogTable[k];
  return sum;
}

// Every argument the callers pass (at most 511), computed once at build time.
constexpr int kScaledLogs = 512;
struct ScaledLogs {
  std::int32_t v[kScaledLogs] = {};
  constexpr ScaledLogs() {
    for (int n = 2; n < kScaledLogs; ++n)
      v[n] = scaled_log_of(n);
  }
  constexpr std::int32_t operator[](int n) const { return v[n]; }
};
constexpr ScaledLogs kScaledLog;

std::int64_t clamp255(std::int64_t v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

int target_gamma(const ColorMatchOptions* options) {
  auto* value = static_cast<const std::int32_t*>(cmm_get_option(options, kKorvOptionGamma));
  if (value == nullptr || *value == 0) return kDefaultTargetGamma;
  return *value;
}

bool in_range(std::int32_t v) {
  return v >= -kSettingLimit && v <= kSettingLimit;
}

void brightness_curve(std::int64_t t[256], std::int64_t k) {
  if (k == 0) return;
  if (k < 0) {
    const std::int64_t s = 10000 / (100 + k);
    const std::int64_t x0 = (768 * s - 76800) / (2 * s);
    const std::int64_t a = (s * 65536) / (3 * x0 * x0);
    for (int i = 0; i < 256; ++i) {
      const std::int64_t v = t[i];
      t[i] = i < x0 ? (a * v * v * v) / 100 / 65536 : (s * v + (100 - s) * 256) / 100;
    }
  } else {
    const std::int64_t s = 10000 / (100 - k);
    const std::int64_t x0 = (300 - s) * 256 / (2 * s);
    const std::int64_t a = (s * 65536) / ((3 * x0 - 768) * (x0 - 256));
    for (int i = 0; i < 256; ++i) {
      const std::int64_t v = t[i];
      t[i] = i < x0 ? s * v / 100 : ((v - 256) * a * (v - 256) * (v - 256)) / 6553600 + 256;
    }
  }
}

void contrast_curve(std::int64_t t[256], std::int64_t k) {
  if (k == 0) return;
  if (k < 0) {
    for (int i = 0; i < 256; ++i)
      t[i] = ((100 + k) * t[i] - 128 * k) / 100;
    return;
  }
  const std::int64_t s = 10000 / (100 - k);
  const std::int64_t x1 = (384 * s - 38400) / (2 * s);
  const std::int64_t a1 = (s * 65536) / (3 * x1 * x1);
  const std::int64_t x2 = (128 * s + 38400) / (2 * s);
  const std::int64_t a2 = (s * 65536) / ((3 * x2 - 768) * (x2 - 256));
  for (int i = 0; i < 256; ++i) {
    const std::int64_t v = t[i];
    if (i < x1)
      t[i] = (a1 * v * v * v) / 100 / 65536;
    else if (i >= x2)
      t[i] = ((v - 256) * a2 * (v - 256) * (v - 256)) / 6553600 + 256;
    else
      t[i] = (s * v + (100 - s) * 128) / 100;
  }
}

// Brightness, then contrast, each followed by clamping.
void base_curve(const ColorMatchOptions* options, std::int64_t t[256]) {
  for (int i = 0; i < 256; ++i)
    t[i] = i;
  brightness_curve(t, options->brightness);
  for (int i = 0; i < 256; ++i)
    t[i] = clamp255(t[i]);
  contrast_curve(t, options->contrast);
  for (int i = 0; i < 256; ++i)
    t[i] = clamp255(t[i]);
}

// Gamma change of level i from the base gamma to the target.
std::int32_t gamma_delta(int i, int target, int base) {
  if (target == base) return 0;
  return tone_gamma(i, target * 100 / base) - i;
}

// Left to right, each level averaged with its already smoothed left
// neighbour and its right neighbour.
void smooth(std::int32_t t[256]) {
  for (int p = 1; p <= 253; ++p)
    t[p] = (t[p - 1] + t[p] + t[p + 1]) / 3;
}

const std::uint8_t* user_tables(const ColorMatchOptions* options) {
  auto* block = static_cast<const std::uint8_t*>(cmm_get_option(options, kCmmOptionToneTables));
  if (block == nullptr) return nullptr;
  if (std::memcmp(block, "TUNA", 4) == 0) {
    const std::uint32_t offset = cmm::le32(block + 100);
    if (offset != 0) return block + offset;
  }
  return block;
}

int release(EnhContext* ctx, OsMemHandle* scratch, void** scratchPtr) {
  cmm::block_drop(scratch, scratchPtr);
  OsMemHandle h = ctx->ownHandle;
  void* p = ctx;
  cmm::block_drop(&h, &p);
  return 0;
}

}  // namespace

extern "C" {

std::int32_t scaled_log(std::int32_t n) {
  if (n <= 1) return 0;
  if (n < kScaledLogs) return kScaledLog[n];
  return scaled_log_of(n);
}

std::int32_t tone_gamma(std::int32_t a, std::int32_t b) {
  if (a <= 0) return 0;
  if (a >= 255) return 255;
  const std::int64_t e = static_cast<std::int64_t>(b) * 2048 / 100;
  const std::int64_t f = e * 27706 - 63855256;
  const std::int64_t la = e * scaled_log(a);
  if (la < f) return 0;
  for (std::int32_t i = 3; i <= 511; i += 2) {
    if (2048 * static_cast<std::int64_t>(scaled_log(i)) + f > la) return i / 2 > 255 ? 255 : i / 2;
  }
  return 255;
}

int enh_create(const ColorMatchOptions* options, const std::int32_t* sharpness, int layout,
               EnhContext** out, int gammaBase) {
  if (out == nullptr) return kKorvBadArgument;
  *out = nullptr;
  if (options == nullptr) return kKorvBadArgument;

  OsMemHandle scratchHandle = nullptr;
  std::int64_t* curve = nullptr;
  int r = cmm::block_alloc(256 * sizeof(std::int64_t), &scratchHandle, &curve);
  if (r != 0) return r;
  OsMemHandle handle = nullptr;
  EnhContext* ctx = nullptr;
  r = cmm::block_alloc(sizeof(EnhContext), &handle, &ctx);
  if (r != 0) {
    cmm::block_drop(&scratchHandle, &curve);
    return r;
  }
  ctx->ownHandle = handle;
  void* scratchPtr = curve;

  Layout l;
  if (!layout_of(layout, &l)) {
    release(ctx, &scratchHandle, &scratchPtr);
    return kKorvBadLayout;
  }
  for (int k = 0; k < 3; ++k)
    ctx->offsets[k] = l.offsets[k];
  ctx->stride = l.stride;

  const int target = target_gamma(options);
  const std::uint8_t* user = user_tables(options);
  const std::int32_t sharp = sharpness != nullptr ? *sharpness : 0;
  const std::int32_t* words = &options->reserved0;
  // A base gamma of 0 or below would divide by zero in the gamma step.
  int fail = 0;
  if (target < kMinTargetGamma || target > kMaxTargetGamma || gammaBase <= 0)
    // NOLINTNEXTLINE(bugprone-branch-clone): one check per option, in order
    fail = kKorvNoColorInfo;
  else if (sharp < 0 || sharp > kMaxSharpness)
    fail = kKorvNoColorInfo;
  else if (options->reserved0 != 0)
    fail = kKorvRefused;
  for (int w = 1; w <= 6 && fail == 0; ++w)
    if (!in_range(words[w])) fail = kKorvRefused;
  if (fail != 0) {
    release(ctx, &scratchHandle, &scratchPtr);
    return fail;
  }

  base_curve(options, curve);
  const std::int32_t balance[3] = {options->cyanBalance, options->magentaBalance,
                                   options->yellowBalance};
  for (int i = 0; i < 256; ++i) {
    const std::int64_t g = gamma_delta(i, target, gammaBase);
    for (int k = 0; k < 3; ++k)
      ctx->tables[k][i] = static_cast<std::int32_t>(clamp255(curve[i] + g + balance[k]));
  }
  for (int k = 0; k < 3; ++k)
    smooth(ctx->tables[k]);
  if (user != nullptr) {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 256; ++i)
        ctx->tables[k][i] = user[k * 256 + ctx->tables[k][i]];
  }

  ctx->reserved0 = options->reserved0;
  ctx->vividness = options->saturation;
  ctx->sharpness = sharp;
  ctx->layout = layout;
  cmm::block_drop(&scratchHandle, &scratchPtr);
  *out = ctx;
  return 0;
}

void enh_vivid_pixel(const EnhContext* ctx, const std::uint8_t in[3], std::uint8_t out[3]) {
  std::int32_t c[3] = {in[0], in[1], in[2]};
  const std::int32_t v = ctx->vividness;
  if (v != 0 && !(c[0] == c[1] && c[1] == c[2])) {
    int smallest;
    if (c[0] <= c[1] && c[0] <= c[2])
      smallest = 0;
    else if (c[1] < c[0] && c[1] <= c[2])
      smallest = 1;
    else
      smallest = 2;
    // The stretch is weaker when blue is the smallest component.
    const std::int32_t f = smallest == 2 ? 100 + v * 80 / 100 : 100 + v;
    const std::int32_t m = c[smallest];
    for (int k = 0; k < 3; ++k) {
      if (k == smallest) continue;
      const std::int32_t x = m + f * (c[k] - m) / 100;
      c[k] = x > 255 ? 255 : x;
    }
  }
  for (int k = 0; k < 3; ++k)
    out[k] = static_cast<std::uint8_t>(ctx->tables[k][c[k]]);
}

int enh_sharpen_lines(int type, std::uint32_t count, const std::uint8_t* source, std::uint8_t* out,
                      int stride, const std::int32_t offsets[3]) {
  if (count == 0) return 0;
  OsMemHandle handle = nullptr;
  std::uint8_t* y = nullptr;
  int r = cmm::block_alloc(count, &handle, &y);
  if (r != 0) return r;
  for (std::uint32_t p = 0; p < count; ++p) {
    const std::uint8_t* s = source + static_cast<std::size_t>(p) * stride;
    y[p] = static_cast<std::uint8_t>(
        (30 * s[offsets[0]] + 59 * s[offsets[1]] + 11 * s[offsets[2]]) / 100);
  }
  for (std::uint32_t p = 0; p < count; ++p) {
    const std::uint8_t* s = source + static_cast<std::size_t>(p) * stride;
    std::uint8_t* o = out + static_cast<std::size_t>(p) * stride;
    int d = 0;
    bool flat = p < 2 || p + 2 >= count;
    if (!flat) {
      const int l1 = y[p] - y[p - 1];
      const int r1 = y[p] - y[p + 1];
      flat = l1 >= -20 && l1 <= 20 && r1 >= -20 && r1 <= 20;
    }
    if (!flat) {
      if (type == 1)
        d = 2 * y[p] - y[p - 1] - y[p + 1];
      else if (type == 2)
        d = 2 * y[p] - y[p - 2] - y[p + 2];
      else
        d = 4 * y[p] - y[p - 1] - y[p + 1] - y[p - 2] - y[p + 2];
    }
    for (int k = 0; k < 3; ++k)
      o[offsets[k]] = static_cast<std::uint8_t>(clamp255(s[offsets[k]] + d));
  }
  return cmm::block_free(&handle, &y);
}

int enh_apply(EnhContext* ctx, std::uint32_t count, const std::uint8_t* in, std::uint8_t* out, int,
              int) {
  if (ctx == nullptr) return kKorvLockFailed;
  for (std::uint32_t p = 0; p < count; ++p) {
    const std::uint8_t* s = in + static_cast<std::size_t>(p) * ctx->stride;
    std::uint8_t* o = out + static_cast<std::size_t>(p) * ctx->stride;
    const std::uint8_t rgb[3] = {s[ctx->offsets[0]], s[ctx->offsets[1]], s[ctx->offsets[2]]};
    std::uint8_t res[3];
    enh_vivid_pixel(ctx, rgb, res);
    for (int k = 0; k < 3; ++k)
      o[ctx->offsets[k]] = res[k];
  }
  if (ctx->sharpness == 0) return 0;
  const std::uint8_t* source = ctx->vividness != 0 ? out : in;
  return enh_sharpen_lines(ctx->sharpness, count, source, out, ctx->stride, ctx->offsets);
}

int enh_rebuild_tables(const ColorMatchOptions* options, const std::int32_t* sharpness, int layout,
                       EnhContext* ctx, int gammaBase) {
  if (options == nullptr || ctx == nullptr) return kKorvBadArgument;
  Layout l;
  if (!layout_of(layout, &l)) return kKorvBadLayout;
  if (cmm_get_option(options, kCmmOptionToneTables) != nullptr) return 1024;
  const int target = target_gamma(options);
  if (target < kMinTargetGamma || target > kMaxTargetGamma || gammaBase <= 0)
    return kKorvNoColorInfo;
  if (options->reserved0 != 0 || !in_range(options->brightness) || !in_range(options->contrast))
    return kKorvRefused;

  std::int64_t curve[256];
  base_curve(options, curve);
  for (int i = 0; i < 256; ++i) {
    const std::int32_t v =
        static_cast<std::int32_t>(clamp255(curve[i] + gamma_delta(i, target, gammaBase)));
    for (int k = 0; k < 3; ++k)
      ctx->tables2[k][i] = v;
  }
  for (int k = 0; k < 3; ++k)
    smooth(ctx->tables2[k]);
  for (int k = 0; k < 3; ++k)
    ctx->offsets[k] = l.offsets[k];
  ctx->stride = l.stride;
  ctx->reserved0 = options->reserved0;
  ctx->vividness = options->saturation;
  ctx->sharpness = sharpness != nullptr ? *sharpness : 0;
  ctx->layout = layout;
  return 0;
}

int enh_apply_tables(EnhContext* ctx, std::uint32_t count, const std::uint8_t* in,
                     std::uint8_t* out) {
  if (ctx == nullptr) return kKorvLockFailed;
  if (count >= kMaxTablePixels) return kKorvBadArgument;
  for (std::uint32_t p = 0; p < count; ++p) {
    const std::uint8_t* s = in + static_cast<std::size_t>(p) * ctx->stride;
    std::uint8_t* o = out + static_cast<std::size_t>(p) * ctx->stride;
    for (int k = 0; k < 3; ++k)
      o[ctx->offsets[k]] = static_cast<std::uint8_t>(ctx->tables2[k][s[ctx->offsets[k]]]);
  }
  return 0;
}

int enh_destroy(EnhContext* ctx) {
  if (ctx == nullptr) return 0;
  OsMemHandle h = ctx->ownHandle;
  void* p = ctx;
  return cmm::block_free(&h, &p);
}

}  // extern "C"
