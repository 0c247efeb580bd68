// The vector pass on SSE4.1: two 128-bit vectors of four 32-bit lanes each,
// lanes 0 .. 3 and 4 .. 7, taking every operation of the 256-bit form half
// by half.

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "engine/halftone/halftone-vector.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

namespace {

#define HT_V static inline __attribute__((always_inline))

struct Isa {
  struct V {
    __m128i a, b;
  };
  using H = __m128i;
  HT_V V zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
  HT_V V set1(std::int32_t v) { return {_mm_set1_epi32(v), _mm_set1_epi32(v)}; }
  HT_V V setr(int a, int b, int c, int d, int e, int f, int g, int h) {
    return {_mm_setr_epi32(a, b, c, d), _mm_setr_epi32(e, f, g, h)};
  }
  HT_V V load(const void* p) {
    const H* q = static_cast<const H*>(p);
    return {_mm_load_si128(q), _mm_load_si128(q + 1)};
  }
  HT_V V loadu(const void* p) {
    const H* q = static_cast<const H*>(p);
    return {_mm_loadu_si128(q), _mm_loadu_si128(q + 1)};
  }
  HT_V void store(void* p, V v) {
    H* q = static_cast<H*>(p);
    _mm_store_si128(q, v.a);
    _mm_store_si128(q + 1, v.b);
  }
  HT_V void storeu(void* p, V v) {
    H* q = static_cast<H*>(p);
    _mm_storeu_si128(q, v.a);
    _mm_storeu_si128(q + 1, v.b);
  }
  HT_V V pair(const void* lo, const void* hi) {
    return {_mm_load_si128(static_cast<const H*>(lo)), _mm_load_si128(static_cast<const H*>(hi))};
  }
  HT_V V low(const void* p) {
    return {_mm_load_si128(static_cast<const H*>(p)), _mm_setzero_si128()};
  }
  HT_V V lo64(V x, V y) { return {_mm_unpacklo_epi64(x.a, y.a), _mm_unpacklo_epi64(x.b, y.b)}; }
  HT_V V hi64(V x, V y) { return {_mm_unpackhi_epi64(x.a, y.a), _mm_unpackhi_epi64(x.b, y.b)}; }
  HT_V V add(V x, V y) { return {_mm_add_epi32(x.a, y.a), _mm_add_epi32(x.b, y.b)}; }
  HT_V V sub(V x, V y) { return {_mm_sub_epi32(x.a, y.a), _mm_sub_epi32(x.b, y.b)}; }
  HT_V V band(V x, V y) { return {_mm_and_si128(x.a, y.a), _mm_and_si128(x.b, y.b)}; }
  HT_V V bor(V x, V y) { return {_mm_or_si128(x.a, y.a), _mm_or_si128(x.b, y.b)}; }
  HT_V V bxor(V x, V y) { return {_mm_xor_si128(x.a, y.a), _mm_xor_si128(x.b, y.b)}; }
  HT_V V minu(V x, V y) { return {_mm_min_epu32(x.a, y.a), _mm_min_epu32(x.b, y.b)}; }
  HT_V V srli16(V x) { return {_mm_srli_epi32(x.a, 16), _mm_srli_epi32(x.b, 16)}; }
  HT_V V cmpgt(V x, V y) { return {_mm_cmpgt_epi32(x.a, y.a), _mm_cmpgt_epi32(x.b, y.b)}; }
  HT_V V cmpeq(V x, V y) { return {_mm_cmpeq_epi32(x.a, y.a), _mm_cmpeq_epi32(x.b, y.b)}; }
  HT_V V blend(V x, V y, V m) {
    return {_mm_blendv_epi8(x.a, y.a, m.a), _mm_blendv_epi8(x.b, y.b, m.b)};
  }
  HT_V V mul(V x, V y) { return {_mm_mullo_epi32(x.a, y.a), _mm_mullo_epi32(x.b, y.b)}; }
  // No per-lane shift before AVX2: the shifts by 1, 2 and 4 are each taken
  // where the lane's count has that bit (blendv selects by the top bit).
  HT_V H sra(H e, H k) {
    const auto step = [](H v, H bit, int by) {
      return _mm_castps_si128(_mm_blendv_ps(
          _mm_castsi128_ps(v), _mm_castsi128_ps(_mm_srai_epi32(v, by)), _mm_castsi128_ps(bit)));
    };
    e = step(e, _mm_slli_epi32(k, 31), 1);
    e = step(e, _mm_slli_epi32(k, 30), 2);
    return step(e, _mm_slli_epi32(k, 29), 4);
  }
  HT_V V srav(V x, V k) { return {sra(x.a, k.a), sra(x.b, k.b)}; }
  HT_V V sign(V x, V s) { return {_mm_sign_epi32(x.a, s.a), _mm_sign_epi32(x.b, s.b)}; }
  HT_V V bcast(const void* p) {
    std::int32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return set1(v);
  }
  HT_V V swap(V x) { return {_mm_shuffle_epi32(x.a, 0xB1), _mm_shuffle_epi32(x.b, 0xB1)}; }
  HT_V V lookup(const std::uint8_t* table, V control) {
    const H t = _mm_loadu_si128(reinterpret_cast<const H*>(table));
    return {_mm_shuffle_epi8(t, control.a), _mm_shuffle_epi8(t, control.b)};
  }
  HT_V int lanes(V x) {
    return _mm_movemask_ps(_mm_castsi128_ps(x.a)) | _mm_movemask_ps(_mm_castsi128_ps(x.b)) << 4;
  }
  HT_V unsigned bytes(V x) {
    return static_cast<unsigned>(_mm_movemask_epi8(x.a) | _mm_movemask_epi8(x.b) << 16);
  }
  HT_V void transpose4(H& x0, H& x1, H& x2, H& x3) {
    const H t0 = _mm_unpacklo_epi32(x0, x1), t1 = _mm_unpackhi_epi32(x0, x1);
    const H t2 = _mm_unpacklo_epi32(x2, x3), t3 = _mm_unpackhi_epi32(x2, x3);
    x0 = _mm_unpacklo_epi64(t0, t2);
    x1 = _mm_unpackhi_epi64(t0, t2);
    x2 = _mm_unpacklo_epi64(t1, t3);
    x3 = _mm_unpackhi_epi64(t1, t3);
  }
  // Rows into columns, as four 4 x 4 blocks; the blocks off the diagonal
  // change places.
  HT_V void transpose(V& r0, V& r1, V& r2, V& r3, V& r4, V& r5, V& r6, V& r7) {
    transpose4(r0.a, r1.a, r2.a, r3.a);
    transpose4(r4.a, r5.a, r6.a, r7.a);
    transpose4(r0.b, r1.b, r2.b, r3.b);
    transpose4(r4.b, r5.b, r6.b, r7.b);
    std::swap(r0.b, r4.a);
    std::swap(r1.b, r5.a);
    std::swap(r2.b, r6.a);
    std::swap(r3.b, r7.a);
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

// Called only where the processor has SSE4.1.
VecChunkFn vec_chunk_sse41(int choice, VecPlanes planes) {
  return chunk_for(choice, planes);
}

}  // namespace ht
