// The blocks of a transfer. Image data stream through one spool buffer:
// device lines are read into its free part behind the processed data not
// yet handed out, post-processed there in place (sensor gaps, line width,
// resize, grey, mirror, bits, line layout) and handed out a block at a
// time. The spool holds one block and the device lines that make it, so
// its size does not depend on the height of the image.

#include <algorithm>
#include <cstring>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"

namespace rulak {

using CI = CommandInterpreter;

namespace {

constexpr std::uint32_t kSegmentPixels = 344;
constexpr std::uint32_t kMaxSegments = 14;
// What one READ of image lines carries: a fill reads whole READs' worth.
constexpr std::uint64_t kReadBytes = 0x20000;
// Empty reads tolerated in a row; the third one fails the fill.
constexpr int kIdleReads = 2;
// Output lines a resized fill may complete beyond the device lines it
// brings.
constexpr std::uint32_t kHeldBackLines = HermiteResizer::kLateLinesMost;

// Rounds up, so 7 over 2 gives 4; a zero divisor gives 0 instead of a fault.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
  return b ? (a + b - 1) / b : 0;
}

}  // namespace

// Gives the device lines that make the whole image. An image of 3300 lines requested at 400 and
// scanned at 600 needs 3300 * 600 / 400 = 4950. A requested resolution of 0 stands for the
// device's own.
std::uint32_t CI::FeedLines(std::uint32_t device_sub) const {
  const std::uint64_t rs = setup_.host.requested_sub ? setup_.host.requested_sub : device_sub;
  const std::uint64_t height = setup_.image.height;
  // Lines are reduced to the requested resolution, never enlarged.
  if (device_sub <= rs) return setup_.image.height;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(CeilDiv(height * device_sub, rs), 0xFFFFFFFFu));
}

bool CI::StartSpool(std::uint32_t block_max) {
  // The old buffer must go first, because the assignment below would lose its pointer.
  ReleaseSpool();
  spool_ = Spool{};
  pipe_ = Pipe{};
  const ImageGeometry& img = setup_.image;
  pipe_.sample = window_.bit_depth > 8 ? 2 : 1;
  pipe_.channels = window_.data_type == 2 ? 3 : 1;
  const std::uint64_t bpp = pipe_.sample * pipe_.channels;
  pipe_.image_width = img.width;
  // Line art travels through the spool with one byte per pixel until it is thresholded, hence
  // eight bytes for each byte of a finished line.
  pipe_.image_stride =
      static_cast<std::uint32_t>(setup_.line_art ? 8ull * img.bytes_per_line : img.width * bpp);
  const std::uint64_t rm =
      setup_.host.requested_main ? setup_.host.requested_main : window_.x_resolution;
  std::uint64_t fit = img.width;
  // The width in device pixels that shrinks to the image width: 1000 pixels requested at 400 and
  // scanned at 600 take 1500.
  if (rm && window_.x_resolution > rm) fit = std::uint64_t{img.width} * window_.x_resolution / rm;
  spool_.feed_total = FeedLines(window_.y_resolution);
  // Either direction alone is enough to send the lines through the resizer, which then handles
  // both.
  pipe_.resize = fit > img.width || spool_.feed_total > img.height;
  pipe_.fit_width = static_cast<std::uint32_t>(pipe_.resize ? fit : img.width);
  pipe_.fit_stride = static_cast<std::uint32_t>(pipe_.resize ? fit * bpp : pipe_.image_stride);
  pipe_.skip = setup_.mirror ? window_pad_ : 0;
  const std::uint64_t line = geometry_.bytes_per_line;
  pipe_.widest = std::max<std::uint64_t>({line, pipe_.fit_stride, pipe_.image_stride});
  // FillSpool divides by the line length and by the widest stride, so an empty line is refused
  // here.
  if (!line || !geometry_.pixels_per_line || pipe_.widest > 0xFFFFFFFu) return false;

  // Sensor segment boundaries of a scan at the base resolution, counted
  // from the window's origin.
  if (window_.x_resolution == Base())
    for (std::uint32_t k = 1; k <= kMaxSegments && kSegmentPixels * k < geometry_.pixels_per_line;
         ++k)
      spool_.gap_pos[spool_.gaps++] = kSegmentPixels * k;

  // The block size is turned into image lines and then into device lines. A block of 65536 bytes
  // with 3000-byte lines takes 22 image lines; at 4950 device lines for 3300 image lines that is
  // 33, plus one to spare.
  const std::uint64_t image_lines =
      CeilDiv(block_max, std::max<std::uint32_t>(img.bytes_per_line, 1));
  const std::uint64_t device_lines =
      CeilDiv(image_lines * spool_.feed_total, std::max<std::uint32_t>(img.height, 1)) + 1;
  const std::uint64_t carried = static_cast<std::uint64_t>(scanner_->ExtraLines()) +
                                geometry_.stagger_lines + 2 + (pipe_.resize ? kHeldBackLines : 0);
  // Every line is counted at its widest stage, because the steps run in place and a line may grow
  // before it shrinks. The block itself comes on top, for processed data still waiting.
  const std::uint64_t size = block_max + (device_lines + carried) * pipe_.widest +
                             2 * std::max<std::uint64_t>(kReadBytes, pipe_.widest);
  // The limit keeps the 32-bit sizes and offsets of the spool from wrapping.
  if (size > 0x7FFFFFFFu) return false;
  spool_.buf =
      static_cast<std::uint8_t*>(AllocZeroed(0, static_cast<std::uint32_t>(size), 4096, 1));
  if (!spool_.buf) return false;
  spool_.size = static_cast<std::uint32_t>(size);
  spool_.first_band = true;
  return true;
}

