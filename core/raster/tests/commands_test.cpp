// Raster command writer: the bytes of every command kind in both raster
// forms, and what each sender builds from the context.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/raster/raster-private.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;

// A colour 720 x 720 context with its writer captured.
class Commands : public testing::Test {
 protected:
  void SetUp() override {
    ctx = rt::open_mode({4, 720, 720, 2, 1, 0, 0}, &out, 200, 1000);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override { raster_close(ctx); }
  Bytes take() {
    Bytes b = out.bytes;
    out.clear();
    return b;
  }
  PassRecord pass_at(i32 start) {
    PassRecord p{};
    p.start = start;
    return p;
  }
  Capture out;
  RasterContext* ctx = nullptr;
};

const std::uint8_t kData[] = {0xAA, 0xBB};

CommandParams sample() {
  CommandParams c{};
  for (int i = 0; i < 6; ++i)
    c.b[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  c.w[0] = 0x1234;
  c.w[1] = 0x5678;
  c.d = 0x01020304;
  c.data = kData;
  c.length = 2;
  return c;
}

struct KindCase {
  int kind;
  int plain_result;
  Bytes plain;
  int ext_result;
  Bytes ext;
};

const std::vector<KindCase>& kind_cases() {
  static const std::vector<KindCase> cases = {
      {0, 1, {0x1B, 0x72, 0x11}, 0, {}},
      {1, 1, {0x1B, 0x28, 0x72, 0x02, 0x00, 0x11, 0x22}, 0, {}},
      {2, 0, {}, 0, {}},
      {3, 1, {0xAA, 0xBB}, 1, {0xAA, 0xBB}},
      {4, 1, {0x1B, 0x2E, 0x11, 0x22, 0x33, 0x44, 0x34, 0x12}, 0, {}},
      {5, 1, {0x1B, 0x28, 0x69, 0x01, 0x00, 0x11}, 1, {0x1B, 0x28, 0x69, 0x01, 0x00, 0x11}},
      {6,
       1,
       {0x1B, 0x28, 0x56, 0x02, 0x00, 0x34, 0x12},
       1,
       {0x1B, 0x28, 0x56, 0x02, 0x00, 0x34, 0x12}},
      {7,
       1,
       {0x1B, 0x28, 0x76, 0x02, 0x00, 0x34, 0x12},
       1,
       {0x1B, 0x28, 0x76, 0x02, 0x00, 0x34, 0x12}},
      {8, 1, {0x1B, 0x24, 0x34, 0x12}, 1, {0x1B, 0x24, 0x34, 0x12}},
      {9, 1, {0x1B, 0x5C, 0x34, 0x12}, 1, {0x1B, 0x5C, 0x34, 0x12}},
      {10,
       1,
       {0x1B, 0x28, 0x5C, 0x04, 0x00, 0xA0, 0x05, 0x34, 0x12},
       1,
       {0x1B, 0x28, 0x5C, 0x04, 0x00, 0xA0, 0x05, 0x34, 0x12}},
      {11, 1, {}, 1, {}},  // form feed: dropped by the porting layer, counts as written
      {12, 1, {0x0D}, 1, {0x0D}},
      {13, 1, {0x1B, 0x06}, 1, {0x1B, 0x06}},
      {14,
       1,
       {0x1B, 0x28, 0x64, 0x04, 0x00, 0xA0, 0x05, 0x34, 0x12},
       1,
       {0x1B, 0x28, 0x64, 0x04, 0x00, 0xA0, 0x05, 0x34, 0x12}},
      {15,
       1,
       {0x1B, 0x28, 0x65, 0x02, 0x00, 0x11, 0x22},
       1,
       {0x1B, 0x28, 0x65, 0x02, 0x00, 0x11, 0x22}},
      {16, 0, {}, 1, {0x1B, 0x28, 0x44, 0x04, 0x00, 0x34, 0x12, 0x11, 0x22}},
      {17, 0, {}, 1, {0x1B, 0x69, 0x11, 0x22, 0x33, 0x34, 0x12, 0x78, 0x56}},
      {18,
       1,
       {0x1B, 0x28, 0x56, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01},
       1,
       {0x1B, 0x28, 0x56, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01}},
      {19,
       1,
       {0x1B, 0x28, 0x76, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01},
       1,
       {0x1B, 0x28, 0x76, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01}},
      {20,
       1,
       {0x1B, 0x28, 0x24, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01},
       1,
       {0x1B, 0x28, 0x24, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01}},
      {21, 0, {}, 0, {}},
      {22, 0, {}, 0, {}},
      {23, 0, {}, 0, {}},
      {24, 1, {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x11}, 1, {0x1B, 0x28, 0x6D, 0x01, 0x00, 0x11}},
      {25, 1, {0x1B, 0x28, 0x66, 0x34, 0x12, 0x01}, 1, {0x1B, 0x28, 0x66, 0x34, 0x12, 0x01}},
      {26, 0, {}, 0, {}},
  };
  return cases;
}

TEST_F(Commands, EveryKindInBothRasterForms) {
  const CommandParams c = sample();
  for (const KindCase& k : kind_cases()) {
    ctx->options.ext_raster = 0;
    EXPECT_EQ(cmd_build_and_send(ctx, k.kind, 0, &c), k.plain_result) << "kind " << k.kind;
    EXPECT_EQ(take(), k.plain) << "kind " << k.kind;
    ctx->options.ext_raster = 2;
    EXPECT_EQ(cmd_build_and_send(ctx, k.kind, 0, &c), k.ext_result) << "kind " << k.kind;
    EXPECT_EQ(take(), k.ext) << "kind " << k.kind;
  }
}

TEST_F(Commands, CarriageReturnFlushesAndFormFeedNeverReachesTheWriter) {
  const CommandParams c = sample();
  EXPECT_EQ(cmd_build_and_send(ctx, kCmdCarriageReturn, 0, &c), 1);
  ASSERT_EQ(out.flags.size(), 1u);
  EXPECT_EQ(out.flags[0], 1);
  EXPECT_EQ(cmd_build_and_send(ctx, kCmdFormFeed, 0, &c), 1);
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(cmd_build_and_send(ctx, kCmdRelVPos, 0, &c), 1);
  EXPECT_EQ(out.flags.back(), 0);
}

TEST_F(Commands, WriterFailureIsErrorSeven) {
  out.fail_at = 1;
  EXPECT_EQ(cmd_carriage_return(ctx), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
}

TEST_F(Commands, ShortVerticalMovesSplitAtSixteenBits) {
  ctx->options.long_vmove = 0;
  ctx->page.top_adjust = 0;
  PassRecord p = pass_at(20000);
  ASSERT_EQ(cmd_move_v(ctx, &p), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x76, 0x02, 0x00, 0xFF, 0x3F,     // 16383
                           0x1B, 0x28, 0x76, 0x02, 0x00, 0x21, 0x0E}));  // 3617
  EXPECT_EQ(ctx->pass.position, 20000);
  p = pass_at(20000);
  ASSERT_EQ(cmd_move_v_short(ctx, &p), 1);
  EXPECT_TRUE(take().empty());
  p = pass_at(19990);  // a step back goes out as one signed command
  ASSERT_EQ(cmd_move_v_short(ctx, &p), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x76, 0x02, 0x00, 0xF6, 0xFF}));
  // A step back beyond the signed 16-bit range cannot be sent.
  p = pass_at(19990 - 40000);
  EXPECT_EQ(cmd_move_v_short(ctx, &p), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(ctx->pass.position, 19990);
}

