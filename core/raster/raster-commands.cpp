// Raster command writer: the command builder of each raster command kind,
// and the senders that pick the kind and its values for each step of a pass.

#include "core/port/commands.h"
#include "core/port/port.h"
#include "core/raster/raster-private.h"

namespace {

using CB = job::CommandBuilder;

// Longest step of one 16-bit move. cmd_move_v_short and cmd_move_h_relative split a longer way
// into several commands.
constexpr i32 kMaxMove16 = 16383;
// Limit of the 32-bit moves, which are not split: a longer way is refused.
constexpr i32 kMaxMove32 = 0x7FFFFFF;

// Turns a refused build or a failed write into kRasterErrCommand, so the senders below can return
// its result directly. A direct call of cmd_build_and_send leaves no such error behind.
int send(RasterContext* ctx, int kind, const CommandParams& c) {
  if (!cmd_build_and_send(ctx, kind, 0, &c)) return raster_fail(ctx, kRasterErrCommand);
  return 1;
}

// Takes a long so that the check sees the full value before the cast to u8, which would silently
// turn 256 into 0.
bool fits_byte(long v) {
  return v >= 0 && v <= 0xFF;
}

}  // namespace

// Builds one command in a stack buffer and hands it to the writer. What b, w and d of the
// parameters mean depends on the kind. A kind that does not belong to the current raster form
// returns 0 before anything is written; otherwise the writer's own answer is returned.
int cmd_build_and_send(RasterContext* ctx, int kind, short flag, const CommandParams* c) {
  // The short colour selects and the dot-count raster header belong to the
  // plain raster form, ESC ( D and ESC i to the extended one.
  const bool ext = ctx->options.ext_raster != 0;
  u8 buf[CB::kMaxFixedCommand];
  u16 n = 0;
  switch (kind) {
    case kCmdSelectColor:
      if (ext) return 0;
      n = CB::SelectColor(buf, c->b[0]);
      break;
    case kCmdSelectColorDensity:
      if (ext) return 0;
      n = CB::SetColorLt(buf, c->b[0], c->b[1]);
      break;
    case kCmdRawData:
      // Raw data goes to the writer straight from the caller's memory, because buf has room for
      // fixed-size commands only.
      if (c->length > 0xFFFF) return 0;
      return os_write_command(ctx->writer, kind, c->data, static_cast<int>(c->length), flag);
    case kCmdRasterDot:
      if (ext) return 0;
      n = CB::PrintRasterGraphics(buf, c->b[0], c->b[1], c->b[2], c->b[3], c->w[0]);
      break;
    case kCmdMicroWeave:
      n = CB::SelectPrinterMW(buf, c->b[0]);
      break;
    case kCmdAbsVPos:
      n = CB::SetAbsVPos(buf, c->w[0]);
      break;
    case kCmdRelVPos:
      n = CB::SetRelVPos(buf, c->w[0]);
      break;
    case kCmdAbsHPos:
      n = CB::SetAbsHPos(buf, c->w[0]);
      break;
    case kCmdRelHPos:
      n = CB::SetRelHPos(buf, c->w[0]);
      break;
    case kCmdRelFineHPos:
      n = CB::SetRelFineHPos(buf, c->w[0]);
      break;
    case kCmdFormFeed:
      n = CB::FormFeed(buf);
      break;
    case kCmdCarriageReturn:
      n = CB::CarriageReturn(buf);
      break;
    case kCmdForcePrint:
      n = CB::ForcePrint(buf);
      break;
    case kCmdEscD:
      n = CB::SetEscD(buf, c->w[0]);
      break;
    case kCmdDotSize:
      n = CB::SelectDotsize(buf, c->b[0], c->b[1]);
      break;
    case kCmdRasterResolution:
      if (!ext) return 0;
      n = CB::SetRasterResolution(buf, c->w[0], c->b[0], c->b[1]);
      break;
    case kCmdRasterI:
      if (!ext) return 0;
      n = CB::PrintRasterI(buf, c->b[0], c->b[1], c->b[2], c->w[0], c->w[1]);
      break;
    case kCmdAbsVPosLong:
      n = CB::SetAbsVPosEx(buf, c->d);
      break;
    case kCmdRelVPosLong:
      n = CB::SetRelVPosEx(buf, c->d);
      break;
    case kCmdAbsHPosLong:
      n = CB::SetAbsHPosEx(buf, c->d);
      break;
    case kCmdEscM:
      n = CB::SetEscM(buf, c->b[0]);
      break;
    case kCmdFirmMask:
      n = CB::SendFirmMask(buf, c->w[0]);
      break;
    default:  // 2, 21 to 23 and anything above 25
      return 0;
  }
  return os_write_command(ctx->writer, kind, buf, n, flag);
}

