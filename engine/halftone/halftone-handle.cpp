// The halftone handle: creation, the pull of its resources (id list, LUT node
// table, threshold matrix, dot-weight set) and the release of its memory.

#include <climits>
#include <cstring>

#include "engine/base/byte-order.h"
#include "engine/halftone/halftone-private.h"
#include "engine/halftone/halftone-vector.h"
#include "engine/resources/resources.h"

namespace {

// ht_read_matrix looks for these four bytes at offset 4 of a block; when they match, the block has
// the 32-byte header, otherwise the 4-byte one.
constexpr std::uint8_t kMatrixMagic[4] = {0xCF, 0xF9, 0x2E, 0x47};
// Length-prefixed pattern for check_pattern: the leading 4 is the count of bytes to compare, not
// part of the match.
constexpr std::uint8_t lap_htmisc_ext[5] = {4, 0xFB, 0x69, 0xF7, 0xDD};

using bytes::le16;
using bytes::le32;

// An id list slot as a resource id: 0xFFFF (no block) is -1.
int slot_id(std::uint16_t v) {
  return v == 0xFFFF ? -1 : static_cast<int>(v);
}

// Each step consumes the block whose id the step before put in nextId: id list, then matrix, then
// dot weights. A nextId of -1 ends the chain.
int load_mono(HtHandle* h, int state, const std::uint8_t* block, std::size_t size, int* nextId) {
  KorvRenderParams& r = h->render;
  switch (state) {
    case 0: {
      if (r.method != 1) return kKorvBadArgument;
      // The doubling has to come before ht_select_matrix_id and the error line allocation, which
      // read xDpi and maxWidth. With 1440 x 1440 the later steps see 2880 x 1440, so the matrix id
      // comes from slot 3 instead of slot 1.
      if (r.dotMode == 18) {
        // Bounds both values first, so that the doubling below cannot overflow a signed 32-bit
        // integer.
        if (r.maxWidth > INT32_MAX / 2 || r.xDpi > INT32_MAX / 2 || r.xDpi < INT32_MIN / 2)
          return kKorvBadArgument;
        r.xDpi *= 2;
        r.maxWidth *= 2;
      }
      int rc = ht_read_id_list(h, block, size);
      if (rc) return rc;
      if ((rc = ht_select_matrix_id(h, 0, nextId))) return rc;
      if ((rc = get_eb_num(2, 0, &h->errorLines))) return rc;
      return ht_alloc_error_lines(&h->blocks[kHtBlockErrors], static_cast<int>(h->errorLines),
                                  r.maxWidth);
    }
    case 1: {
      // Must run before set_thresh: resolving the dot-weight id may set lowFlag, which set_thresh
      // uses to pick its table.
      int rc = get_smb_num(h, h->info1, 0, nextId);
      if (rc) return rc;
      if ((rc = ht_read_matrix(h, block, size))) return rc;
      set_thresh(h);
      return kKorvOk;
    }
    case 2: {
      *nextId = -1;
      const int rc = ht_set_mono_dot_tables(h, block, size);
      return rc ? rc : ht_set_mono_thresholds(h);
    }
    default:
      return kKorvMalformed;
  }
}

// Same chain as load_mono with one more step: id list, LUT node table, matrix, dot weights. Any
// colorMode other than 0 is routed here, so step 0 still has to refuse the values that are not 1.
int load_color(HtHandle* h, int state, const std::uint8_t* block, std::size_t size, int* nextId) {
  switch (state) {
    case 0: {
      if (h->render.colorMode != 1) return kKorvBadArgument;
      int rc = ht_read_id_list(h, block, size);
      if (rc) return rc;
      // A list without a node table would leave the handle without its LUT.
      if ((*nextId = slot_id(h->idList[0])) < 0) return kKorvMalformed;
      if ((rc = get_eb_num(2, 1, &h->errorLines))) return rc;
      return ht_alloc_error_lines(&h->blocks[kHtBlockErrors], static_cast<int>(h->errorLines),
                                  h->render.maxWidth);
    }
    case 1: {
      int rc = ht_select_matrix_id(h, 1, nextId);
      if (rc) return rc;
      if (!h->info1->lut) return kKorvRefused;
      if (h->render.method == 0) return kKorvBadArgument;
      // The LUT node table: a count of 32, then one byte per node position.
      if (size < 2 + kHtLutNodes || le16(block) != kHtLutNodes) return kKorvMalformed;
      for (int k = 0; k < kHtLutNodes; ++k) {
        h->lutNodes[k] = block[2 + k];
        // Positions must rise strictly. ht_build_node_map_table divides by the distance between
        // neighbours, so equal positions would give a division by zero.
        if (k > 0 && h->lutNodes[k] <= h->lutNodes[k - 1]) return kKorvMalformed;
      }
      // With the first node at 0 and the last at 255, the node map gets an entry for each of the
      // 256 input values.
      if (h->lutNodes[0] != 0 || h->lutNodes[kHtLutNodes - 1] != 255) return kKorvMalformed;
      WorkBlock& lut = h->blocks[kHtBlockLut];
      if ((rc = ht_alloc_block(&lut, kHtLutBytes))) return rc;
      auto* entries = static_cast<std::uint32_t*>(lut.memory);
      if ((rc = ht_build_color_lut(entries, kHtLutNodes, h->lutNodes, h->info1))) return rc;
      // The table is stored twice in a row, so the block has to hold 2 * kHtLutEntries words.
      std::memcpy(entries + kHtLutEntries, entries, kHtLutEntries * sizeof(std::uint32_t));
      ht_build_node_map_table(h);
      return kKorvOk;
    }
    case 2: {
      int rc = get_smb_num(h, h->info1, 1, nextId);
      if (rc) return rc;
      if ((rc = ht_read_matrix(h, block, size))) return rc;
      set_thresh(h);
      return kKorvOk;
    }
    case 3:
      *nextId = -1;
      return ht_set_color_dot_tables(h, block, size);
    default:
      return kKorvMalformed;
  }
}

int release(OsMemHandle handle) {
  if (os_mem_unlock(handle)) return kKorvUnlockFailed;
  if (os_mem_free(handle)) return kKorvFreeFailed;
  return kKorvOk;
}

}  // namespace