TEST_F(Commands, LongVerticalMovesOnlyGoForward) {
  ctx->page.top_adjust = 618;
  ctx->page.w_offset = 168;
  PassRecord p = pass_at(-450);  // 618 - 450 - 168 = 0: no move
  ASSERT_EQ(cmd_move_v_long(ctx, &p), 1);
  EXPECT_TRUE(take().empty());
  p = pass_at(-400);
  ASSERT_EQ(cmd_move_v_long(ctx, &p), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x76, 0x04, 0x00, 0x32, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ctx->pass.position, 618 - 400 - 168);

  // A target that lies below the current position fails, and so does one
  // that is ahead of it but less than the W-mode offset: either would send
  // the head somewhere else than the pass expects.
  ctx->pass.position = 100;
  p = pass_at(-530);  // target 88 < 100
  EXPECT_EQ(cmd_move_v_long(ctx, &p), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  ctx->pass.error = 0;
  p = pass_at(-400);  // target 218, minus 168 = 50 < 100
  EXPECT_EQ(cmd_move_v_long(ctx, &p), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(ctx->pass.position, 100);
}

TEST_F(Commands, HorizontalMoves) {
  // Relative: 720 dpi, left start 100, x 0.
  ctx->page.left_start = 100;
  ASSERT_EQ(cmd_move_h_relative(ctx, 0), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x5C, 0x64, 0x00}));
  ctx->page.left_start = 0;
  ASSERT_EQ(cmd_move_h_relative(ctx, 0), 1);
  EXPECT_TRUE(take().empty());
  ASSERT_EQ(cmd_move_h_relative(ctx, 20000), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x5C, 0xFF, 0x3F, 0x1B, 0x5C, 0x21, 0x0E}));
  // At 1440 dpi the fine move counts the left start twice.
  ctx->page.x_dpi = 1440;
  ctx->page.left_start = 10;
  ASSERT_EQ(cmd_move_h_relative(ctx, 5), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x5C, 0x04, 0x00, 0xA0, 0x05, 0x19, 0x00}));

  // Absolute: the left start is doubled in half steps, scaled by
  // 1440 / y dpi without left rounding at 1440 dpi.
  ctx->page.x_dpi = 720;
  ctx->page.left_start = 100;
  ASSERT_EQ(cmd_move_h(ctx, 5), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x24, 0x04, 0x00, 105, 0, 0, 0}));
  ctx->page.second_switch = 6;
  ASSERT_EQ(cmd_move_h_absolute(ctx, 5), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x24, 0x04, 0x00, 205, 0, 0, 0}));
  ctx->page.second_switch = 0;
  ctx->options.left_rounding = 0;
  ctx->page.x_dpi = 1440;
  ASSERT_EQ(cmd_move_h_absolute(ctx, 5), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x24, 0x04, 0x00, 205, 0, 0, 0}));
  ctx->page.left_start = 0;
  ASSERT_EQ(cmd_move_h_absolute(ctx, 0), 1);
  EXPECT_TRUE(take().empty());
  // Beyond the command's range: refused without an error code.
  EXPECT_EQ(cmd_move_h_absolute(ctx, 0x8000000), 0);
  EXPECT_EQ(ctx->pass.error, kRasterOk);
  EXPECT_TRUE(take().empty());
}