// With the pointer null and data at 0, a later fill that needs bytes fails instead of touching
// freed memory. The failed flag and the line counters stay until StartSpool resets them.
void CI::ReleaseSpool() {
  FreeBlock(spool_.buf, 0, 0x8000);
  spool_.buf = nullptr;
  spool_.size = spool_.start = spool_.data = 0;
}

// Reads and processes device lines until `need` bytes are ready at start. It returns false on
// failure but keeps what was already processed, so the caller can still hand that out.
bool CI::FillSpool(std::uint32_t need) {
  int idle = 0;
  while (spool_.data < need) {
    // A device that stops delivering before the image is complete fails
    // the block instead of being asked for ever.
    if (spool_.failed || !spool_.buf || spool_.fed >= spool_.feed_total) {
      spool_.failed = true;
      return false;
    }
    // Moving the waiting data to the front makes the free part one piece. The ranges may overlap,
    // so this has to be memmove.
    if (spool_.start) {
      std::memmove(spool_.buf, spool_.buf + spool_.start, spool_.data);
      spool_.start = 0;
    }
    std::uint8_t* free = spool_.buf + spool_.data;
    const std::uint32_t room = spool_.size - spool_.data;
    const std::uint32_t line = geometry_.bytes_per_line;
    // As many device lines as still fit once processed, in whole READs,
    // besides the lines the image read keeps for its colour planes and the
    // output lines a reduction completes late.
    const auto room_lines = static_cast<std::uint32_t>(room / pipe_.widest);
    const std::uint32_t late = pipe_.resize ? kHeldBackLines : 0;
    const std::uint32_t fit = room_lines > late ? room_lines - late : 0;
    // Colour asks for one line more, and after the first read also for the scanner's extra lines.
    // These are taken out of the fit first and added back to the request, so the total still fits.
    const std::uint32_t reserve =
        pipe_.channels == 3
            ? 1 + (spool_.reads ? static_cast<std::uint32_t>(scanner_->ExtraLines()) : 0)
            : 0;
    std::uint32_t lines_wanted = fit > reserve ? fit - reserve : 0;
    // Taking the larger of the two gives at least 1 even when a line is longer than a READ. For
    // 7500-byte lines it is 131072 / 7500 = 17, so a wish for 40 lines is cut to 34.
    const auto per_read =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(kReadBytes, line) / line);
    if (lines_wanted > per_read) lines_wanted -= lines_wanted % per_read;
    const std::uint32_t want = (lines_wanted + reserve) * line;
    // Remembered before the read, so that an empty read can be told apart from one that still
    // moved the scan forward.
    const std::uint32_t left = scanner_->ImageLinesLeft();
    std::uint32_t got = 0;
    if (!scanner_->ReadImage(free, room, want, got, 0, kFormatRgb)) {
      spool_.failed = true;
      return false;
    }
    const std::uint32_t lines = got / line;
    if (lines == 0) {
      // After the first read, an empty one that leaves the line count unchanged fails at once;
      // otherwise the idle limit decides.
      if (++idle > kIdleReads || (spool_.reads && scanner_->ImageLinesLeft() == left)) {
        spool_.failed = true;
        return false;
      }
      ++spool_.reads;
      continue;
    }
    ++spool_.reads;
    idle = 0;
    // Lines past the expected total are dropped. fed counts device lines, while data grows by the
    // processed bytes, which can be none while a reduction holds its lines back.
    const std::uint32_t take = std::min(lines, spool_.feed_total - spool_.fed);
    spool_.fed += take;
    if (take) spool_.data += ProcessLines(free, take);
  }
  return true;
}

