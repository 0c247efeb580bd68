// The engine handle opened on the built-in resources: argument checks, one
// and two contexts, a missing block, failing memory, and halftoning a band.

#include "engine/korv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/korv-testing.h"
#include "engine/resources/resources.h"

namespace {

// A setup that KorvOpen accepts; the tests change single fields of it to reach one refusal at a
// time. The braces zero every field not set here.
KorvRenderParams colour_render(int width) {
  KorvRenderParams r{};
  r.method = 1;
  r.inputLayout = 1;  // R,G,B
  r.colorMode = 1;    // four inks
  r.xDpi = 720;
  r.yDpi = 720;
  r.dotMode = 2;
  r.inputStep = 1;
  r.maxWidth = width;
  return r;
}

// params points at the other members of the same object, so an Open must not be copied: the copy's
// params would still refer to the original. Changes to o.render after construction do take effect,
// since params holds only its address.
struct Open {
  KorvRenderParams render = colour_render(256);
  ColorMatchOptions options1{};
  ColorMatchOptions options2{};
  KorvOpenParams params{};
  Open() {
    params.options1 = &options1;
    params.options2 = &options2;
    params.render = &render;
    params.override1 = -1;
    params.override2 = -1;
  }
};

// A handle value no open leaves behind.
KorvCommonHandle* sentinel() {
  // Static, so that its address is valid and differs from null and from any allocated handle. A
  // test that then finds null knows KorvOpen wrote it.
  static KorvCommonHandle h{};
  return &h;
}

TEST(KorvOpen, RefusesBadArguments) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing. Each one spoils a fresh,
    // valid Open in a single way, so the refusal can have no other cause.
    void (*spoil)(Open&, int& version);
  };
  const Case cases[] = {
      {"version 2", [](Open&, int& v) { v = 2; }},
      {"no options 1", [](Open& o, int&) { o.params.options1 = nullptr; }},
      {"no render", [](Open& o, int&) { o.params.render = nullptr; }},
      {"two contexts, no options 2",
       [](Open& o, int&) {
         o.params.twoContexts = 1;
         o.params.options2 = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open o;
    int version = 1;
    c.spoil(o, version);
    KorvCommonHandle* h = sentinel();
    EXPECT_EQ(KorvOpen(&h, version, &o.params), 512);
    EXPECT_EQ(h, nullptr);
  }
  // Kept outside the table because spoil can change what params holds but not the pointer passed
  // to KorvOpen.
  KorvCommonHandle* h = sentinel();
  EXPECT_EQ(KorvOpen(&h, 1, nullptr), 512);
  EXPECT_EQ(h, nullptr);
}

TEST(KorvOpen, OneAndTwoContexts) {
  for (int two : {0, 1}) {
    SCOPED_TRACE(two);
    Open o;
    o.params.twoContexts = two;
    KorvCommonHandle* h = nullptr;
    ASSERT_EQ(KorvOpen(&h, 1, &o.params), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->colorContext1, nullptr);
    EXPECT_EQ(h->colorContext2 != nullptr, two == 1);
    EXPECT_NE(h->halftone, nullptr);
    EXPECT_GT(KorvWorkSize(h), 0u);
    EXPECT_EQ(KorvClose(h), 0);
  }
}

// 513 means that the arguments were well formed but the rendering was refused, as opposed to 512
// for bad arguments. The handle is null again in both cases.
TEST(KorvOpen, RefusedRenderingIsReported) {
  // Grey input with four inks; B,G,R and R,G,B,0 pixels, which the four-ink
  // kernels cannot read.
  for (int layout : {0, 2, 4}) {
    SCOPED_TRACE(layout);
    Open o;
    o.render.inputLayout = layout;
    KorvCommonHandle* h = sentinel();
    EXPECT_EQ(KorvOpen(&h, 1, &o.params), 513);
    EXPECT_EQ(h, nullptr);
  }
}

// Globals, because the getter is a bare function and the context it receives is passed on to
// KorvGetResource.
int g_calls = 0;
int g_missing_call = 0;
const std::uint8_t* leave_one_out(void* context, int id, int ignored) {
  // Counts from 1 and withholds a single block; calls before and after that one are served
  // normally.
  return ++g_calls == g_missing_call ? nullptr : KorvGetResource(context, id, ignored);
}

TEST(KorvOpen, MissingHalftoneBlockEndsWithOne) {
  // Every position in the halftone side's pull, first to last.
  for (g_missing_call = 1; g_missing_call <= 4; ++g_missing_call) {
    SCOPED_TRACE(g_missing_call);
    g_calls = 0;
    // The replacement getter stays in force until it is reset at the end of the round. The checks
    // in between are EXPECT, not ASSERT, so the reset is always reached.
    korv::set_block_getter(leave_one_out);
    Open o;
    KorvCommonHandle* h = sentinel();
    EXPECT_EQ(KorvOpen(&h, 1, &o.params), 1);
    EXPECT_EQ(h, nullptr);
    korv::set_block_getter(nullptr);
  }
}

TEST(KorvOpen, FailingMemoryLeavesNothing) {
  {
    port::MemFaults f;
    f.mem_alloc = 1;
    port::set_mem_faults(f);
    Open o;
    KorvCommonHandle* h = sentinel();
    EXPECT_EQ(KorvOpen(&h, 1, &o.params), 257);
    EXPECT_EQ(h, nullptr);
  }
  {
    port::MemFaults f;
    f.mem_lock = 1;
    port::set_mem_faults(f);
    Open o;
    KorvCommonHandle* h = sentinel();
    EXPECT_EQ(KorvOpen(&h, 1, &o.params), 258);
    EXPECT_EQ(h, nullptr);
  }
  // Later allocations fail inside the contexts or the halftone handle; the
  // sanitizer run shows that nothing stays allocated.
  for (long n = 2; n <= 40; n += 3) {
    SCOPED_TRACE(n);
    port::MemFaults f;
    f.mem_alloc = n;
    port::set_mem_faults(f);
    Open o;
    o.params.twoContexts = 1;
    KorvCommonHandle* h = sentinel();
    const int r = KorvOpen(&h, 1, &o.params);
    // Disarmed before the close, which must run without injected failures, whichever way the open
    // ended.
    port::clear_mem_faults();
    // Success is allowed, since n may lie beyond the last allocation the open makes. What must
    // hold is that the call gives either a handle that closes or an error and null.
    if (r == 0) {
      EXPECT_EQ(KorvClose(h), 0);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
  port::clear_mem_faults();
}

// Calls that do work refuse a null handle with 512, while KorvClose takes it as nothing to do and
// KorvWorkSize reports 0.
TEST(KorvHandle, NullHandles) {
  const std::uint8_t* in[1] = {nullptr};
  std::uint8_t* out[1] = {nullptr};
  EXPECT_EQ(KorvStartPage(nullptr), 512);
  EXPECT_EQ(KorvHalftoneBand(nullptr, in, out, 0, 0, 1, 0, 1, 0, 0, nullptr), 512);
  EXPECT_EQ(KorvClose(nullptr), 0);
  EXPECT_EQ(KorvWorkSize(nullptr), 0u);
}

// Four planes of 2-bit codes for `width` pixels.
std::vector<std::uint8_t> halftone(KorvCommonHandle* h, std::uint8_t value, int width, int y) {
  // Two bits per pixel, rounded up to whole bytes: 256 pixels take 519 / 8 = 64 bytes, and 5
  // pixels take 17 / 8 = 2.
  const std::uint32_t stride = static_cast<std::uint32_t>(width * 2 + 7) / 8;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(3 * width), value);
  // The four planes lie one after the other, stride bytes apart, behind the single output pointer;
  // for 256 pixels that is 256 bytes.
  std::vector<std::uint8_t> planes(4 * stride, 0);
  const std::uint8_t* in[1] = {row.data()};
  std::uint8_t* out[1] = {planes.data()};
  EXPECT_EQ(KorvHalftoneBand(h, in, out, stride, 0, static_cast<std::uint32_t>(width), 0, 1,
                             static_cast<std::uint32_t>(y), 0, nullptr),
            0);
  return planes;
}

bool any_dot(const std::vector<std::uint8_t>& planes) {
  for (std::uint8_t b : planes)
    if (b) return true;
  return false;
}

TEST(KorvHandle, HalftonesBandsAndStartsPages) {
  Open o;
  KorvCommonHandle* h = nullptr;
  ASSERT_EQ(KorvOpen(&h, 1, &o.params), 0);
  const std::uint8_t* in[1] = {nullptr};
  std::uint8_t* out[1] = {nullptr};
  // The eighth argument, 1 for the single row in halftone(), is 0 here. With no rows to do, the
  // call succeeds although both buffers are null.
  EXPECT_EQ(KorvHalftoneBand(h, in, out, 0, 0, 1, 0, 0, 0, 0, nullptr), 0);

  EXPECT_FALSE(any_dot(halftone(h, 255, 256, 0)));
  EXPECT_TRUE(any_dot(halftone(h, 0, 256, 1)));
  for (int y = 2; y < 8; ++y)
    halftone(h, 128, 256, y);
  EXPECT_EQ(KorvStartPage(h), 0);
  // A new page starts again at line 0.
  EXPECT_TRUE(any_dot(halftone(h, 0, 256, 0)));
  EXPECT_EQ(KorvClose(h), 0);
}

TEST(KorvInks, CountsAndLists) {
  // Indexed by colour mode. Modes 11 and 12 have no inks, and for mode 11 KorvGetInkList below
  // answers -1 rather than an empty list.
  const int counts[] = {1, 4, 3, 6, 7, 4, 7, 7, 6, 8, 8, 0, 0};
  for (std::uint32_t m = 0; m < 13; ++m)
    EXPECT_EQ(KorvInkCount(m), counts[m]) << m;

  Open o;
  o.render.colorMode = 4;
  std::int8_t buf[16] = {};
  // Mode 4 has seven inks, so room for six is refused as a whole and not filled in part.
  EXPECT_EQ(KorvGetInkList(buf, 6, 1, &o.params), -1);
  ASSERT_EQ(KorvGetInkList(buf, 16, 1, &o.params), 7);
  const std::int8_t want[] = {1, 2, 3, 0, 4, 5, 6};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(buf[i], want[i]) << i;
  EXPECT_EQ(KorvGetInkList(buf, 16, 2, &o.params), 512);
  EXPECT_EQ(KorvGetInkList(buf, 16, 1, nullptr), 512);
  o.render.colorMode = 11;
  EXPECT_EQ(KorvGetInkList(buf, 16, 1, &o.params), -1);
}

}  // namespace
