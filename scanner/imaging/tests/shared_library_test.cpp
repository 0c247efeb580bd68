// The shared library as a front-end loads it: its soname, the engine
// classes it exports and the internals it keeps to itself.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <new>

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/zoom-engine.h"

namespace {

// Functions are looked up by their mangled names, which carry the parameter types, so a changed
// signature fails here just as a missing export does.
TEST(TovanSharedLibrary, ExportsTheEnginesAndHidesTheRest) {
  // RTLD_NOW makes an unresolved function fail at this line rather than at its first call, and
  // RTLD_LOCAL keeps the names out of the global scope.
  void* lib = dlopen(TOVAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // The `_ZTV` and `_ZTI` names are a vtable and type information, not functions; code outside the
  // library may need them to derive from or cast to these classes.
  for (const char* name :
       {"_ZN12FilterEngine4ExecEP13tagIMAGE_INFOS1_", "_ZN10ZoomEngine12GetLineQuoteEl",
        "_ZN11BicubicZoom12ZoomBoxGray8EllPhmllS0_msS0_S0_b",
        "_ZN9UsmKernel14ExecPerChannelEP13tagIMAGE_INFOS1_PhPtmmb",
        "_ZN5kelpa11auto_exposeEccPKNS_15dorn_image_infoEPKNS_5_rectIlEEPNS_7marqueeEbb",
        "_ZN5kelpa9build_LUTEPNS_8settingsEPNS_7marqueeEb",
        "_ZN5kelpa5focusC1ENS_14sharp_img_infoE", "_ZN5kelpa5moireC1ENS_14moire_img_infoEb",
        "_ZN5kelpa5scaleC1ENS_15resize_img_infoE", "_ZN5kelpa5moire13get_res_quoteEjb",
        "_ZTVN5kelpa5focusE", "_ZTIN5kelpa6filterE", "_ZN12FilterEngine10SetUsmInfoEP11tagUSM_INFO",
        "_ZN11MoireEngine4ExecEP13tagIMAGE_INFOS1_",
        "_ZN10CurveMaker15MakeLinearCurveEP9MAKE_FUNC"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name :
       {"_ZN5tovan8AllocateEm", "GaussWeightTable", "_Z17FocusParamsForResmbbPmS_S_",
        "_Z10AE_AnalyzeP10AE_BmpInfoP7AE_PARA", "AE_Hist", "_Z11AE_BuildLutP7AE_PARAPh"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

// A front-end linked against the library runs an engine through it.
TEST(TovanSharedLibrary, RunsAnEngine) {
  // The input is flat and the output starts at 0, so a 90 in the result was written by the engine,
  // and averaging cannot alter it.
  std::vector<unsigned char> in(30 * 20, 90), out(15 * 10, 0);
  tagIMAGE_SETTING s{30, 20, 30, 15, 10, 15, 8};
  std::unique_ptr<ZoomEngine> zoom(new ZoomEngine(&s, 4));
  ASSERT_NE(zoom, nullptr);
  tagIMAGE_INFO bi{in.data(), 30, 20, 30, 8}, bo{out.data(), 15, 10, 15, 8};
  ASSERT_EQ(zoom->Exec(&bi, &bo), 0);
  EXPECT_EQ(bo.Height, 10);
  EXPECT_EQ(out[7 * 15 + 7], 90);
}

// A front-end's filter: built, fed and failing through the library, its
// out-of-memory exception caught by the caller.
TEST(TovanSharedLibrary, RunsAFilterAndTheExposure) {
  std::vector<unsigned char> in(3 * 30 * 20, 90), out(3 * 30 * 20, 0);
  kelpa::dorn_image_info info{in.data(), 30, 20, 90, 24};
  kelpa::focus f(info);
  f.exec(in.data(), in.size(), out.data(), out.size());
  EXPECT_EQ(out[3 * 30 * 10 + 15], 90);

  kelpa::moire_img_info m{30, 20, 90, 15, 10, 45, 24, 900, 0};
  kelpa::moire descreen(m, false);
  // The quote counts input lines for 5 output lines, hence the sizes of 90 and 45 bytes a line
  // below.
  const unsigned q = descreen.get_line_quote(5);
  EXPECT_THROW(descreen.exec(in.data(), q * 90u, out.data(), 5 * 45), std::bad_alloc);

  kelpa::marquee mq{};
  const kelpa::_rect<long> area{{0, 20, 30, 0}};
  // `mq` starts zeroed, so a gamma above 0 comes from this call. build_LUT then takes the same
  // `mq` and leaves its table there, so the order matters.
  kelpa::auto_expose(2, 0, &info, &area, &mq, true, false);
  EXPECT_GT(mq.gamma, 0);
  kelpa::settings s{};
  s.image_kind = 2;
  kelpa::build_LUT(&s, &mq, false);
  EXPECT_EQ(mq.lut[0][245], 245);
}

}  // namespace