// Runs each step in place on `lines` device lines at p and returns the bytes that result. stride
// and width describe the lines as the last step left them, so a step that changes the layout must
// update them before the next one.
std::uint32_t CI::ProcessLines(std::uint8_t* p, std::uint32_t lines) {
  const bool sixteen = pipe_.sample == 2;
  const std::uint32_t bpp = pipe_.sample * pipe_.channels;
  std::uint32_t stride = geometry_.bytes_per_line;
  std::uint32_t width = geometry_.pixels_per_line;
  // The gap positions count device pixels, so the pixels go in before the lines are fitted or
  // resized.
  if (spool_.gaps) {
    if (sixteen)
      resizer_.InsertPixels16(p, p, stride, width, lines, spool_.gaps, spool_.gap_pos);
    else
      resizer_.InsertPixels(p, p, stride, width, lines, spool_.gaps, spool_.gap_pos);
  }
  FitLines(p, lines, stride, width, pipe_.fit_stride, pipe_.fit_width, bpp, pipe_.skip);
  stride = pipe_.fit_stride;
  width = pipe_.fit_width;
  std::uint32_t out = lines;
  if (pipe_.resize) {
    const std::uint8_t type = pipe_.channels == 3 ? 2 : 1;
    // Phase 0 starts a new image in the resizer; later bands must continue it, or the lines held
    // back would be lost.
    const std::uint8_t phase = spool_.first_band ? 0 : 1;
    const std::uint32_t height = setup_.image.height;
    // The resizer gets the height of the whole feed, not of this band, and so knows which band is
    // the last. It may return more or fewer lines than came in, so later steps use out.
    out =
        sixteen
            ? resizer_.ResizeImage16(p, p, stride, width, lines, spool_.feed_total,
                                     pipe_.image_width, pipe_.image_stride, height, type, 0, phase)
            : resizer_.ResizeImage(p, p, stride, width, lines, spool_.feed_total, pipe_.image_width,
                                   pipe_.image_stride, height, type, 0, phase);
    spool_.first_band = false;
    stride = pipe_.image_stride;
    width = pipe_.image_width;
    // Only line art can have a stride beyond its pixels, as its lines are whole bytes times eight:
    // 1001 pixels in 126 bytes give a stride of 1008.
    if (stride > width * bpp) FitLines(p, out, stride, width, stride, width, bpp);
  }
  // The widths are derived from the stride: a 6000-byte line of 16-bit colour has 1000 pixels and
  // becomes 2000 bytes of grey.
  if (setup_.grey_from_colour) {
    if (sixteen)
      resizer_.ColorToGray16(p, p, stride, stride / 3 / 2, out, 2);
    else
      resizer_.ColorToGray(p, p, stride, stride / 3, out, 2);
    stride /= 3;
  }
  if (setup_.mirror) (this->*setup_.mirror)(p, out, stride);
  // Thresholding needs one grey byte per pixel, so it follows the grey conversion and the
  // mirroring and precedes the line layout.
  if (setup_.line_art)
    resizer_.ThresholdToBits(p, p, stride, stride, out, stride, setup_.scan.threshold);
  if (setup_.line) (this->*setup_.line)(p, out, stride);
  return out * stride;
}

