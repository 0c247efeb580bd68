// The vector pass on AVX2: one 256-bit vector of eight 32-bit lanes.

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "engine/halftone/halftone-vector.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

#define HT_V static inline __attribute__((always_inline))

struct Isa {
  using V = __m256i;
  static constexpr int kLanes = 8;
  HT_V V zero() { return _mm256_setzero_si256(); }
  HT_V V set1(std::int32_t v) { return _mm256_set1_epi32(v); }
  HT_V V setr(int a, int b, int c, int d, int e, int f, int g, int h) {
    return _mm256_setr_epi32(a, b, c, d, e, f, g, h);
  }
  HT_V V load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
  HT_V V loadu(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  HT_V void store(void* p, V v) { _mm256_store_si256(static_cast<__m256i*>(p), v); }
  HT_V void storeu(void* p, V v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
  // 16 bytes at lo in the low half, at hi in the high half.
  HT_V V pair(const void* lo, const void* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(static_cast<const __m128i*>(lo))),
        _mm_load_si128(static_cast<const __m128i*>(hi)), 1);
  }
  HT_V V low(const void* p) {
    return _mm256_set_m128i(_mm_setzero_si128(), _mm_load_si128(static_cast<const __m128i*>(p)));
  }
  HT_V V lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  HT_V V hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  HT_V V add(V a, V b) { return _mm256_add_epi32(a, b); }
  HT_V V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  HT_V V band(V a, V b) { return _mm256_and_si256(a, b); }
  HT_V V bor(V a, V b) { return _mm256_or_si256(a, b); }
  HT_V V bxor(V a, V b) { return _mm256_xor_si256(a, b); }
  HT_V V minu(V a, V b) { return _mm256_min_epu32(a, b); }
  HT_V V srli16(V a) { return _mm256_srli_epi32(a, 16); }
  HT_V V cmpgt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
  HT_V V cmpeq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
  // b where the mask's bytes have their top bit set, else a.
  HT_V V blend(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
  HT_V V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
  // w x u for weights w of 16 bits (high half 0) and units of 16 bits.
  HT_V V mul16(V w, V u) { return _mm256_madd_epi16(w, u); }
  // Every lane within -2^15 .. 2^15 - 1.
  HT_V bool fits16(V a) {
    return _mm256_testz_si256(_mm256_add_epi32(a, _mm256_set1_epi32(0x8000)),
                              _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
  }
  template <int MinK, int MaxK>
  HT_V V srav(V a, V k) {
    return _mm256_srav_epi32(a, k);
  }
  HT_V V sign(V a, V s) { return _mm256_sign_epi32(a, s); }
  HT_V V bcast(const void* p) {
    std::int32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return _mm256_set1_epi32(v);
  }
  // Channels A and B of each plane change places.
  HT_V V swap(V a) { return _mm256_shuffle_epi32(a, 0xB1); }
  // Each lane's byte of a 16-entry table.
  HT_V V lookup(const std::uint8_t* table, V control) {
    return _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table))),
        control);
  }
  HT_V int lanes(V a) { return _mm256_movemask_ps(_mm256_castsi256_ps(a)); }
  HT_V unsigned bytes(V a) { return static_cast<unsigned>(_mm256_movemask_epi8(a)); }
  // Eight vectors of eight lanes, rows into columns.
  HT_V void transpose(V& r0, V& r1, V& r2, V& r3, V& r4, V& r5, V& r6, V& r7) {
    const V t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
    const V t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
    const V t4 = _mm256_unpacklo_epi32(r4, r5), t5 = _mm256_unpackhi_epi32(r4, r5);
    const V t6 = _mm256_unpacklo_epi32(r6, r7), t7 = _mm256_unpackhi_epi32(r6, r7);
    const V u0 = lo64(t0, t2), u1 = hi64(t0, t2), u2 = lo64(t1, t3), u3 = hi64(t1, t3);
    const V u4 = lo64(t4, t6), u5 = hi64(t4, t6), u6 = lo64(t5, t7), u7 = hi64(t5, t7);
    r0 = _mm256_permute2x128_si256(u0, u4, 0x20);
    r1 = _mm256_permute2x128_si256(u1, u5, 0x20);
    r2 = _mm256_permute2x128_si256(u2, u6, 0x20);
    r3 = _mm256_permute2x128_si256(u3, u7, 0x20);
    r4 = _mm256_permute2x128_si256(u0, u4, 0x31);
    r5 = _mm256_permute2x128_si256(u1, u5, 0x31);
    r6 = _mm256_permute2x128_si256(u2, u6, 0x31);
    r7 = _mm256_permute2x128_si256(u3, u7, 0x31);
  }
};

#undef HT_V

}  // namespace

#include "engine/halftone/halftone-vector-body.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace ht {

// Called only where the processor has AVX2.
VecChunkFn vec_chunk_avx2(int choice, VecPlanes planes) {
  return chunk_for(choice, planes);
}

}  // namespace ht
