// The raster context and the functions of the pipeline that work on it.
//
// One RasterContext carries a job from raster_open to raster_close: the
// flags and command options, six page regions in two weave sets, the pass
// state of the page being printed, the page information, the line store and
// the buffers of pass output. Every function returns 1 for success and 0 for
// failure and leaves an error code (RasterError) in the pass state.
#ifndef VRK_CORE_RASTER_RASTER_PRIVATE_H
#define VRK_CORE_RASTER_RASTER_PRIVATE_H

#include <cstddef>
#include <cstdint>

#include "core/port/port.h"
#include "core/raster/raster.h"

using i16 = std::int16_t;
using i32 = std::int32_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// Limits of the fixed arrays below and of what a model table may ask for.
constexpr int kMaxPlanes = 6;
constexpr int kMaxPitch = 12;           // nozzle pitch (raster_check_limits)
constexpr int kMaxRegionNozzles = 200;  // feed + overlap + extra + reserve
constexpr int kMaxPitchPasses = 96;     // pitch x passes
constexpr int kMaxPassStarts = 96;      // start list of a region
constexpr int kMaxSequence = 96;        // sequences that are rotated or re-phased
constexpr int kUnlimitedPasses = 0xFFFFFF;
constexpr int kPassLimitUnset = -100;
constexpr int kNoModeOffset = 0x7FFF;
constexpr int kDefaultPassSelector = 5;  // a paper record's -1, or no record
constexpr int kCompressionParam = 253;   // read as the signed byte -3: PackBits runs from 3
constexpr int kPercentFull = 100;        // a region's full nozzle set

// Feed rules: how a region finds the paper feed after each pass (a region's
// feed rule; a value of 0 or more names a feed sequence instead).
enum FeedRule : int {
  kRuleOneRaster = -1,
  kRuleThreeRasters = -2,
  kRuleFiveRasters = -3,
  kRuleLikeBody = -4,       // regions 1 and 3: region 2's rule; others: the feed nozzles
  kRuleSequence = -5,       // the region's feed sequence
  kRuleEveryPasses = -6,    // 1 after each round of the region's passes, else 0
  kRuleLowerRegion = -7,    // the rule of the nearest lower region with passes
  kRuleFeedNozzles = -8,    // the region's feed-nozzle count
  kRuleNoFeed = -9,         // 0; as a region's rule it empties the region
  kRuleInvalid = -10,       // fails
  kRuleBodyAhead = -11,     // region 2's sequence, p - 1 passes ahead
  kRuleHigherRegion = -12,  // the rule of the nearest higher region with passes
};

// The weave-switch mode row whose region 1 counts its feeds from index 3 and
// whose bottom and run-out sequences rotate rather than reverse.
constexpr int kModeRowRotating = 66;

// A set's second-set offset of -11 marks the set as offset.
constexpr int kSecondSetOffset = -11;

// Transition codes: in the weave-switch modes the percent field of regions
// 3, 4 and 5 tells how the scheduler moves into the region.
enum TransitionCode : int {
  kTransitionToFirst = -400,     // region 3: feed up to its first raster; 5: start at 3's end
  kTransitionByModeRow = -305,   // the mode row decides (sequences reversed or rotated)
  kTransitionRotate = -304,      // region 3's sequence rotated by the old pass index
  kTransitionAtOldIndex = -303,  // region 3's feed at the old pass index
  kTransitionAtFirst = -302,     // region 3's first feed
  kTransitionAtCounter = -301,   // 3: the feed at the pass counter; 5: after 3's start
  kTransitionLessPitch = -300,   // the body's feed less the pitch
  kTransitionKeep = -200,        // the body's feed; region 4: a value by its end row
};

// End-region selectors of a RasterModeTable row below 0: the paper that is
// longer than the page makes the page as long as itself.
constexpr int kEndPageAsPaper = -1002;          // and region 3 takes rule -4
constexpr int kEndPageAsPaperKeepRule = -1001;  // region 3 keeps its rule
// Host sizes the pipeline accepts: a row of at most 1 MiB per plane and a
// page of at most 2^24 rasters keep every product below 2^31.
constexpr i32 kMaxRowBytes = 1 << 20;
constexpr i32 kMaxPageRows = 1 << 24;