// Hands out one block of `size` bytes, with a status byte behind it if asked, and closes the scan
// after the last block or a failure. len holds the room on entry and the bytes written on return.
void CI::DeliverImageBlock(unsigned char* data, unsigned& len, std::uint32_t size, bool last,
                           bool status_byte) {
  const bool ok = FillSpool(size);
  const std::uint32_t have = std::min(spool_.data, size);
  const std::uint32_t total = size + (status_byte ? 1 : 0);
  const std::uint32_t n = std::min<std::uint32_t>(len, total);
  const std::uint32_t copied = std::min(have, n);
  if (copied) std::memcpy(data, spool_.buf + spool_.start, copied);
  // What the device did not deliver is zeros, never what the host's
  // buffer held before.
  const std::uint32_t body = std::min(n, size);
  if (body > copied) std::memset(data + copied, 0, body - copied);
  // The status byte sits at a fixed place behind the full block, so it is written only when the
  // whole reply fits.
  if (status_byte && n == total) data[size] = ok ? 0 : kStatusFailed;
  len = n;
  // The spool moves on by the block, not by the bytes copied, so the next block starts at its own
  // boundary.
  spool_.start += have;
  spool_.data -= have;
  if (!ok) {
    if (setup_.host.option_unit &&
        (scanner_->ErrorFlag40() || scanner_->ErrorFlag41() || scanner_->ErrorFlag42()))
      device_error_flag_ = 1;
    if (status_byte) sticky_ = scanner_->TestDeviceReady();
  }
  // A good block in the middle leaves the scan and the spool open for the next one.
  if (ok && !last) return;
  resizer_.Reset();
  const int ended = EndScan();
  ReleaseSpool();
  // A scan that does not end properly counts as a failure even if all its data arrived.
  if (!ok || !ended) status_ |= kStatusFailed;
  if (last) {
    FinishTransfer();
    override_ = kStateCommand;
  } else {
    // The next block information reports the failure and ends the transfer.
    abort_ = 1;
  }
}

int CI::SendImageBlock(unsigned char* data, unsigned& len) {
  if (restart_) {
    restart_ = 0;
    // StartSpool resets the spool, so the failure is marked after it returns. The block then goes
    // out as zeros and ends the scan.
    if (!StartSpool(plan_.line_bytes * plan_.lines_per_block)) spool_.failed = true;
  }
  DeliverImageBlock(data, len, plan_.block_bytes, plan_.last, false);
  reply_byte_ = kAck;
  return 1;
}

int CI::SendExtImageBlock(unsigned char* data, unsigned& len) {
  reply_byte_ = kAck;
  // An earlier block failed, so this one is zeros with the failure in its last byte, and the
  // transfer ends here.
  if (abort_) {
    const std::uint32_t n = std::min<std::uint32_t>(len, ext_.block_size + 1);
    std::memset(data, 0, n);
    if (n) data[n - 1] = kStatusFailed;
    len = n;
    status_ |= kStatusFailed;
    FinishTransfer();
    override_ = kStateCommand;
    return 1;
  }
  if (restart_) {
    restart_ = 0;
    if (!StartSpool(ext_.block_size)) spool_.failed = true;
  }
  // sent counts from 0: with three full blocks, the call that finds sent at 3 delivers the last
  // one, of last_size bytes.
  const bool last = ext_.sent >= ext_.full_blocks;
  DeliverImageBlock(data, len, last ? ext_.last_size : ext_.block_size, last, true);
  ++ext_.sent;
  return 1;
}