// Row distance in units of 1/14400 inch for the extended form and 1/3600 for the plain one: at 720
// dpi that is 20 or 5. In head mode 1 the distance is that of the nozzles: 720 dpi with a pitch of
// 4 gives density 180, so 80 or 20. A result of 0 means no usable pitch, and cmd_raster_resolution
// refuses it. Outside head mode 1, y_dpi must not be zero.
int raster_vertical_unit(const RasterContext* ctx) {
  const int base = ctx->options.ext_raster ? 14400 : 3600;
  const RasterPageInfo& pg = ctx->page;
  if (pg.head_mode == 1) {
    const int density = pg.pitch > 0 ? pg.y_dpi / pg.pitch : 0;
    return density > 0 ? base / density : 0;
  }
  return base / pg.y_dpi;
}

int raster_pass_lines(const RasterContext* ctx) {
  const NozzleBlock& b = current_block(ctx);
  int lines = block_slots(b) + b.reserve;
  // In this case three colours share the block, so each gets a third of the lines: 180 become 60.
  // The condition must stay the same as the one in cmd_raster_header_i that picks the colour from
  // b.
  if (ctx->options.ext_raster == 2 && ctx->page.planes >= 2 && ctx->pass.set == 1) lines /= 3;
  return lines;
}

int cmd_select_mw_mode(RasterContext* ctx) {
  const int v = ctx->page.first_pass_value;
  if (v < 1 || v > 4) return 0;
  CommandParams c{};
  c.b[0] = static_cast<u8>(v);
  return send(ctx, kCmdMicroWeave, c);
}

int cmd_select_dot_size(RasterContext* ctx, u16 v) {
  if (ctx->page.dot_size > 4 || ctx->page.dot_size < 0) return 0;
  long value = v;
  // The factor comes from the vertical resolution: at 360 by 360 dpi it is 4, so v = 10 is sent as
  // 40, while v = 64 gives 256 and is refused.
  if (ctx->page.x_dpi != 1440) value = value * (1440 / ctx->page.y_dpi);
  if (!fits_byte(value)) return raster_fail(ctx, kRasterErrCommand);
  CommandParams c{};
  c.b[0] = static_cast<u8>(value);
  c.b[1] = static_cast<u8>(ctx->page.dot_size);
  return send(ctx, kCmdDotSize, c);
}

int cmd_raster_resolution(RasterContext* ctx) {
  const long v = raster_vertical_unit(ctx);
  // Multiplying before dividing keeps the precision: a column step of 2 at 720 dpi gives 28800 /
  // 720 = 40.
  const long h = static_cast<long>(current_block(ctx).column_step) * 14400 / ctx->page.x_dpi;
  // A unit that does not fit its byte would place every row wrongly.
  if (v <= 0 || !fits_byte(v) || h <= 0 || !fits_byte(h))
    return raster_fail(ctx, kRasterErrCommand);
  CommandParams c{};
  // The base that both units count in. It must match the one raster_vertical_unit uses for the
  // extended form, the only form in which this command is accepted.
  c.w[0] = 14400;
  c.b[0] = static_cast<u8>(v);
  c.b[1] = static_cast<u8>(h);
  return send(ctx, kCmdRasterResolution, c);
}

