// Cost of opening a colour-matching context: the item-list parse, the table
// read, the LUT builds and the finishing steps, as each engine open pays
// them (run by hand, not a test).

#include <benchmark/benchmark.h>

#include <map>

#include "engine/colour/cmm-private.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::Bytes;

// One benchmark case: mode goes to the match options, layout to the render parameters, and profile
// adds an ICC profile to the blocks.
struct Setup {
  int mode;
  int layout;
  bool profile;
};

// Builds the blocks a context loads, keyed by id: the item list at 0, the tagged table at 10 and,
// with a profile, its bytes at 900.
std::map<int, Bytes> blocks(const Setup& s) {
  colour_test::ItemList l;
  l.version = s.profile ? 520 : 511;
  l.profileColumn = s.profile;
  colour_test::ItemRow r;
  r.type = s.layout == 0 ? "GRAPH" : s.mode == 2 ? "GRAPH" : "PHOTO";
  // Must equal the key the profile is stored under below; -1 goes with a list that has no profile
  // column.
  r.profile = s.profile ? 900 : -1;
  l.rows.push_back(r);
  colour_test::TaggedTable t;
  t.hasEgry = true;
  t.hasEncd = true;
  t.encd[2] = 1;
  t.mlut.assign(17, 0);
  std::map<int, Bytes> b = {{0, colour_test::item_list(l)}, {10, colour_test::tagged_table(t)}};
  if (s.profile) b[900] = colour_test::icc_profile({});
  return b;
}

void BM_OpenContext(benchmark::State& state, Setup s) {
  const auto store = blocks(s);
  colour_test::OptionList list;
  list.add_int(kKorvOptionGamma, 180);
  ColorMatchOptions o = colour_test::match_options(s.mode);
  o.optionList = list.words();
  const KorvRenderParams r = colour_test::render_params(s.layout, s.layout == 0 ? 0 : 1);
  // The blocks and options are built once, outside the timing; constructing, loading and
  // destroying the context are all timed.
  for (auto _ : state) {
    colour_test::Context c(o, r);
    if (c.load(store) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(c.ctx->info->lut);
  }
}

// The other three cases each change one field of this one, so a difference in time points to the
// mode, the layout or the profile.
BENCHMARK_CAPTURE(BM_OpenContext, photo, Setup{5, 1, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenContext, graph_mode2, Setup{2, 1, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenContext, grey, Setup{5, 0, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenContext, icc_profile, Setup{5, 1, true})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