// Sends the three reference planes in three calls. The first call reads them all into the spool,
// and the later ones only copy from it.
int CI::SendBlockScanData(unsigned char* data, unsigned& len) {
  const std::uint32_t plane = InchPixels(Base(), 8.5);
  if (restart_) {
    restart_ = 0;
    ReleaseSpool();
    // The three reference lines, one plane of each colour.
    const std::uint64_t size = 3ull * plane;
    spool_.buf =
        size <= 0x7FFFFFFFu
            ? static_cast<std::uint8_t*>(AllocZeroed(0, static_cast<std::uint32_t>(size), 4096, 1))
            : nullptr;
    spool_.size = spool_.buf ? static_cast<std::uint32_t>(size) : 0;
    std::uint32_t out = 0;
    const int type_89 = pending_ == MakeCommand(kLeadEsc, 0xD1) ? 1 : 0;
    reference_failed_ = !spool_.buf ||
                        !scanner_->ReadShadingReference(spool_.buf, spool_.size, 1, type_89, out) ||
                        out > spool_.size;
  }
  const std::uint32_t block = reference_block_;
  // Blocks start a plane apart with the option unit, and otherwise follow each other without a
  // gap.
  const std::uint64_t step = setup_.host.option_unit ? plane : block;
  const std::uint64_t at = std::uint64_t{plan_.index} * step;
  const std::uint32_t n = std::min<std::uint32_t>(len, block);
  // Clearing the reply first means that a failed read, or a block reaching past the reference
  // data, leaves zeros there.
  std::memset(data, 0, n);
  if (!reference_failed_ && at < spool_.size)
    std::memcpy(data, spool_.buf + at,
                static_cast<std::size_t>(std::min<std::uint64_t>(n, spool_.size - at)));
  len = n;
  ++plan_.index;
  if (reference_failed_ || plan_.index >= 3) {
    if (reference_failed_) status_ |= kStatusFailed;
    FinishTransfer();
    ResetScanSettings();
    override_ = kStateCommand;
  }
  reply_byte_ = kAck;
  return 1;
}

int CI::SendToneTable(unsigned char* data, unsigned& len) {
  restart_ = 0;
  // Three tables make the transfer; a further call is refused without touching data.
  if (plan_.index >= 3) return 0;
  // Red, green and blue, as the block information labels them.
  Deliver(data, len, setup_.host.tone[plan_.index], 256);
  ++plan_.index;
  if (plan_.index == 3) {
    override_ = kStateCommand;
    restart_ = 1;
    transfer_open_ = false;
  }
  reply_byte_ = kAck;
  return 1;
}

// Only a single NAK or CAN byte cancels; any other answer lets the transfer go on.
int CI::AnswerBlock(unsigned char* data, unsigned len) {
  if (len != 1 || (data[0] != kNak && data[0] != kCan)) return 1;
  CancelTransfer();
  override_ = kStateAckPending;
  reply_byte_ = kAck;
  // The cancelled transfer leaves ESC @ pending, as if the host had sent that command.
  pending_ = MakeCommand(kLeadEsc, '@');
  return 1;
}

int CI::AnswerImageBlock(unsigned char* data, unsigned& len) {
  return AnswerBlock(data, len);
}

int CI::AnswerExtImageBlock(unsigned char* data, unsigned& len) {
  return AnswerBlock(data, len);
}

// Brings every kind of transfer back to rest. Setting restart_ makes the next one build its own
// spool, and clearing the step pointers keeps it from running this one's mirror or line layout.
void CI::FinishTransfer() {
  resizer_.Reset();
  EndScan();
  ReleaseSpool();
  ReleaseLut();
  setup_.acquisition = nullptr;
  setup_.line = nullptr;
  setup_.mirror = nullptr;
  restart_ = 1;
  abort_ = 0;
  if (scanner_) scanner_->ClearReservedByScan();
  transfer_open_ = false;
}

void CI::CancelTransfer() {
  FinishTransfer();
}

}  // namespace rulak