// Slot flag bits (nozzle marking).
constexpr u8 kSlotMasked = 0x01;
constexpr u8 kSlotIdle = 0x02;
constexpr u8 kSlotPageEnd = 0x04;
constexpr u8 kSlotCompletes = 0x08;

// RasterLine flag bits.
constexpr u8 kLineFree = 0x01;
constexpr u8 kLineOwnBuffer = 0x02;
constexpr u8 kLineOrdinary = 0x04;

struct RasterJobFlags {
  i32 reserved_bit;  // raster flag 0x04
  i32 zero;
  i32 option_switch;      // 1 at open; not read
  i32 compression_param;  // 253, read as the signed byte -3
  i32 paper_longer;       // the paper is longer than the page
  i32 end_of_page;        // set by the page end
  i32 compression;        // PackBits on for the plane being written
  i32 dot_position;       // 1: the horizontal move applies the left start
  i32 form_feed;          // send a form feed at the page end
  i32 sparse;             // sparse-pass mode
};

// Values of the CommandOptionTable, in its order.
struct RasterCommandOptions {
  i32 color_form;  // 12: ESC ( r, any other value: ESC r
  i32 cr_after_pass;
  i32 hpos_form;      // horizontal position once per pass, in the ESC ( e form
  i32 ext_raster;     // 0 none, 1, 2: ESC ( D and ESC i instead of ESC .
  i32 abs_hmove;      // ESC ( $
  i32 long_vmove;     // ESC ( v with 4 bytes
  i32 left_rounding;  // the left start stays in x dpi units
  i32 force_print;    // ESC 06 after every pass (head mode 1)
  i32 send_mw;        // ESC ( i before the first pass
  i32 send_dot_size;  // ESC ( e before the first pass
};

// A feed or mask sequence copied out of its model table (it is reversed,
// rotated and re-phased in place).
struct RasterSequence {
  i32 id;  // -1: none
  i32 count;
  i32* values;  // feeds in rasters, or masks in the low 16 bits
};

struct NozzleBlock {
  i32 feed;  // rasters the paper advances per pass, in nozzles
  i32 overlap;
  i32 extra;
  i32 reserve;
  i32 reserved_a;
  i32 reserved_b;
  i32 column_step;    // 1, 2, 4 or 8: every n-th dot column per pass
  i32 passes;         // passes that print each raster
  i32 pass_override;  // -1: none
  i32 mode_row;       // the table row that filled the region
  i32 selector;       // pass-table selector
  i32 table_value;
};

struct RasterRegion {
  i32 kind;          // region number 0..5
  i32 first_raster;  // of the region's first pass; negative above the page
  i32 pass_limit;    // -100 still to be computed, 0xFFFFFF unlimited
  i32 feed_rule;     // negative rule code; -5 = from the feed sequence
  RasterSequence feed;
  RasterSequence mask;
  i32 percent;  // 100 full nozzle set; a transition code with the weave switch
  NozzleBlock nozzles;
  i32 last_raster;
  i32 pass_starts[kMaxPassStarts];
  i32 pass_start_count;
};

struct RasterPageInfo {
  i32 plane_code;
  i32 print_kind;
  i16 x_dpi;
  i16 y_dpi;
  i32 head_mode;  // 0 band mode, 1 driver weave, 2 printer weave
  i32 direction;  // direction variant 0 or 1
  i32 dot_size;
  i16 top_adjust;  // rows between the paper's top and raster 0
  i16 bottom_adjust;
  i32 left_start;  // dots (aligned at open)
  i32 row_bytes;   // bytes of one plane row in a line
  i32 page_rows;
  i32 paper_rows;
  i32 planes;
  i32 bits_per_dot;
  i32 pitch;        // rasters between neighbouring nozzles
  i32 align_bytes;  // row bytes added at open
  i32 remaining;    // set by the bottom transition
  i32 first_pass_value;
  i32 plane_set_fill;  // bytes that round a line up to 256
  i32 bit_shift;       // bits each row is shifted right by
  i32 nozzle_total;    // -1 when the mode has no nozzle index
  i32 group_first[kMaxPlanes];
  i32 group_second[kMaxPlanes];
  i32 first_printed;  // L0 of the pass-state reset
  i32 weave_switch;
  i32 trailing_bytes;
  i16 tail_kind;
  i16 second_switch;  // half-step horizontal positions when non-zero
  i16 mode_offset;
  i16 w_offset;    // rows the weave-switch modes start above the top adjustment
  i32 min_bottom;  // minimum bottom adjustment, paper longer than page
};

