// The library's fourteen functions as a host that loads it by path calls
// them, each resolved by its name through the host's loader.
#ifndef VEXA_ADJUST_FUNCTIONS_H
#define VEXA_ADJUST_FUNCTIONS_H

#include <string>
#include <type_traits>

#include "support/adjust/adjust.h"

struct AdjFunctions {
  OpenAdjFn OpenAdj = nullptr;
  CloseAdjFn CloseAdj = nullptr;
  ReferAdjIDFn ReferAdjID = nullptr;
  ReferAdjPageFn ReferAdjPage = nullptr;
  SetAdjValueFn SetAdjValue = nullptr;
  FixAdjPageFn FixAdjPage = nullptr;
  CancelAdjPageFn CancelAdjPage = nullptr;
  StartAdjPageFn StartAdjPage = nullptr;
  GetAlignValueFn GetAlignValue = nullptr;
  GetPixNameFn GetPixName = nullptr;
  SetPageFn SetPage = nullptr;
  SetInkCartridgeFn SetInkCartridge = nullptr;
  SetCpixFn SetCpix = nullptr;
  GetPageFn GetPage = nullptr;
};

// Resolves every function with `lookup(name)`, which returns the symbol's
// address or null (dlsym, lt_dlsym). Returns the names it did not find,
// each after a blank: empty when it found them all.
template <class Lookup>
std::string ResolveAdjFunctions(AdjFunctions* f, Lookup lookup) {
  std::string missing;
  const auto resolve = [&](auto* fn, const char* name) {
    void* symbol = lookup(name);
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(symbol);
    if (symbol == nullptr) missing += std::string(" ") + name;
  };
#define VEXA_RESOLVE(name) resolve(&f->name, #name)
  VEXA_RESOLVE(OpenAdj);
  VEXA_RESOLVE(CloseAdj);
  VEXA_RESOLVE(ReferAdjID);
  VEXA_RESOLVE(ReferAdjPage);
  VEXA_RESOLVE(SetAdjValue);
  VEXA_RESOLVE(FixAdjPage);
  VEXA_RESOLVE(CancelAdjPage);
  VEXA_RESOLVE(StartAdjPage);
  VEXA_RESOLVE(GetAlignValue);
  VEXA_RESOLVE(GetPixName);
  VEXA_RESOLVE(SetPage);
  VEXA_RESOLVE(SetInkCartridge);
  VEXA_RESOLVE(SetCpix);
  VEXA_RESOLVE(GetPage);
#undef VEXA_RESOLVE
  return missing;
}

#endif  // VEXA_ADJUST_FUNCTIONS_H
