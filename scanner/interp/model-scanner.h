// The model's scanner: the scan set-up (window and gamma tables), the image
// read that starts the scan on its first call and then hands out whole
// pixel lines with the colour planes aligned, the packers for the device's
// line layouts, the identity block, paper feed and status queries.
#ifndef VRK_SCANNER_INTERP_MODEL_SCANNER_H
#define VRK_SCANNER_INTERP_MODEL_SCANNER_H

#include <cstdint>
#include <vector>

#include "scanner/interp/scanner-base.h"

namespace rulak {

// Built-in lists the identity block is parsed from.
extern const char kMainResolutionList[];
extern const char kSubResolutionList[];
extern const char kMainSubstitutionList[];
extern const char kSubSubstitutionList[];

// The 58-byte window PrepareScan sends for `params`, given the scanner's
// window flag, vendor byte, pad flag and sub-sampling decision.
struct WindowInputs {
  int window_flag;
  std::uint8_t vendor_byte;
  bool pad;
  bool subsampling;
};
void BuildWindow(const ScanWindowParams& params, const WindowInputs& in, std::uint8_t* window);

// The gamma SEND qualifiers of one scan: the table bytes of each send and
// its qualifier, by device bits, window bits, data type and maximum output
// bits (`equal`: the three colour tables are the same).
struct GammaSend {
  std::uint16_t qualifier;
  std::uint32_t offset;  // into the four tables
  std::uint32_t length;
};
int PlanGammaSends(std::uint8_t device_bits, std::uint8_t window_bits, int data_type,
                   std::uint8_t max_output_bits, const std::uint8_t* tables, GammaSend* out);

class ModelScanner : public ScannerBase {
 public:
  ModelScanner();
  ~ModelScanner() override;