struct PassState {
  i32 pass_counter;  // -1 before the first pass of a page
  i32 region;
  i32 pass_index;
  i32 position;    // current vertical position of the head
  i32 last_taken;  // last raster taken into the line store
  i32 error;
  i32 ink_group;  // phase group of the last raster with ink
  i32 page_started;
  i32 set;
  i32 set_bound_a;
  i32 set_bound_b;
  i32 set_state;  // 0..4
  i32 last_start;
  i32 next_data[kMaxPitch];  // sparse mode: next raster with data per phase
  i32 pending_advance;
};

struct RasterLine {
  i32 raster;
  i32 send_bytes;
  i32 reserved;
  u16 printed;  // union of the pass masks already printed
  u8 flags;
  u8* buffer;  // planes x row bytes + plane-set fill
  i32 leading[kMaxPlanes];
  i32 trailing[kMaxPlanes];
  u8 blank[kMaxPlanes];
};

struct NozzleSlot {
  i32 nozzle;
  i32 raster;
  u8 flags;
  RasterLine* line;
};

struct PassRecord {
  i32 start;
  i32 slot_count;
  i32 work_leading;  // per plane: blank bytes cut before and after the extent
  i32 work_trailing;
  NozzleSlot* slots;
  u16 mask;
  i32 skip;    // the plane being prepared has nothing to send
  i32 planes;  // planes the pass prints: all for set 0, 1 for set 1
};

struct SetInfo {
  i32 offset_flag;  // the set is offset (second-set offset -11)
  i32 second_start;
  i32 offset;
  i32 nozzle_span;
};

struct RasterContext {
  RasterOpenFailure open_failure;  // why the set-up failed, the first step that told
  RasterJobFlags flags;
  RasterCommandOptions options;
  u16 esc_m;     // 0xFFFF none
  i16 firm_key;  // -1 none
  i16 firm_count;
  u8* firm_bytes;
  u16 default_mask;  // 0xAAAA or 0xCCCC
  u16 default_mask_inverse;
  RasterRegion regions[6][2];  // [region][set]
  PassState pass;
  RasterPageInfo page;
  PassRecord* records[2];
  i32 pool_size;
  RasterLine* lines;
  i32 phase_ink[kMaxPitch];
  i32 phase_cursor[kMaxPitch];
  OutputWriter* writer;  // also the model-table provider
  u8* mask_tables[24];
  // Regions 3 and 5 of both sets as they stood at open, with their feed and
  // mask sequences: the bottom transitions rewrite them in place, and every
  // page must start from the same state. saved_regions[0][0] is region 3 of
  // set 0 with its mask sequence, saved_regions[1][0] region 5 with its feeds.
  RasterRegion saved_regions[2][2];
  i32 saved_page_rows;
  SetInfo sets[2];
  u8* compression_buffer;
  i32 compression_size;

  // Buffers and bookkeeping of this implementation.
  u8* row_buffer;  // masked and packed rows
  i32 row_buffer_size;
  u8* zero_row;
  u8* pool_block;  // the line buffers, one block
  u8* mask_block;
  i32 mask_step;     // column step the mask tables were loaded for
  i32 group_size;    // records per phase group
  i32 set_count;     // 1, or 2 when the mode names a second weave set
  i32 user_value;    // raster_set_param id 2
  i32 freed_below;   // rasters below this were released (outside sparse mode)
  i32 stall_passes;  // passes in a row that neither moved nor freed a line
  i32 stall_start;   // start of the pass before
};

// --- set-up (raster-open.cpp) -------------------------------------------------