// --- work blocks --------------------------------------------------------------

int ht_alloc_block(WorkBlock* block, std::uint32_t size) {
  // os_mem_alloc takes an int, so a larger size would turn negative in the cast.
  if (size > static_cast<std::uint32_t>(INT_MAX)) return kKorvAllocFailed;
  OsMemHandle handle = os_mem_alloc(static_cast<int>(size));
  if (!handle) return kKorvAllocFailed;
  void* memory = os_mem_lock(handle);
  if (!memory) {
    os_mem_free(handle);
    ht_set_block(block, nullptr, nullptr, 0);
    return kKorvLockFailed;
  }
  ht_set_block(block, memory, handle, size);
  return kKorvOk;
}

void ht_set_block(WorkBlock* block, void* memory, OsMemHandle handle, std::uint32_t size) {
  block->memory = memory;
  block->handle = handle;
  block->size = size;
}

// Makes one allocation and cuts it into n equal lines. The first block owns the handle and records
// the full size; the others are views with a null handle, so the unlock, lock and free loops pass
// over them. With n = 6, views 1 to 5 start at 1 to 5 times slot.
int ht_alloc_error_lines(WorkBlock* first, int n, std::int32_t width) {
  if (n == 0) return kKorvOk;
  // Sizes are worked out in 64 bits: a width that does not give a block the
  // memory layer can address is refused rather than wrapped.
  const std::int64_t slot = static_cast<std::int64_t>(width) * 4 + 2 * kHtErrorMargin * 4;
  if (n < 0 || width < 0 || slot * n > INT_MAX) return kKorvAllocFailed;
  const int rc = ht_alloc_block(first, static_cast<std::uint32_t>(slot * n));
  if (rc) return rc;
  for (int i = 1; i < n; ++i)
    ht_set_block(first + i, static_cast<std::uint8_t*>(first->memory) + i * slot, nullptr,
                 static_cast<std::uint32_t>(slot));
  return kKorvOk;
}

// Carries on after a failure and returns the first error. A block that fails to unlock loses its
// handle, so ht_free_blocks will not try to free it.
int ht_unlock_blocks(HtHandle* h) {
  int rc = kKorvOk;
  for (WorkBlock& b : h->blocks) {
    if (!b.handle || !b.memory) continue;
    if (os_mem_unlock(b.handle)) {
      b.handle = nullptr;
      if (!rc) rc = kKorvUnlockFailed;
    }
    b.memory = nullptr;
  }
  return rc;
}

// Locks just the blocks that own a handle and are currently unlocked, so calling it on a locked
// handle changes nothing.
int ht_lock_blocks(HtHandle* h) {
  for (WorkBlock& b : h->blocks) {
    if (!b.handle || b.memory) continue;
    if (!(b.memory = os_mem_lock(b.handle))) return kKorvLockFailed;
  }
  return kKorvOk;
}