TEST_F(Commands, FirmwareMaskAndEscM) {
  // The built-in key 0 holds one byte 00.
  ASSERT_EQ(cmd_send_firm_mask(ctx), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x66, 0x02, 0x00, 0x01, 0x00}));
  std::uint8_t mask[] = {0xAA, 0xBB};
  std::uint8_t* own = ctx->firm_bytes;
  ctx->firm_bytes = mask;
  ctx->firm_count = 2;
  ASSERT_EQ(cmd_send_firm_mask(ctx), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x66, 0x03, 0x00, 0x01, 0xAA, 0xBB}));
  ctx->firm_bytes = own;
  ctx->firm_count = 1;

  ctx->esc_m = 0x0102;
  ctx->page.second_switch = 0;
  ASSERT_EQ(cmd_send_esc_m(ctx), 1);
  ctx->page.second_switch = 6;
  ASSERT_EQ(cmd_send_esc_m(ctx), 1);
  EXPECT_EQ(take(),
            (Bytes{0x1B, 0x28, 0x6D, 0x01, 0x00, 0x02, 0x1B, 0x28, 0x6D, 0x01, 0x00, 0x01}));
}

TEST_F(Commands, ColourSelectInBothForms) {
  ctx->options.ext_raster = 0;
  ASSERT_EQ(cmd_select_color(ctx, 1), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x72, 0x02}));
  ctx->options.color_form = 12;
  ASSERT_EQ(cmd_select_color(ctx, 1), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x72, 0x02, 0x00, 0x00, 0x02}));
  ASSERT_EQ(cmd_select_color(ctx, 4), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x72, 0x02, 0x00, 0x01, 0x02}));
  ctx->options.color_form = 11;
  ctx->page.plane_code = 2;  // three planes: cyan, magenta, yellow
  ASSERT_EQ(cmd_select_color(ctx, 0), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x72, 0x02}));
  EXPECT_EQ(cmd_select_color(ctx, 3), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
}

TEST_F(Commands, RasterResolutionUnits) {
  ctx->pass.region = 2;
  // Head mode 1 at 720 dpi with a 120-dpi head: 14400 / 120 = 120.
  ASSERT_EQ(cmd_raster_resolution(ctx), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x44, 0x04, 0x00, 0x40, 0x38, 120, 20}));
  // A unit that does not fit its byte is refused, not truncated: column
  // step 8 at 360 dpi would be 320.
  ctx->page.x_dpi = 360;
  ctx->regions[2][0].nozzles.column_step = 8;
  EXPECT_EQ(cmd_raster_resolution(ctx), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  EXPECT_TRUE(take().empty());
}