// The set-up's steps return 1, or 0 with the reason in ctx->open_failure.
// raster_create_context leaves the context in *out as far as it was built,
// also when it fails (0 without a context: no memory for it).
int raster_create_context(const RasterOpenArgs& args, RasterContext** out);
int raster_load_regions(RasterContext* ctx);
int raster_fill_context(RasterContext* ctx);
int raster_check_limits(const RasterContext* ctx);
void raster_destroy_context(RasterContext* ctx);

// Frees the values of a sequence and marks it empty.
void raster_sequence_free(RasterSequence* s);
// Copies a sequence (values included); 0 without memory.
int raster_sequence_copy(RasterSequence* to, const RasterSequence& from);

// --- pass scheduler (raster-weave.cpp) ----------------------------------------

int weave_feed_lookup(RasterContext* ctx, int pass_index, int rule, int region, int* feed);
int weave_feed_sum(RasterContext* ctx, int first, int n, int rule, int region, int* sum);
int weave_setup_regions(RasterContext* ctx);
int weave_set_region_ends(RasterContext* ctx);
void raster_reset_passes(RasterContext* ctx);
int raster_group_span(const RasterContext* ctx);
int raster_head_span(const RasterContext* ctx, int set, int region);
PassRecord* pass_alloc(int slots);
int pass_free(PassRecord* record);
PassRecord* weave_next_pass(RasterContext* ctx, PassRecord* pass);
PassRecord* weave_advance(RasterContext* ctx, PassRecord* pass);

// --- nozzle marking (raster-mark.cpp) -----------------------------------------

int weave_mark_pass(RasterContext* ctx, PassRecord* pass, int region, int pass_index);
int weave_choose_mask(RasterContext* ctx, const NozzleSlot* slot, int region, int pass_index,
                      u16* mask);
int weave_normalize_mask(u16* mask, int period, int bits_per_dot);
int weave_list_starts(RasterContext* ctx, int region, int set, int first_index, int start);
int weave_rephase_masks(RasterContext* ctx, int from, int to, int offset);
int weave_rotate_sequence(RasterSequence* s, int amount);

// --- line store (raster-lines.cpp) ---------------------------------------------

int line_pool_create(RasterContext* ctx, i32 pool_size, i32 line_bytes);
void line_pool_destroy(RasterContext* ctx);
int line_phase(const RasterContext* ctx, i32 raster);
RasterLine* line_find(const RasterContext* ctx, i32 raster);
RasterLine* line_take_free(RasterContext* ctx, i32 raster);
int line_copy_row(RasterContext* ctx, RasterLine* line, const u8* source, i32 start, i32 count,
                  int plane, i32 bit_shift);
int line_inked_planes(const RasterContext* ctx, const RasterLine* line, int follow_offsets);
void line_release_all(RasterContext* ctx);
i32 plane_raster(const RasterContext* ctx, const NozzleSlot* slot, int plane);
RasterLine* plane_line(const RasterContext* ctx, const NozzleSlot* slot, int plane);
int slot_prints_plane(const RasterContext* ctx, const NozzleSlot* slot, const RasterLine* line,
                      int plane);
i32 pass_plane_extent(RasterContext* ctx, PassRecord* pass, int plane, i32* position, i32* bytes);
int pass_plane_prepare(RasterContext* ctx, PassRecord* pass, int plane, i32* position, i32* bytes);
int pass_check_lines(RasterContext* ctx, PassRecord* pass, int* has_ink);
const u8* pass_row_data(RasterContext* ctx, PassRecord* pass, int slot, i32 default_bytes,
                        i32* bytes, int nozzle_row, int plane);
i32 packbits_encode(const RasterContext* ctx, const u8* source, u8* destination, i32 count,
                    int write, int min_repeat);

// The nozzle block of the current region and set.
inline const NozzleBlock& current_block(const RasterContext* ctx) {
  return ctx->regions[ctx->pass.region][ctx->pass.set].nozzles;
}
inline i32 block_slots(const NozzleBlock& b) {
  return b.feed + b.overlap + b.extra;
}

// --- pass dot masks (raster-masks.cpp) ----------------------------------------

