// The escape-command interpreter: the front-end writes a command (a lead
// byte and a letter), reads a one-byte answer, writes the command's
// parameters, or reads a reply header and reply data, or a run of image
// blocks that it answers one by one. One table names, for each protocol
// state and command, the handler a read or a write runs and the state that
// follows; the handlers work on the scan settings and on the model scanner
// the interpreter owns.
#ifndef VRK_SCANNER_INTERP_INTERPRETER_H
#define VRK_SCANNER_INTERP_INTERPRETER_H

#include <cstdint>
#include <memory>

#include "scanner/interp/hermite.h"
#include "scanner/interp/model-scanner.h"
#include "scanner/interp/scanner-types.h"

namespace rulak {

// One-byte answers and lead bytes of the protocol.
enum : std::uint8_t { kAck = 0x06, kNak = 0x15, kCan = 0x18 };
enum : std::uint8_t { kLeadEsc = 0x1B, kLeadFs = 0x1C, kLeadFf = 0x0C, kLeadEm = 0x19 };

// A command: the lead byte in the low byte, the letter in the high byte.
using EscCommand = std::uint16_t;
constexpr EscCommand MakeCommand(std::uint8_t lead, std::uint8_t letter) {
  return static_cast<EscCommand>(lead | letter << 8);
}

enum ProtocolState : int {
  kStateCommand = 1,
  kStateParameters = 2,
  kStateBlockAnswer = 3,
  kStateAckPending = 4,
  kStateInfoPending = 5,
  kStateDataPending = 6,
  kStateReplyPending = 7,
};

// Status byte bits.
enum : std::uint8_t {
  kStatusFailed = 0x80,
  kStatusConflict = 0x40,
  kStatusLastBlock = 0x20,
  kStatusOptionUnit = 0x10,
  kStatusRed = 0x08,
  kStatusGreen = 0x04,
  kStatusBlue = 0x0C,
  kStatusAlways = 0x02,
};

constexpr std::uint32_t kReplyAreaSize = 65536;

// Pixels that `inches` make at `dpi`. The sizes are floats, so the product
// is taken in double and truncated with an allowance of 1/1000 pixel: a
// size of 11.7 inches (11.6999998 as a float) gives 7020 lines at 600 dpi.
std::uint32_t InchPixels(std::uint32_t dpi, double inches);

class DeviceInterpreter {
 public:
  virtual ~DeviceInterpreter() = default;
  virtual int Open(IoCallback read, IoCallback write) = 0;
  virtual int Read(unsigned char* buf, unsigned len) = 0;
  virtual int Write(unsigned char* buf, unsigned len) = 0;
  virtual int Close() = 0;
  virtual int Reserved() = 0;
};

class CommandInterpreter;
using EscHandler = int (CommandInterpreter::*)(unsigned char* data, unsigned& len);

struct EscCommandEntry {
  std::uint8_t direction;  // 1 the host reads, 2 the host writes; 0 ends the table
  std::uint32_t state;
  std::uint32_t next;
  std::uint8_t lead;
  std::uint8_t letter;  // '*' matches any command
  EscHandler handler;
};
constexpr std::uint8_t kAnyLetter = '*';
constexpr std::uint8_t kHostReads = 1;
constexpr std::uint8_t kHostWrites = 2;

// The settings the host's parameter commands set; the interpreter resets
// them together (open, ESC @).
struct HostImage {
  std::uint8_t colour_mode;
  std::uint8_t block_lines;
  std::uint8_t gamma_mode;
  std::uint8_t tone[4][256];  // red, green, blue, and one only the reset writes
  std::uint8_t bit_depth;
  std::uint8_t option_unit;
  std::uint8_t option_mode;
  std::uint32_t adjust;  // bit 0 main resolution replaced, bit 1 sub resolution replaced
  std::uint16_t requested_main, requested_sub;
  std::uint8_t param_g, param_u;
};

struct ImageGeometry {
  std::uint32_t width;           // pixels
  std::uint32_t bytes_per_line;  // of the image the host reads
  std::uint32_t height;          // lines
};

using Planner = int (CommandInterpreter::*)();
// Rewrites `lines` processed lines of `stride` bytes in place; `stride`
// becomes the stride of the result.
using LineRoutine = void (CommandInterpreter::*)(std::uint8_t* buf, std::uint32_t lines,
                                                 std::uint32_t& stride);

// What a parameter command may change: validated on a copy, committed when
// the command is accepted.
struct ScanSetup {
  HostImage host;
  ScanWindowParams scan;  // its gamma table pointer is set only for PrepareScan
  ImageGeometry image;
  Planner acquisition;
  LineRoutine line;
  LineRoutine mirror;
  bool grey_from_colour;
  bool line_art;
};

class CommandInterpreter : public DeviceInterpreter {
 public:
  CommandInterpreter();
  ~CommandInterpreter() override;
  CommandInterpreter(const CommandInterpreter&) = delete;
  CommandInterpreter& operator=(const CommandInterpreter&) = delete;