// Unlocks before freeing and clears each handle, so a second call finds nothing left to free.
int ht_free_blocks(HtHandle* h) {
  int rc = ht_unlock_blocks(h);
  for (WorkBlock& b : h->blocks) {
    if (!b.handle) continue;
    if (os_mem_free(b.handle) && !rc) rc = kKorvFreeFailed;
    b.handle = nullptr;
  }
  return rc;
}

// --- creation and release -------------------------------------------------------

int set_smb_ex(const ColorMatchInfo* info, const KorvRenderParams* render, std::int32_t* smbEx) {
  if (info->itemListVersion > 499) {
    const std::int32_t d = info->dotSizeDivisor;
    if (d != 1 && d != 2 && d != 4) return kKorvMalformed;
    *smbEx = d;
  } else if (render->xDpi == 2880) {
    *smbEx = render->yDpi == 1440 ? 4 : 2;
  } else {
    *smbEx = 1;
  }
  return kKorvOk;
}

// Allocates the handle and gives the caller the id of the first block to load. info1 and info2 are
// kept as pointers, not copied, and info1 is read again by the load steps, so it must outlive
// them.
int ht_create(const KorvRenderParams* render, const ColorMatchInfo* info1,
              const ColorMatchInfo* info2, int* firstId, HtHandle** out) {
  if (out) *out = nullptr;
  if (!render) return kKorvRefused;
  if (!info1) return kKorvNoColorInfo;
  if (!firstId || !out) return kKorvBadArgument;
  // The four-ink kernels read R,G,B triples and nothing else: B,G,R (2),
  // four-byte pixels (3, 4, 7) and unknown layouts are refused, not
  // halftoned as triples.
  const std::int32_t layout = render->inputLayout;
  // Two pairings pass: layout 0 with colorMode 0, and layout 1 with a nonzero colorMode.
  if ((layout != 0 && (render->colorMode == 0 || layout != 1)) ||
      (layout == 0 && render->colorMode != 0))
    return kKorvRefused;
  *firstId = info1->halftoneId;

  OsMemHandle handle = os_mem_alloc(static_cast<int>(sizeof(HtHandle)));
  if (!handle) return kKorvAllocFailed;
  auto* h = static_cast<HtHandle*>(os_mem_lock(handle));
  if (!h) {
    os_mem_free(handle);
    return kKorvLockFailed;
  }
  h->ownHandle = handle;
  h->render = *render;
  h->loadState = 0;
  h->lastLine = 0;
  h->lastEnd = 0;
  h->lowFlag = 0;
  h->info1 = info1;
  h->info2 = info2;
  h->isa = static_cast<std::int32_t>(ht::choose_isa());

  int rc = set_smb_ex(info1, render, &h->smbEx);
  // Both infos must lead to the same divisor, since the handle stores a single smbEx.
  if (!rc && info2) {
    std::int32_t other = 0;
    rc = set_smb_ex(info2, render, &other);
    if (!rc && other != h->smbEx) rc = kKorvBadArgument;
  }
  // The handle owns no blocks yet, so releasing its own memory is enough, and *out is still null.
  if (rc) {
    release(handle);
    return rc;
  }
  for (WorkBlock& b : h->blocks)
    ht_set_block(&b, nullptr, nullptr, 0);
  *out = h;
  return kKorvOk;
}

int KorvHtFree(HtHandle* h) {
  if (!h) return kKorvOk;
  // The blocks go first because their records live inside the handle's memory. For the same reason
  // ownHandle is copied out before release makes h invalid.
  int rc = ht_free_blocks(h);
  OsMemHandle own = h->ownHandle;
  const int own_rc = release(own);
  return rc ? rc : own_rc;
}

int KorvHtLock(HtHandle* h) {
  return h ? ht_lock_blocks(h) : kKorvBadArgument;
}

int KorvHtUnlock(HtHandle* h) {
  return h ? ht_unlock_blocks(h) : kKorvBadArgument;
}

// Views have no handle and are skipped; their bytes are already part of the owning block's size.
std::uint32_t KorvHtWorkSize(HtHandle* h) {
  if (!h) return 0;
  std::uint32_t total = 0;
  for (const WorkBlock& b : h->blocks)
    if (b.handle) total += b.size;
  return total;
}

void ht_reset_page(HtHandle* h) {
  if (h) h->lastLine = -1;
}

void ht_set_external_tables(HtHandle* h, const void* t1, const void* t2) {
  if (!h) return;
  h->externalTable1 = t1;
  h->externalTable2 = t2;
}

