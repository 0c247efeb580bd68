// Which instruction set the four-ink kernels take, chosen once per handle.

#include "engine/halftone/halftone-vector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ht {

VecChunkFn vec_chunk_avx2(int choice, VecPlanes planes);
VecChunkFn vec_chunk_sse41(int choice, VecPlanes planes);

Isa best_isa() {
  // The processor is probed on the first call only; later calls return the stored answer.
  static const Isa best = [] {
    __builtin_cpu_init();
    // The widest set is tested first, because a processor with AVX2 reports SSE4.1 as well.
    if (__builtin_cpu_supports("avx2")) return Isa::kAvx2;
    if (__builtin_cpu_supports("sse4.1")) return Isa::kSse41;
    return Isa::kPlain;
  }();
  return best;
}

namespace {

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::kAvx2:
      return "avx2";
    case Isa::kSse41:
      return "sse41";
    case Isa::kPlain:
      break;
  }
  return "plain";
}

}  // namespace

Isa isa_asked(const char* value, Isa best, bool* met) {
  *met = true;
  if (value == nullptr || *value == '\0') return best;
  // The match is exact and case-sensitive, so "AVX2" matches no name and ends in best with *met
  // false.
  for (Isa isa : {Isa::kPlain, Isa::kSse41, Isa::kAvx2}) {
    if (std::strcmp(value, isa_name(isa)) != 0) continue;
    *met = isa <= best;
    // This relies on the enum's ascending order: kAvx2 (2) asked where best is kSse41 (1) gives
    // kSse41.
    return *met ? isa : best;
  }
  *met = false;
  return best;
}

Isa choose_isa() {
  const char* value = std::getenv("VRK_HALFTONE_ISA");
  bool met = true;
  const Isa isa = isa_asked(value, best_isa(), &met);
  // Said once a process: a comparison that silently ran another set would
  // compare nothing.
  static bool told = false;
  if (!met && !told) {
    told = true;
    // value can't be null here, since a null one leaves met true.
    std::fprintf(stderr, "VRK_HALFTONE_ISA=%s: not a kernel set of this processor; using %s\n",
                 value, isa_name(isa));
  }
  return isa;
}

VecChunkFn vec_chunk_fn(Isa isa, int choice, VecPlanes planes) {
  // Clamped again because isa may come from a caller that skipped choose_isa, and an unsupported
  // kernel would stop on an illegal instruction.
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