TEST_F(Commands, DotSizeAndMicroWeaveValueChecks) {
  ctx->page.dot_size = 3;
  ASSERT_EQ(cmd_select_dot_size(ctx, 10), 1);  // x 1440 / 720 at 720 dpi
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x65, 0x02, 0x00, 20, 3}));
  EXPECT_EQ(cmd_select_dot_size(ctx, 200), 0);  // 400 does not fit the byte
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  ctx->pass.error = 0;
  ctx->page.dot_size = 5;
  EXPECT_EQ(cmd_select_dot_size(ctx, 10), 0);
  EXPECT_EQ(ctx->pass.error, kRasterOk);

  ctx->page.first_pass_value = 4;
  ASSERT_EQ(cmd_select_mw_mode(ctx), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x28, 0x69, 0x01, 0x00, 0x04}));
  ctx->page.first_pass_value = 5;
  EXPECT_EQ(cmd_select_mw_mode(ctx), 0);
  EXPECT_EQ(ctx->pass.error, kRasterOk);
  EXPECT_TRUE(take().empty());
}

TEST_F(Commands, RasterHeaders) {
  ctx->flags.compression = 1;
  ctx->pass.region = 2;
  // ESC i: colour by plane, bytes per line, lines of the nozzle block.
  ASSERT_EQ(cmd_raster_header(ctx, 48, 0, 0, 1, 0), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x69, 2, 1, 2, 48, 0, 94, 0}));
  ASSERT_EQ(cmd_raster_header_i(ctx, 48, 5, 0), 1);
  EXPECT_EQ(take()[2], 17);
  // Set 1 of extended form 2: three black segments, a third of the lines.
  ctx->pass.set = 1;
  ctx->regions[2][1].nozzles = ctx->regions[2][0].nozzles;
  ASSERT_EQ(cmd_raster_header_i(ctx, 48, 1, 1), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x69, 5, 1, 2, 48, 0, 31, 0}));
  ctx->pass.set = 0;
  // Three planes get cyan, magenta and yellow.
  ctx->page.plane_code = 2;
  ASSERT_EQ(cmd_raster_header_i(ctx, 48, 0, 0), 1);
  EXPECT_EQ(take()[2], 2);
  EXPECT_EQ(cmd_raster_header_i(ctx, 48, 3, 0), 0);
  ctx->page.plane_code = 1;
  // The column step divides the bytes; an empty line is refused.
  ctx->regions[2][0].nozzles.column_step = 4;
  ASSERT_EQ(cmd_raster_header_i(ctx, 48, 0, 0), 1);
  EXPECT_EQ(take()[5], 12);
  EXPECT_EQ(cmd_raster_header_i(ctx, 3, 0, 0), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);

  // ESC . in the short raster form.
  ctx->options.ext_raster = 0;
  ctx->regions[2][0].nozzles.column_step = 2;
  ASSERT_EQ(cmd_raster_header(ctx, 48, 5, 94, 0, 0), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x2E, 1, 5, 10, 94, 192, 0}));
  EXPECT_EQ(cmd_raster_header_dot(ctx, 48, 300, 94), 0);
}

TEST_F(Commands, RasterDataCarriageReturnAndForcePrint) {
  std::vector<std::uint8_t> row(70000, 0x5A);
  ASSERT_EQ(cmd_send_raster_data(ctx, row.data(), 3), 1);
  EXPECT_EQ(take(), (Bytes{0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(cmd_send_raster_data(ctx, row.data(), 65536), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrCommand);
  EXPECT_TRUE(take().empty());

  ASSERT_EQ(cmd_carriage_return(ctx), 1);
  EXPECT_EQ(take(), (Bytes{0x0D}));
  ctx->options.cr_after_pass = 0;
  ASSERT_EQ(cmd_carriage_return(ctx), 1);
  EXPECT_TRUE(take().empty());

  ASSERT_EQ(cmd_force_print(ctx), 1);  // option 7 is off
  EXPECT_TRUE(take().empty());
  ctx->options.force_print = 1;
  ASSERT_EQ(cmd_force_print(ctx), 1);
  EXPECT_EQ(take(), (Bytes{0x1B, 0x06}));
  ctx->page.head_mode = 0;
  ASSERT_EQ(cmd_force_print(ctx), 1);
  EXPECT_TRUE(take().empty());
}

}  // namespace
