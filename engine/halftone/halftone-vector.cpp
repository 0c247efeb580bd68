// Which instruction set the four-ink kernels take, chosen once per handle.

#include "engine/halftone/halftone-vector.h"

#include <cstdlib>
#include <cstring>

namespace ht {

VecChunkFn vec_chunk_avx2(int choice, VecPlanes planes);
VecChunkFn vec_chunk_sse41(int choice, VecPlanes planes);

Isa best_isa() {
  static const Isa best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Isa::kAvx2;
    if (__builtin_cpu_supports("sse4.1")) return Isa::kSse41;
    return Isa::kPlain;
  }();
  return best;
}

Isa choose_isa() {
  // The plain kernels on demand, to compare them with the vector ones.
  const char* plain = std::getenv("VRK_HALFTONE_PLAIN");
  if (plain && *plain && std::strcmp(plain, "0") != 0) return Isa::kPlain;
  return best_isa();
}

VecChunkFn vec_chunk_fn(Isa isa, int choice, VecPlanes planes) {
  switch (isa <= best_isa() ? isa : best_isa()) {
    case Isa::kAvx2:
      return vec_chunk_avx2(choice, planes);
    case Isa::kSse41:
      return vec_chunk_sse41(choice, planes);
    case Isa::kPlain:
      break;
  }
  return nullptr;
}

}  // namespace ht
