// The shared library as a front-end loads it: its soname, the engine
// classes it exports and the internals it keeps to itself.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/zoom-engine.h"

namespace {

TEST(TovanSharedLibrary, ExportsTheEnginesAndHidesTheRest) {
  void* lib = dlopen(TOVAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name :
       {"_ZN12FilterEngine4ExecEP13tagIMAGE_INFOS1_", "_ZN10ZoomEngine12GetLineQuoteEl",
        "_ZN11BicubicZoom12ZoomBoxGray8EllPhmllS0_msS0_S0_b",
        "_ZN9UsmKernel14ExecPerChannelEP13tagIMAGE_INFOS1_PhPtmmb"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name :
       {"_ZN5tovan8AllocateEm", "GaussWeightTable", "_Z17FocusParamsForResmbbPmS_S_"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

// A front-end linked against the library runs an engine through it.
TEST(TovanSharedLibrary, RunsAnEngine) {
  std::vector<unsigned char> in(30 * 20, 90), out(15 * 10, 0);
  tagIMAGE_SETTING s{30, 20, 30, 15, 10, 15, 8};
  std::unique_ptr<ZoomEngine> zoom(new ZoomEngine(&s, 4));
  ASSERT_NE(zoom, nullptr);
  tagIMAGE_INFO bi{in.data(), 30, 20, 30, 8}, bo{out.data(), 15, 10, 15, 8};
  ASSERT_EQ(zoom->Exec(&bi, &bo), 0);
  EXPECT_EQ(bo.Height, 10);
  EXPECT_EQ(out[7 * 15 + 7], 90);
}

}  // namespace