// Mask classes: 0 2-phase A, 1 2-phase B, 2..5 4-phase 0..3, 6..9 8-phase
// with the field in the low byte, 10..13 in the high byte; -1 none.
int mask_class(u16 mask, int bits_per_dot);
// The 256 bytes of one packing or AND table (the model tables 103 and 104).
void mask_table_bytes(int bits_per_dot, int step, int group, int table, u8* out);
// The bytes of the mask tables of a column step (0 counts as 1), 0 for a
// step the tables do not know.
long mask_tables_size(int column_step);
int raster_load_mask_tables(RasterContext* ctx, int bits_per_dot);
int pass_mask_filter(RasterContext* ctx, const u8* source, u8* destination, i32* length, u16 mask,
                     int packing, int bits_per_dot);

// --- raster command writer (raster-commands.cpp) --------------------------------

// The parameter record of one command, read as the kind needs it.
struct CommandParams {
  u8 b[6];
  u16 w[2];
  i32 d;
  const u8* data;
  u32 length;
};

int cmd_build_and_send(RasterContext* ctx, int kind, short flag, const CommandParams* params);
int cmd_select_mw_mode(RasterContext* ctx);
int cmd_select_dot_size(RasterContext* ctx, u16 v);
int cmd_raster_resolution(RasterContext* ctx);
int cmd_send_esc_m(RasterContext* ctx);
int cmd_send_firm_mask(RasterContext* ctx);
int cmd_move_v(RasterContext* ctx, const PassRecord* pass);
int cmd_move_v_short(RasterContext* ctx, const PassRecord* pass);
int cmd_move_v_long(RasterContext* ctx, const PassRecord* pass);
int cmd_select_color(RasterContext* ctx, int plane);
int cmd_move_h(RasterContext* ctx, i32 x);
int cmd_move_h_relative(RasterContext* ctx, i32 x);
int cmd_move_h_absolute(RasterContext* ctx, i32 x);
int cmd_raster_header(RasterContext* ctx, i32 bytes, int vertical_density, int nozzles, int a,
                      int b);
int cmd_raster_header_dot(RasterContext* ctx, i32 bytes, int vertical_density, int nozzles);
int cmd_raster_header_i(RasterContext* ctx, i32 bytes, int a, int b);
int cmd_send_raster_data(RasterContext* ctx, const u8* data, u32 length);
int cmd_carriage_return(RasterContext* ctx);
int cmd_force_print(RasterContext* ctx);

// The vertical unit of the raster commands and the rows of a pass.
int raster_vertical_unit(const RasterContext* ctx);
int raster_pass_lines(const RasterContext* ctx);

// --- band intake and pass output (raster-band.cpp) ------------------------------

int raster_end_page(RasterContext* ctx, int may_emit);
RasterLine* raster_get_line_slot(RasterContext* ctx, i32 raster, int may_emit);
int raster_emit_pass(RasterContext* ctx);
int raster_write_pass(RasterContext* ctx, PassRecord* pass);
void raster_page_reset(RasterContext* ctx);
// The x of a pass's horizontal move for an extent at dot x: dots, or half
// steps with the second switch. False when the second switch has no period.
bool raster_horizontal_position(const RasterContext* ctx, const PassRecord* pass, i32 x, long* out);

// Records an error code and returns 0, for the common failure path.
inline int raster_fail(RasterContext* ctx, int code) {
  ctx->pass.error = code;
  return 0;
}

// Records why the set-up failed, unless a step further in already told,
// and returns 0.
inline int open_fail(RasterContext* ctx, RasterOpenFailure why) {
  if (ctx->open_failure == kRasterOpenOk) ctx->open_failure = why;
  return 0;
}

// Planes of a plane code: 0 one, 1 four, 2 three, 3 six; 0 for any other.
inline int raster_plane_count(int plane_code) {
  switch (plane_code) {
    case 0:
      return 1;
    case 1:
      return 4;
    case 2:
      return 3;
    case 3:
      return 6;
    default:
      return 0;
  }
}

#endif  // VRK_CORE_RASTER_RASTER_PRIVATE_H