int cmd_send_esc_m(RasterContext* ctx) {
  CommandParams c{};
  // esc_m packs two values, and second_switch selects the high byte: 0x1234 sends 0x12 with it and
  // 0x34 without.
  c.b[0] = static_cast<u8>(ctx->page.second_switch ? ctx->esc_m >> 8 : ctx->esc_m & 0xFF);
  return send(ctx, kCmdEscM, c);
}

// Two commands that belong together: the mask header, then the mask bytes as raw data. If the
// header fails, the bytes are held back, as the printer would otherwise receive them unannounced.
int cmd_send_firm_mask(RasterContext* ctx) {
  CommandParams c{};
  c.w[0] = static_cast<u16>(ctx->firm_count + 1);
  if (!send(ctx, kCmdFirmMask, c)) return 0;
  CommandParams d{};
  d.data = ctx->firm_bytes;
  d.length = static_cast<u32>(ctx->firm_count);
  return send(ctx, kCmdRawData, d);
}

int cmd_move_v(RasterContext* ctx, const PassRecord* pass) {
  return ctx->options.long_vmove ? cmd_move_v_long(ctx, pass) : cmd_move_v_short(ctx, pass);
}

// Moves from the tracked position to the pass start. A long way is split: 40000 goes out as 16383,
// 16383 and 7234. The loop leaves at least 1, so the last command is never empty. The position is
// stored only after every step was sent.
int cmd_move_v_short(RasterContext* ctx, const PassRecord* pass) {
  const long target = static_cast<long>(pass->start) + ctx->page.top_adjust;
  long diff = target - ctx->pass.position;
  if (diff == 0) return 1;
  // The 2-byte move is signed: a step back beyond it cannot be sent.
  if (diff < -32768) return raster_fail(ctx, kRasterErrCommand);
  CommandParams c{};
  while (diff > kMaxMove16) {
    c.w[0] = kMaxMove16;
    if (!send(ctx, kCmdRelVPos, c)) return 0;
    diff -= kMaxMove16;
  }
  // A step back skips the loop and is sent in one command as a two's complement word: -5 becomes
  // 0xFFFB.
  c.w[0] = static_cast<u16>(static_cast<i16>(diff));
  if (!send(ctx, kCmdRelVPos, c)) return 0;
  ctx->pass.position = static_cast<i32>(target);
  return 1;
}

int cmd_move_v_long(RasterContext* ctx, const PassRecord* pass) {
  const long target = static_cast<long>(pass->start) + ctx->page.top_adjust;
  // Compares the target before w_offset is taken off, so a negative offset cannot turn a step back
  // into a forward move.
  if (target < ctx->pass.position) return raster_fail(ctx, kRasterErrCommand);
  const long to = target - ctx->page.w_offset;
  const long d = to - ctx->pass.position;
  // The paper moves forward only: a move back, or one beyond the command's
  // range, would leave the head somewhere else than the pass expects.
  if (d < 0 || d > kMaxMove32) return raster_fail(ctx, kRasterErrCommand);
  if (d > 0) {
    CommandParams c{};
    c.d = static_cast<i32>(d);
    if (!send(ctx, kCmdRelVPosLong, c)) return 0;
  }
  // The offset stays in the tracked position: from 100 to a target of 150 with w_offset 20, the
  // move is 30 and 130 is stored.
  ctx->pass.position = static_cast<i32>(to);
  return 1;
}