  int PrepareScan(ScanWindowParams& params, ScanGeometry& geometry, int, int, int) override;
  int ReadImage(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want, std::uint32_t& got,
                int, std::uint8_t format) override;
  int EndScan() override;
  int GetScanParams(ScanOptions& options) override;
  int SetScanParams(const ScanOptions& options) override;
  int PackGray16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) override;
  int MergeColorLines16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) override;
  virtual int ReadLines(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                        std::uint32_t& got, int, std::uint8_t format);
  virtual int ReadBlock(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                        std::uint32_t& got, int, std::uint8_t format);
  virtual int GetWindowParams(ScanWindowParams& params);

  // 1 when the first two lists are not empty.
  int BuildIdentity(IdentityBlock& block);
  void SetSyncRead(int sync) { sync_read_ = sync; }
  // -1 when the readiness test's command block could not be written, else 0.
  int TestDeviceReady();
  // The TEST UNIT READY status byte, or -1.
  int GetOptionStatus();
  int ReadDeviceStatus();
  std::uint32_t GetTransferBufferSize();
  int FormFeed(std::uint8_t position);
  int EndOfMedium(std::uint8_t position);
  int GetDeviceCharacteristics(std::uint8_t* out, std::uint8_t length);
  int ReadShadingReference(std::uint8_t* buf, std::uint32_t buflen, std::uint16_t count, int flag,
                           std::uint32_t& outlen);
  int ReleaseUnit();
  int SendAveragedReference(std::uint8_t* buf, std::uint32_t buflen, std::uint16_t count, int flag);
  int SendAveragedReference16(std::uint8_t* buf, std::uint32_t buflen, std::uint16_t count,
                              int flag);
  int MergeSubsampled80(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len);
  int MergeSubsampled81(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len);
  int MergeSubsampled82(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len);
  // Moves the pixels of one parity up from `stagger_lines` lines later.
  // `first` starts a scan; `out` receives the lines finished.
  int CorrectStagger(std::uint8_t* buf, std::uint32_t lines, std::uint32_t stride, bool first,
                     std::uint32_t& out);
  // Widens 8-bit lines of `len` bytes in place to 16 bits (type 1 grey, 2
  // colour); `len` becomes the widened length. 0 when the result would not
  // fit `buflen`.
  int ExpandTo16(std::uint8_t* buf, std::uint32_t& len, std::uint32_t buflen, std::uint8_t type);
  int ExpandTo16Color(std::uint8_t* buf, std::uint32_t& len, std::uint32_t buflen) {
    return ExpandTo16(buf, len, buflen, 2);
  }

  std::uint32_t Lines() const { return lines_; }
  // Device lines the image read has still to read in this scan.
  std::uint32_t ImageLinesLeft() const { return dwImageRemainLine; }
  int ExtraLines() const { return extra_lines_; }
  std::uint8_t StaggerLines() const { return stagger_lines_; }
  std::uint32_t TransferSize() const { return transfer_size_; }

 protected:
  enum class Reader { kImage, kLines };
  int ReadLinesCommon(Reader reader, std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                      std::uint32_t& got, std::uint8_t format);
  // Device lines the reader has still to read in this scan.
  std::uint32_t& LinesLeft(Reader reader);
  // A zero-filled working buffer of `size` bytes in place of `block`.
  int Renew(std::uint8_t*& block, std::uint32_t size);

  // One call of ReadLinesCommon as its steps work it out. Each step
  // returns 1, or 0 with the reason kept for GetLastError.
  struct LineRead {
    Reader reader;
    std::uint8_t* buf;
    std::uint32_t buflen;
    std::uint32_t want;      // bytes of buf the lines of the call may take
    std::uint32_t line = 0;  // bytes of a device line as read
    bool colour = false;
    bool sub = false;                // a sub-sampled layout
    bool widen = false;              // 8-bit samples widened to 16 bits at the end
    bool first = false;              // the call starts the scan
    std::uint32_t carried = 0;       // lines carried over from the last call
    std::uint32_t lines = 0;         // device lines to read
    std::uint8_t* region = nullptr;  // where the carried lines go, the new ones behind
    std::uint32_t out_lines = 0;     // pixel lines handed out
    std::uint32_t stride = 0;        // bytes of each
  };
  // The request in whole device lines of the scan's layout.
  int SizeRequest(LineRead& r);
  // The lines the request has room for, before the scan starts; none when
  // the request is too small or the scan is read.
  int CountRequestLines(LineRead& r);
  // SCAN on the first call: the unit ready, calibrated, the dummy block read.
  int StartScan(Reader reader, std::uint8_t* buf, std::uint32_t buflen);
  // The lines cut to what the scan has left.
  int FitToScan(LineRead& r);
  // The carry-over made on the first call, put in front later.
  int PlaceCarriedLines(LineRead& r);
  int ReadDeviceLines(LineRead& r);
  // The device lines into pixel lines; `got` becomes their bytes.
  int PackLines(LineRead& r, std::uint32_t& got);
  int CorrectStaggerOf(LineRead& r, std::uint32_t& got);

  // The steps of PrepareScan. Each returns 1, or 0 with the reason kept
  // for GetLastError.
  // The parameters checked and taken as the scan's state.
  int TakeScanParams(const ScanWindowParams& params);
  // RESERVE UNIT; a conflict is kept as such.
  int ReserveForScan();
  // What the device reports for the window it was sent.
  struct WindowGeometry {
    std::uint64_t pixels_per_line = 0;
    std::uint64_t bytes_per_line = 0;  // rounded up as the pad flag asks
    std::int64_t lines = 0;            // without the stagger lines
    int offset1 = 0, offset2 = 0;
    int span = 0;  // of the colour line offsets
    std::uint16_t byte146_value = 0;
  };
  // The INQUIRY after the window, and the flags it sets.
  int ReadWindowGeometry(std::uint8_t vendor_written, WindowGeometry& reported);
  // Sizes the reads and merges can work with.
  int CheckWindowGeometry(const ScanWindowParams& params, const WindowGeometry& reported);
  void KeepWindowGeometry(const ScanWindowParams& params, const WindowGeometry& reported,
                          ScanGeometry& geometry);
  int SendGammaTables(const ScanWindowParams& params);
  void FreeScanBuffers();

  std::uint32_t lines_ = 0;
  int extra_lines_ = 0;
  std::uint8_t stagger_lines_ = 0;
  std::int32_t stagger_flag_ = 0;
  std::uint8_t* stagger_buf_ = nullptr;
  std::uint32_t stagger_held_ = 0;
  std::vector<std::uint8_t> stagger_work_;
  std::int32_t first_read_ = 1;
  std::int32_t sixteen_bit_ = 0;
  std::int32_t calibration_enabled_ = 0;
  std::int32_t pad_ = 1;
  std::int32_t subsampling_flag_ = 0;
  std::int32_t subsampling_code_ = 0;
  std::uint8_t output_depth_ = 8;
  std::int32_t lut_repeat_ = 0;
  std::uint8_t colour_selection_ = 0;
  std::int32_t sync_read_ = 0;
  std::uint32_t read_block_size_ = 0;

  // Reading counters of one scan: ReadImage's, ReadLines' and ReadBlock's.
  std::uint32_t dwImageRemainLine = 0;
  std::uint32_t dwAlreadyReadByte = 0;
  std::uint32_t lines_remain_ = 0;
  std::uint32_t lines_read_bytes_ = 0;
  std::uint32_t dwScanSize = 0;
  std::uint32_t dwImageSize = 0;
  std::uint32_t dwRemainSize = 0;
  std::uint32_t dwAlreadyRead = 0;
};

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_MODEL_SCANNER_H