// --- the resource pull ------------------------------------------------------------

int ht_load_resource(HtHandle* h, const std::uint8_t* block, std::size_t size, int* nextId) {
  if (!h || !nextId) return kKorvBadArgument;
  if (!block) return kKorvMalformed;
  // The state advances even when the step fails, so a failed step cannot be repeated on the same
  // handle. A call after the last step falls into the default case and returns kKorvMalformed.
  const int state = h->loadState++;
  return h->render.colorMode == 0 ? load_mono(h, state, block, size, nextId)
                                  : load_color(h, state, block, size, nextId);
}

int KorvLoadHtResource(HtHandle* h, const std::uint8_t* block, int* nextId) {
  const RscSizedLoader loader = [](void* o, const std::uint8_t* b, std::uint32_t n, int* id) {
    return ht_load_resource(static_cast<HtHandle*>(o), b, n, id);
  };
  return rsc_load_step(h, loader, block, rsc_block_size(block), nextId);
}

// Reads 16-bit ids up to a 0xFFFF terminator, which must appear among the first 15 entries, so a
// list holds at most 14 ids. Slots from the terminator on stay 0xFFFF, which slot_id turns into
// -1.
int ht_read_id_list(HtHandle* h, const std::uint8_t* block, std::size_t size) {
  for (std::uint16_t& id : h->idList)
    id = 0xFFFF;
  for (int i = 0; i < 15; ++i) {
    if (size < 2u * i + 2) return kKorvMalformed;
    const std::uint16_t v = static_cast<std::uint16_t>(le16(block + 2 * i));
    if (v == 0xFFFF) return kKorvOk;
    h->idList[i] = v;
  }
  return kKorvMalformed;
}

// The order of the tests matters: 1440 x 720 and 2880 x 1440 also satisfy x == 2 * y and would end
// up in slot 2. Otherwise 720 x 360 takes slot 2, 360 x 720 slot 4 and 720 x 720 slot 1. An empty
// slot is an error.
int ht_select_matrix_id(const HtHandle* h, int fourInks, int* id) {
  const std::uint32_t x = static_cast<std::uint32_t>(h->render.xDpi);
  const std::uint32_t y = static_cast<std::uint32_t>(h->render.yDpi);
  int slot;
  if (x == 1440 && y == 720)
    slot = 3;
  else if (x == 2880)
    slot = fourInks ? 5 : 3;
  else if (x == 2 * y || x > y)
    slot = 2;
  else if (y == 2 * x)
    slot = 4;
  else
    slot = 1;
  *id = slot_id(h->idList[slot]);
  return *id < 0 ? kKorvMalformed : kKorvOk;
}

// Widens the 16-bit cells to 32 bits and appends a 1024-byte pad, recorded as a view into the same
// allocation.
int ht_read_matrix(HtHandle* h, const std::uint8_t* block, std::size_t size) {
  std::uint64_t width, height, maximum;
  std::size_t cellsAt;
  const bool magic = size >= 8 && std::memcmp(block + 4, kMatrixMagic, 4) == 0;
  if (magic) {
    if (size < 32) return kKorvMalformed;
    maximum = le32(block + 16);
    width = le32(block + 20);
    height = le32(block + 24);
    cellsAt = 32;
    if (maximum > 65535) return kKorvMalformed;
  } else {
    if (size < 4) return kKorvMalformed;
    // In the short header a side is one byte, and 255 stands for 256, so a side of 255 cannot be
    // expressed. The maximum is then the cell count.
    width = block[0] == 255 ? 256 : block[0];
    height = block[1] == 255 ? 256 : block[1];
    maximum = width * height;
    cellsAt = 4;
  }
  // A matrix without cells would make every kernel divide by zero.
  const std::uint64_t cells = width * height;
  // Cells take two bytes each, so dividing the remaining size bounds the count without multiplying
  // it.
  if (width == 0 || height == 0 || cells > (size - cellsAt) / 2) return kKorvMalformed;

  WorkBlock& m = h->blocks[kHtBlockMatrix];
  const int rc = ht_alloc_block(&m, static_cast<std::uint32_t>(cells * 4 + 1024));
  if (rc) return rc;
  ht_set_block(&h->blocks[kHtBlockMatrixPad], static_cast<std::uint8_t*>(m.memory) + cells * 4,
               nullptr, 1024);
  auto* out = static_cast<std::uint32_t*>(m.memory);
  const bool squeeze = magic && maximum == 65535;
  for (std::uint64_t i = 0; i < cells; ++i) {
    std::uint32_t v = le16(block + cellsAt + 2 * i);
    // Brings a 0 to 65535 range down to 0 to 65534 by closing the gap above the middle: 32768
    // stays, 32769 becomes 32768 and 65535 becomes 65534.
    if (squeeze && v > 32768) --v;
    out[i] = v;
  }
  h->matrixWidth = static_cast<std::uint32_t>(width);
  h->matrixHeight = static_cast<std::uint32_t>(height);
  h->matrixCells = static_cast<std::uint32_t>(cells);
  h->matrixMax = static_cast<std::uint32_t>(squeeze ? 65534 : maximum);
  return kKorvOk;
}