// Maps a raster plane to its colour code. Colour form 12 is tested first and so overrules plane
// code 2. Three-plane pages have no black, so kColor3 is kColor without its first entry and plane
// 0 yields 2, not 0. Each range check guards the table lookup after it. Both commands exist in the
// plain raster form only; in the extended one the builder refuses them.
int cmd_select_color(RasterContext* ctx, int plane) {
  static constexpr u8 kDensity[6][2] = {{0, 0}, {0, 2}, {0, 1}, {0, 4}, {1, 2}, {1, 1}};
  static constexpr u8 kColor[4] = {0, 2, 1, 4};
  static constexpr u8 kColor3[3] = {2, 1, 4};
  CommandParams c{};
  if (ctx->options.color_form == 12) {
    if (plane < 0 || plane >= 6) return raster_fail(ctx, kRasterErrCommand);
    c.b[0] = kDensity[plane][0];
    c.b[1] = kDensity[plane][1];
    return send(ctx, kCmdSelectColorDensity, c);
  }
  if (ctx->page.plane_code == 2) {
    if (plane < 0 || plane >= 3) return raster_fail(ctx, kRasterErrCommand);
    c.b[0] = kColor3[plane];
  } else {
    if (plane < 0 || plane >= 4) return raster_fail(ctx, kRasterErrCommand);
    c.b[0] = kColor[plane];
  }
  return send(ctx, kCmdSelectColor, c);
}

// Both forms add the page's left start to x themselves, so x must come without it.
int cmd_move_h(RasterContext* ctx, i32 x) {
  return ctx->options.abs_hmove ? cmd_move_h_absolute(ctx, x) : cmd_move_h_relative(ctx, x);
}

int cmd_move_h_relative(RasterContext* ctx, i32 x) {
  const i32 left = ctx->page.left_start;
  if (x == 0 && left == 0) return 1;
  const bool fine = ctx->page.x_dpi == 1440;
  // At 1440 dpi the left start counts double: x = 10 with a left start of 5 moves 20, at other
  // resolutions 15.
  long amount = fine ? static_cast<long>(x) + 2L * left : static_cast<long>(x) + left;
  if (amount < 0) return raster_fail(ctx, kRasterErrCommand);
  const int kind = fine ? kCmdRelFineHPos : kCmdRelHPos;
  CommandParams c{};
  while (amount > kMaxMove16) {
    c.w[0] = kMaxMove16;
    if (!send(ctx, kind, c)) return 0;
    amount -= kMaxMove16;
  }
  c.w[0] = static_cast<u16>(amount);
  return send(ctx, kind, c);
}

int cmd_move_h_absolute(RasterContext* ctx, i32 x) {
  const RasterPageInfo& pg = ctx->page;
  if (x == 0 && pg.left_start == 0) return 1;
  // Factor that brings the left start to the units of x: 1440 by 720 dpi without left_rounding
  // gives 2, so x = 10 and a left start of 5 give position 20.
  long f = 1;
  if (!ctx->options.left_rounding && pg.x_dpi == 1440) {
    f = 1440 / pg.y_dpi;
  } else if (pg.second_switch) {
    f = 2;
  }
  const long position = static_cast<long>(x) + static_cast<long>(pg.left_start) * f;
  // Returns 0 without setting an error code, unlike the range checks of the relative move.
  if (position > kMaxMove32 || position < 0) return 0;
  CommandParams c{};
  c.d = static_cast<i32>(position);
  return send(ctx, kCmdAbsHPosLong, c);
}

int cmd_raster_header(RasterContext* ctx, i32 bytes, int vertical_density, int nozzles, int a,
                      int b) {
  // The extended header uses only a and b, the plain one only the density and the nozzle count.
  if (ctx->options.ext_raster) return cmd_raster_header_i(ctx, bytes, a, b);
  return cmd_raster_header_dot(ctx, bytes, vertical_density, nozzles);
}