  int Open(IoCallback read, IoCallback write) override;
  int Read(unsigned char* buf, unsigned len) override;
  int Write(unsigned char* buf, unsigned len) override;
  int Close() override { return 1; }
  int Reserved() override { return 1; }

  static const EscCommandEntry EscCommandTable[];

  // The table lookup: the next state, 0 when the handler failed, 255 when
  // no row matches.
  int DispatchCommand(std::uint8_t direction, std::uint8_t state, EscCommand pending,
                      unsigned char* data, unsigned& len);
  void MakeInfoHeader(unsigned char* out, std::uint8_t status, std::uint16_t length) const;

  // The reply area could be allocated.
  bool ready() const { return reply_ != nullptr; }
  // Why the last failed device check, scan set-up or document check
  // failed: the model scanner's error code, or -1.
  std::int32_t DeviceError() const { return device_error_; }

 private:
  // ----- protocol (interp-dispatch.cpp) -----
  int ReadReplyByte(unsigned char* data, unsigned& len);
  int ReadInfoHeader(unsigned char* data, unsigned& len);
  int ReadPreparedReply(unsigned char* data, unsigned& len);
  // Copies `n` prepared bytes to the host, cut to its length.
  static void Deliver(unsigned char* data, unsigned& len, const std::uint8_t* src, std::uint32_t n);
  void PrepareReply(std::uint16_t length);

  // ----- common steps (interp-open.cpp) -----
  int BeginCommand(unsigned char* data, unsigned& len);
  int WaitWhileBusy();
  void ResetScanSettings();
  void ResetHostImage();
  void SetOptionUnitBit();
  // A command that cannot begin answers NAK and leads back to the command state.
  int FailWithNak();
  // A transfer that cannot start reports 0x80 in its first block information.
  int FailTransferStart();

  // ----- state-1 replies (interp-replies.cpp) -----
  int IdentityCommand(unsigned char* data, unsigned& len);
  int ResolutionListCommand(unsigned char* data, unsigned& len);
  int ExtStatusCommand(unsigned char* data, unsigned& len);
  int StatusCommand(unsigned char* data, unsigned& len);
  int QuickStatusCommand(unsigned char* data, unsigned& len);
  int ProductInfoCommand(unsigned char* data, unsigned& len);
  int DeviceDataCommand(unsigned char* data, unsigned& len);
  int DeviceDataShortCommand(unsigned char* data, unsigned& len);
  int RegionCommand(unsigned char* data, unsigned& len);
  int ExtIdentityCommand(unsigned char* data, unsigned& len);
  int ExtDeviceStatusCommand(unsigned char* data, unsigned& len);
  int ScanParametersCommand(unsigned char* data, unsigned& len);
  // The device status byte of ESC f and FS F; `own_failure` when this
  // command's own device check failed and fetched the device error code.
  std::uint8_t DeviceStatus(bool extended, bool own_failure);
  std::uint32_t FlatbedWidthPixels() const;
  std::uint32_t FlatbedLengthPixels() const;

  // ----- state-1 commands without reply (interp-control.cpp) -----
  int InitializeCommand(unsigned char* data, unsigned& len);
  int RecordParameterCommand(unsigned char* data, unsigned& len);
  int FormFeedCommand(unsigned char* data, unsigned& len);
  int EndOfMediumCommand(unsigned char* data, unsigned& len);
  int MoveMedium(unsigned char* data, unsigned& len, bool form_feed);
  int ReleaseCommand(unsigned char* data, unsigned& len);
  int ToneTableReadCommand(unsigned char* data, unsigned& len);