// Depends on the final xDpi and on lowFlag, so it runs after both are settled. At 2880 x 1440 the
// flag has no effect.
void set_thresh(HtHandle* h) {
  const std::int32_t x = h->render.xDpi, y = h->render.yDpi;
  const std::int16_t* t;
  if (x == 1440)
    t = h->lowFlag ? th144low : th144norm;
  else if (x == 2880 && y == 1440)
    t = th144norm;
  else if (x == 2880)
    t = h->lowFlag ? th288low : th288norm;
  else
    t = th7272;
  for (int v = 0; v < 256; ++v)
    h->levelThresholds[v] = t[v];
}

// Kind 2, the one the loaders ask for, gives 2 lines for mono and 6 for four inks.
int get_eb_num(int kind, int fourInks, std::uint32_t* lines) {
  if ((kind != 1 && kind != 2) || (fourInks != 0 && fourInks != 1)) return kKorvBadArgument;
  *lines = static_cast<std::uint32_t>(fourInks ? 3 * kind : kind);
  return kKorvOk;
}

int get_smb_num(HtHandle* h, const ColorMatchInfo* info, int fourInks, int* id) {
  // An id given directly in the info wins; the blob is not parsed then, and lowFlag keeps the 0
  // set by ht_create.
  if (info->dotWeightId >= 1) {
    *id = info->dotWeightId;
    return kKorvOk;
  }
  return ht_misc_get_smb_num(h, info->miscBlob, info->miscBlobSize, fourInks, id);
}

int check_pattern(const std::uint8_t* pattern, const std::uint8_t* place) {
  const int n = pattern[0];
  // A length of 0 matches anything. The caller must have checked that place holds at least n
  // bytes.
  return n < 1 || std::memcmp(pattern + 1, place, static_cast<std::size_t>(n)) == 0;
}

// The 16-bit word at offset 4 selects the layout, and each layout's size check covers its furthest
// read: layout 3 reads up to offset 27 for mono, hence 28 bytes. Layout 3 alone sets lowFlag.
int ht_misc_get_smb_num(HtHandle* h, const std::uint8_t* blob, std::size_t size, int fourInks,
                        int* id) {
  if (!blob || size < 8) return kKorvMalformed;
  const std::uint32_t field = le32(blob);
  if (field < 4) return kKorvMalformed;
  switch (le16(blob + 4)) {
    case 1:
      *id = static_cast<int>(le16(blob + 6));
      return kKorvOk;
    case 2:
      if (size < 20 || !check_pattern(lap_htmisc_ext, blob + 8)) return kKorvMalformed;
      *id = static_cast<int>(le16(blob + (fourInks ? 16 : 18)));
      return kKorvOk;
    case 3:
      if (size < 28 || field < 22 || !check_pattern(lap_htmisc_ext, blob + 8))
        return kKorvMalformed;
      *id = static_cast<int>(le16(blob + (fourInks ? 20 : 24)));
      h->lowFlag = static_cast<std::int32_t>(le16(blob + (fourInks ? 22 : 26)));
      return kKorvOk;
    default:
      return kKorvMalformed;
  }
}

// Maps an input value to the node at or below it and that node's weight out of 255. With nodes 3
// and 4 at 24 and 32, value 26 gives node 3 with weight (32 - 26) * 255 / 8 = 191, while 32 itself
// gives node 4 with 255.
void ht_build_node_map_table(HtHandle* h) {
  for (int k = 0; k < kHtLutNodes; ++k) {
    const std::uint32_t pos = h->lutNodes[k];
    h->nodeMap[pos] = {static_cast<std::uint8_t>(k), 255};
    if (k == 0) continue;
    const std::uint32_t below = h->lutNodes[k - 1], span = pos - below;
    for (std::uint32_t v = below + 1; v < pos; ++v)
      h->nodeMap[v] = {static_cast<std::uint8_t>(k - 1),
                       static_cast<std::uint8_t>((pos - v) * 255 / span)};
  }
}