int cmd_raster_header_dot(RasterContext* ctx, i32 bytes, int vertical_density, int nozzles) {
  const int step = current_block(ctx).column_step;
  if (step <= 0) return raster_fail(ctx, kRasterErrCommand);
  // Dots per line: 100 bytes with a column step of 2 give 400. The step is checked first because
  // it is the divisor.
  const long width = static_cast<long>(bytes) * 8 / step;
  const long hdensity = static_cast<long>(step) * 3600 / ctx->page.x_dpi;
  // These checks must come before the casts below: a width of 65536 would otherwise be sent as 0.
  if (width < 0 || width >= 65536 || !fits_byte(hdensity) || !fits_byte(vertical_density) ||
      !fits_byte(nozzles))
    return raster_fail(ctx, kRasterErrCommand);
  CommandParams c{};
  c.b[0] = static_cast<u8>(ctx->flags.compression);
  c.b[1] = static_cast<u8>(vertical_density);
  c.b[2] = static_cast<u8>(hdensity);
  c.b[3] = static_cast<u8>(nozzles);
  c.w[0] = static_cast<u16>(width);
  return send(ctx, kCmdRasterDot, c);
}

int cmd_raster_header_i(RasterContext* ctx, i32 bytes, int a, int b) {
  static constexpr u8 kSetOne[3] = {6, 5, 0};
  static constexpr u8 kColor[6] = {0, 2, 1, 4, 18, 17};
  static constexpr u8 kColor3[3] = {2, 1, 4};
  const int step = current_block(ctx).column_step;
  if (step <= 0) return raster_fail(ctx, kRasterErrCommand);
  // Whole bytes per line: 90 bytes at step 2 give 45. Fewer bytes than the step give 0, which is
  // refused below.
  const long per_line = bytes / step;
  const int lines = raster_pass_lines(ctx);
  if (per_line <= 0 || per_line >= 65536 || lines <= 0 || lines >= 65536)
    return raster_fail(ctx, kRasterErrCommand);
  u8 color;
  // Here b selects the colour and a is ignored; in the other two cases it is the reverse.
  if (ctx->options.ext_raster == 2 && ctx->page.planes >= 2 && ctx->pass.set == 1) {
    if (b < 0 || b >= 3) return raster_fail(ctx, kRasterErrCommand);
    color = kSetOne[b];
  } else if (ctx->page.plane_code == 2) {
    // Three planes are cyan, magenta and yellow, as the short colour select
    // has them; the six-colour numbering would print cyan as black.
    if (a < 0 || a >= 3) return raster_fail(ctx, kRasterErrCommand);
    color = kColor3[a];
  } else {
    if (a < 0 || a >= 6) return raster_fail(ctx, kRasterErrCommand);
    color = kColor[a];
  }
  CommandParams c{};
  c.b[0] = color;
  c.b[1] = static_cast<u8>(ctx->flags.compression);
  c.b[2] = static_cast<u8>(ctx->page.bits_per_dot);
  c.w[0] = static_cast<u16>(per_line);
  c.w[1] = static_cast<u16>(lines);
  return send(ctx, kCmdRasterI, c);
}

// The longest block is 65535 bytes, the same limit the raw data case of cmd_build_and_send
// applies.
int cmd_send_raster_data(RasterContext* ctx, const u8* data, u32 length) {
  if (length >= 65536) return raster_fail(ctx, kRasterErrCommand);
  CommandParams c{};
  c.data = data;
  c.length = length;
  return send(ctx, kCmdRawData, c);
}

// With the option off, having nothing to send counts as success, so a caller can go on without
// testing the option itself.
int cmd_carriage_return(RasterContext* ctx) {
  if (!ctx->options.cr_after_pass) return 1;
  CommandParams c{};
  return send(ctx, kCmdCarriageReturn, c);
}

// Needs both the option and head mode 1; otherwise it succeeds without sending, as
// cmd_carriage_return does.
int cmd_force_print(RasterContext* ctx) {
  if (!ctx->options.force_print || ctx->page.head_mode != 1) return 1;
  CommandParams c{};
  return send(ctx, kCmdForcePrint, c);
}
