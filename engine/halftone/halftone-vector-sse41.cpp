// The vector pass on SSE4.1: one 128-bit vector of four 32-bit lanes, which
// takes planes 1 and 0; the kernels diffuse plane 3 on its own.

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
  using V = __m128i;
  static constexpr int kLanes = 4;
  HT_V V zero() { return _mm_setzero_si128(); }
  HT_V V set1(std::int32_t v) { return _mm_set1_epi32(v); }
  // Lanes 0 .. 3 of the eight.
  HT_V V setr(int a, int b, int c, int d, int, int, int, int) { return _mm_setr_epi32(a, b, c, d); }
  HT_V V load(const void* p) { return _mm_load_si128(static_cast<const V*>(p)); }
  HT_V V loadu(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
  HT_V void store(void* p, V v) { _mm_store_si128(static_cast<V*>(p), v); }
  HT_V void storeu(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
  // The 16 bytes at lo; lanes 4 .. 7 (at hi) are not there.
  HT_V V pair(const void* lo, const void*) { return load(lo); }
  HT_V V low(const void* p) { return load(p); }
  HT_V V lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  HT_V V hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  HT_V V add(V a, V b) { return _mm_add_epi32(a, b); }
  HT_V V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  HT_V V band(V a, V b) { return _mm_and_si128(a, b); }
  HT_V V bor(V a, V b) { return _mm_or_si128(a, b); }
  HT_V V bxor(V a, V b) { return _mm_xor_si128(a, b); }
  HT_V V minu(V a, V b) { return _mm_min_epu32(a, b); }
  HT_V V srli16(V a) { return _mm_srli_epi32(a, 16); }
  HT_V V cmpgt(V a, V b) { return _mm_cmpgt_epi32(a, b); }
  HT_V V cmpeq(V a, V b) { return _mm_cmpeq_epi32(a, b); }
  HT_V V blend(V a, V b, V mask) { return _mm_blendv_epi8(a, b, mask); }
  HT_V V mul(V a, V b) { return _mm_mullo_epi32(a, b); }
  // w x u for weights w of 16 bits (high half 0) and units of 16 bits.
  HT_V V mul16(V w, V u) { return _mm_madd_epi16(w, u); }
  // Every lane within -2^15 .. 2^15 - 1.
  HT_V bool fits16(V a) {
    return _mm_testz_si128(_mm_add_epi32(a, _mm_set1_epi32(0x8000)),
                           _mm_set1_epi32(static_cast<int>(0xFFFF0000u)));
  }
  // No per-lane shift before AVX2: the lanes shift by the set's smallest
  // count, then by 1, 2 and 4 where what is left of their count has that
  // bit (blendv selects by the top bit), as far as the set's largest count
  // needs.
  template <int MinK, int MaxK>
  HT_V V srav(V e, V k) {
    e = _mm_srai_epi32(e, MinK);
    const V rest = _mm_sub_epi32(k, _mm_set1_epi32(MinK));
    const auto step = [](V v, V bit, int by) {
      return _mm_castps_si128(_mm_blendv_ps(
          _mm_castsi128_ps(v), _mm_castsi128_ps(_mm_srai_epi32(v, by)), _mm_castsi128_ps(bit)));
    };
    if constexpr (MaxK - MinK >= 1) e = step(e, _mm_slli_epi32(rest, 31), 1);
    if constexpr (MaxK - MinK >= 2) e = step(e, _mm_slli_epi32(rest, 30), 2);
    if constexpr (MaxK - MinK >= 4) e = step(e, _mm_slli_epi32(rest, 29), 4);
    return e;
  }
  HT_V V sign(V a, V s) { return _mm_sign_epi32(a, s); }
  HT_V V bcast(const void* p) {
    std::int32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return _mm_set1_epi32(v);
  }
  HT_V V swap(V a) { return _mm_shuffle_epi32(a, 0xB1); }
  HT_V V lookup(const std::uint8_t* table, V control) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const V*>(table)), control);
  }
  HT_V int lanes(V a) { return _mm_movemask_ps(_mm_castsi128_ps(a)); }
  HT_V unsigned bytes(V a) { return static_cast<unsigned>(_mm_movemask_epi8(a)); }
  // Four vectors of four lanes, rows into columns.
  HT_V void transpose(V& r0, V& r1, V& r2, V& r3) {
    const V t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const V t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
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