  // ----- state-2 parameters (interp-params.cpp) -----
  using Apply = bool (CommandInterpreter::*)(ScanSetup& s, const std::uint8_t* p, unsigned len,
                                             std::uint8_t lead);
  // Runs `apply` on a copy of the settings and commits it when accepted.
  int Parameter(Apply apply, const unsigned char* data, unsigned len);
  bool ApplyColorMode(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyBitDepth(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyGammaMode(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyToneTable(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyBlockLines(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyThreshold(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyParamU(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyParamG(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyOptionUnit(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyOptionMode(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyResolution(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyScanArea(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  bool ApplyAllParameters(ScanSetup& s, const std::uint8_t* p, unsigned len, std::uint8_t lead);
  int SetColorMode(unsigned char* data, unsigned& len);
  int SetBitDepth(unsigned char* data, unsigned& len);
  int SetGammaMode(unsigned char* data, unsigned& len);
  int SetToneTable(unsigned char* data, unsigned& len);
  int SetBlockLines(unsigned char* data, unsigned& len);
  int SetThreshold(unsigned char* data, unsigned& len);
  int SetParamU(unsigned char* data, unsigned& len);
  int SetParamG(unsigned char* data, unsigned& len);
  int SetOptionUnit(unsigned char* data, unsigned& len);
  int SetOptionMode(unsigned char* data, unsigned& len);
  int SetResolution(unsigned char* data, unsigned& len);
  int SetScanArea(unsigned char* data, unsigned& len);
  int SetParamCC(unsigned char* data, unsigned& len);
  int SetAllParameters(unsigned char* data, unsigned& len);
  // Keeps the image size, runs the scan set-up and works out the line size;
  // false when the line size does not fit 32 bits.
  bool SetImageGeometry(ScanSetup& s, std::uint64_t width, std::uint64_t height) const;
  bool InList(const ValueList<20>& list, std::uint16_t v) const;
  void WholeArea(ScanSetup& s) const;

  // ----- scan start and set-up (interp-scan.cpp) -----
  int StartScanCommand(unsigned char* data, unsigned& len);
  int BlockScanCommand(unsigned char* data, unsigned& len);
  // The routines and window fields of a scan from the host's settings.
  void ConfigureScan(ScanSetup& s) const;
  int BuildDeviceLut(int data_type);
  void ReleaseLut();
  int EndScan();
  // The window of the scan about to be prepared: the settings' window,
  // mirrored for the option unit's modes and halved for the half-resolution
  // calibration.
  ScanWindowParams DeviceWindow();
  // Up to 16 tries of PrepareScan until the device delivers the lines the
  // image needs.
  int PrepareDevice(ScanWindowParams& window);
  // The first block's set-up of an image scan: the device prepared.
  int StartImageScan();
  int NextGreyBlock();
  int NextPixelColorBlock();
  int NextLineColorBlock();
  int NextImageBlock(int kind);
  int NextReferenceBlock();
  int ReadScanInfo(unsigned char* data, unsigned& len);
  int ReadExtScanInfo(unsigned char* data, unsigned& len);
  int ReadToneTableInfo(unsigned char* data, unsigned& len);
  void DeliverBlockInfo(unsigned char* data, unsigned& len, std::uint8_t status,
                        std::uint32_t line_bytes, std::uint32_t lines);

  // ----- block delivery (interp-blocks.cpp) -----
  int SendImageBlock(unsigned char* data, unsigned& len);
  int SendExtImageBlock(unsigned char* data, unsigned& len);
  int SendBlockScanData(unsigned char* data, unsigned& len);
  int SendToneTable(unsigned char* data, unsigned& len);
  int AnswerImageBlock(unsigned char* data, unsigned& len);
  int AnswerExtImageBlock(unsigned char* data, unsigned& len);
  int AnswerBlock(unsigned char* data, unsigned len);
  // Device lines the image is made from at the device's sub resolution.
  std::uint32_t FeedLines(std::uint32_t device_sub) const;
  // Sets the spool up for the first block of an image scan, for blocks of
  // at most `block_max` bytes.
  bool StartSpool(std::uint32_t block_max);
  // Fills the spool until it holds `need` processed bytes; false when the
  // device failed or stopped delivering.
  bool FillSpool(std::uint32_t need);
  // Post-processes `lines` new device lines at `p`; returns the bytes of
  // image data they became.
  std::uint32_t ProcessLines(std::uint8_t* p, std::uint32_t lines);
  // Hands out one block of `size` bytes (the missing part zero-filled) and
  // ends the scan after the last block or a failure.
  void DeliverImageBlock(unsigned char* data, unsigned& len, std::uint32_t size, bool last,
                         bool status_byte);
  void ReleaseSpool();
  // Ends a transfer: the scan ended, the spool freed, the next transfer
  // starting from the beginning.
  void FinishTransfer();
  // The host left a transfer without finishing it.
  void CancelTransfer();

  // ----- line routines (interp-lines.cpp) -----
  // Lines of `src_width` pixels `src_stride` apart to `dst_width` pixels
  // `dst_stride` apart, in place, from pixel `skip` of each line on;
  // missing pixels repeat the last one and the bytes past the pixels are
  // zero.
  void FitLines(std::uint8_t* p, std::uint32_t lines, std::uint32_t src_stride,
                std::uint32_t src_width, std::uint32_t dst_stride, std::uint32_t dst_width,
                std::uint32_t bpp, std::uint32_t skip = 0);
  void MirrorLines(std::uint8_t* buf, std::uint32_t lines, std::uint32_t& stride);
  void CompactLines(std::uint8_t* buf, std::uint32_t lines, std::uint32_t& stride);
  void SplitColorPlanes(std::uint8_t* buf, std::uint32_t lines, std::uint32_t& stride);

  // ----- document location (interp-locate.cpp) -----
  // The document check of the document option: the strip pre-scanned, the
  // document's edges found in it and its offsets kept. A check that cannot
  // be made leaves its reason in device_error_.
  enum : int {
    kDocumentFound = 1,
    kNoDocument = 0,
    kPreScanFailed = 255,
    kNoDocumentCheck = -1,  // no document option, or the strip could not be read
  };
  int LocateDocument();
  // The strip's set-up and read: 1 with the lines in `strip` (allocated,
  // freed by the caller) and their bytes in `got`, 0 when it could not be
  // read, kPreScanFailed when its set-up failed.
  int PreScanStrip(std::uint8_t*& strip, ScanGeometry& geometry, std::uint32_t& got);
  std::int32_t DocumentOffsetX() const;
  std::int32_t DocumentOffsetY() const;
  std::int32_t OptionMarginPixels() const;

  std::uint32_t Base() const { return info_.base_resolution; }
  int OptionKind() const { return info_.option_kind; }

  // ----- protocol members -----
  std::uint8_t reply_byte_ = kAck;
  std::uint8_t status_ = 0;
  std::uint32_t reply_length_ = 0;
  std::uint8_t header_[4] = {};
  std::unique_ptr<std::uint8_t[]> reply_;  // kReplyAreaSize bytes
  EscCommand pending_ = 0;
  int state_ = kStateCommand;
  int override_ = 0;
  int sticky_ = 0;
  // The last read was a transfer's last block: a one-byte answer to it is
  // taken without a word.
  bool answer_after_last_ = false;

  // ----- device and settings -----
  std::unique_ptr<ModelScanner> scanner_;
  ScannerInfo info_{};
  IdentityBlock identity_{};
  ScanSetup setup_{};
  std::int32_t device_error_ = kNoError;
  bool own_check_failed_ = false;  // the last BeginCommand fetched a device error
  int device_error_flag_ = 0;
  bool have_last_scan_end_ = false;
  std::uint64_t last_scan_end_ms_ = 0;
  int restart_ = 1;
  double document_offset_mm_[2] = {};  // x, y
  HermiteResizer resizer_;

  // ----- transfer -----
  bool transfer_open_ = false;
  bool scan_prepared_ = false;  // PrepareScan succeeded and EndScan has not run
  // What the block planner worked out for the block information.
  std::uint8_t block_status_ = 0;
  std::uint32_t block_line_bytes_ = 0;
  std::uint32_t block_lines_ = 0;
  std::uint32_t reference_block_ = 0;
  bool reference_failed_ = false;
  int abort_ = 0;
  std::uint8_t* lut_ = nullptr;
  ScanGeometry geometry_{};
  ScanWindowParams window_{};      // what PrepareScan was given
  std::uint32_t window_base_ = 0;  // the base resolution of the window's units
  // Device pixels a mirrored window gained before the image when its line
  // was rounded up.
  std::uint32_t window_pad_ = 0;
  struct BlockPlan {
    std::uint32_t blocks_left = 0;
    std::uint64_t bytes_left = 0;
    std::uint32_t line_bytes = 0;
    std::uint32_t lines_per_block = 0;
    std::uint32_t index = 0;  // of the next block
    std::uint32_t block_bytes = 0;
    bool last = false;
  } plan_;
  struct ExtPlan {
    std::uint32_t block_size = 0;
    std::uint32_t full_blocks = 0;
    std::uint32_t last_size = 0;
    std::uint32_t sent = 0;  // blocks handed out
  } ext_;
  struct Spool {
    std::uint8_t* buf = nullptr;
    std::uint32_t size = 0;
    std::uint32_t start = 0;  // of the processed data not yet handed out
    std::uint32_t data = 0;   // bytes of it
    std::uint32_t fed = 0;    // device lines taken into the image
    std::uint32_t feed_total = 0;
    bool first_band = true;
    bool failed = false;
    std::uint32_t reads = 0;
    std::uint32_t gaps = 0;
    std::uint32_t gap_pos[15] = {};
  } spool_;
  // The widths and strides the pipeline works with, set at the first block.
  struct Pipe {
    std::uint32_t sample = 1;        // bytes a sample
    std::uint32_t channels = 1;      // of the device data
    std::uint32_t skip = 0;          // device pixels before those that make the image
    std::uint32_t fit_width = 0;     // device pixels that make the image
    std::uint32_t fit_stride = 0;    // bytes of them
    std::uint32_t image_width = 0;   // pixels of the image before line art
    std::uint32_t image_stride = 0;  // bytes of those pixels with the device's samples
    std::uint64_t widest = 1;        // the longest a line becomes in the pipeline
    bool resize = false;
  } pipe_;
  std::uint8_t reference_bits_[3] = {};
};

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_INTERPRETER_H
