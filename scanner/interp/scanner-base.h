// The device layer under the escape-command interpreter: finds and opens
// the scanner over the front-end's callbacks, reads its identity from the
// 148-byte INQUIRY data, waits for readiness, uploads shading data and
// merges colour planes into pixels. The model scanner derives from it and
// adds the scan itself.
#ifndef VRK_SCANNER_INTERP_SCANNER_BASE_H
#define VRK_SCANNER_INTERP_SCANNER_BASE_H

#include <cstdint>
#include <memory>

#include "scanner/interp/scanner-types.h"
#include "scanner/interp/scsi-device.h"

namespace rulak {

constexpr std::size_t kInquirySize = 148;
constexpr std::size_t kInquiryShortSize = 51;
constexpr int kMaxDevices = 5;
// The lowest base resolution the arithmetic of the scan set-up can take.
constexpr std::uint16_t kMinBaseResolution = 75;

// Area kinds: the flatbed, the option units' areas and the document areas.
constexpr std::uint32_t kAreaFlatbed = 24;
constexpr std::uint32_t kAreaOption = 26;
constexpr std::uint32_t kAreaKind28 = 28;
constexpr std::uint32_t kAreaKind30 = 30;
constexpr std::uint32_t kAreaKind31 = 31;
constexpr std::uint32_t kAreaKind32 = 32;

class ScannerBase {
 public:
  ScannerBase();
  virtual ~ScannerBase();
  ScannerBase(const ScannerBase&) = delete;
  ScannerBase& operator=(const ScannerBase&) = delete;

  // Each operation returns 1 on success and 0 on failure with the reason
  // kept for GetLastError, unless stated otherwise.
  virtual int OpenDevice(ScannerInfo& info);
  virtual int PrepareScan(ScanWindowParams& params, ScanGeometry& geometry, int, int, int);
  virtual int ReadImage(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                        std::uint32_t& got, int, std::uint8_t format);
  virtual int EndScan();
  virtual int GetScannerInfo(ScannerInfo& info);
  virtual int GetScanParams(ScanOptions& options);
  virtual int SetScanParams(const ScanOptions& options);
  virtual void SetDeviceName(const char* name);
  // Shading uploads: the trimmed mean, the peak (the third argument is not
  // used), the peak from 16-bit samples and the trimmed mean over the
  // narrow width.
  virtual int SendCalibrationTrimmed(std::uint8_t* buf, std::uint32_t buflen);
  virtual int SendCalibration(std::uint8_t* buf, std::uint32_t buflen, std::uint16_t);
  virtual int SendCalibration16(std::uint16_t* buf, std::uint32_t buflen);
  virtual int SendCalibrationNarrow(std::uint8_t* buf, std::uint32_t buflen, int narrow);
  virtual int WaitReady(std::uint32_t timeout_ms);
  // Without a time-out of its own; bounded by the 60 s a busy unit gets.
  virtual int WaitReady();
  virtual int Reserved() { return 0; }
  virtual int MergeColorLines(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len);
  virtual int PackGray16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len);
  virtual int MergeColorLines16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len);
  virtual std::int32_t GetLastError();

  int EnumerateDevices(ScsiDevice* device, DEVICEINFO* list, std::uint8_t& count, int mode);
  DEVICEINFO MakeDeviceInfo();
  int SendWindow(std::uint8_t* window);
  int ReadDummyBlock(std::uint8_t* buf, std::uint32_t buflen);
  static int EncodeDeltas(std::uint8_t* data, std::uint32_t size, std::uint8_t channels);
  static int GetAreaSize(float& width, float& height, std::uint32_t kind);
  static std::uint16_t ToBigEndian16(std::uint16_t v) {
    return static_cast<std::uint16_t>(v << 8 | v >> 8);
  }
  static std::uint32_t ToBigEndian32(std::uint32_t v) { return __builtin_bswap32(v); }
  int HasReservationConflict() const { return reservation_conflict_; }
  void ClearReservationConflict() { reservation_conflict_ = 0; }

  void SetUnitByte(std::uint8_t v) { unit_byte_ = v; }
  int SetCallbacks(IoCallback read, IoCallback write) {
    read_cb_ = read;
    write_cb_ = write;
    return 1;
  }
  void SetImageFormat(ImageFormat format) { image_format_ = format; }
  void SetTransferLimit(std::uint32_t v) { transfer_limit_ = v; }
  std::uint32_t GetTransferLimit() const { return transfer_limit_; }
  void SetCalibrate(int v) { calibrate_ = v; }
  int GetCalibrate() const { return calibrate_; }
  void SetWindowFlag(int v) { window_flag_ = v; }
  int GetWindowFlag() const { return window_flag_; }
  void SetOptionValue(int v) { option_value_ = v; }
  int GetOptionValue() const { return option_value_; }
  void SetVendorByte(std::uint8_t v) { vendor_byte_ = v; }
  std::uint8_t GetVendorByte() const { return vendor_byte_; }
  void SetDocumentArea(float width, float height, std::uint8_t index);
  void GetDocumentArea(float& width, float& height, std::uint8_t index) const;
  void SetOptionArea(float width, float height, std::uint8_t index);
  void GetOptionArea(float& width, float& height, std::uint8_t index) const;
  void SetDeviceFlag(int value, std::uint8_t index);
  int GetDeviceFlag(std::uint8_t index) const;

  // What the interpreter reads and clears besides the operations above.
  int ReservedByScan() const { return reserved_by_scan_; }
  void ClearReservedByScan() { reserved_by_scan_ = 0; }
  int ErrorFlag40() const { return unit_flags_[1]; }
  int ErrorFlag41() const { return unit_flags_[2]; }
  int ErrorFlag42() const { return unit_flags_[3]; }
  // Sets the error flag of -65472, -65471 or -65470 when `code` is one of them.
  void SetErrorFlag(std::int32_t code) {
    if (code == kErrUnit40) unit_flags_[1] = 1;
    if (code == kErrUnit41) unit_flags_[2] = 1;
    if (code == kErrUnit42) unit_flags_[3] = 1;
  }
  // The three error flags.
  void ClearErrorFlags() { unit_flags_[1] = unit_flags_[2] = unit_flags_[3] = 0; }
  // The error flags and the unit flag with them.
  void ClearUnitFlags() { unit_flags_[0] = unit_flags_[1] = unit_flags_[2] = unit_flags_[3] = 0; }
  int UnitFlag() const { return unit_flags_[0]; }
  ScsiDevice* Channel() { return device_.get(); }

 protected:
  // Stores the channel's error and sets the error flag it names, clearing
  // the other two.
  void ClassifyUnitError(std::int32_t code);
  // Keeps the channel's last error as the device's.
  void TakeChannelError();
  // The last command was answered RESERVATION CONFLICT: the conflict flag
  // is set and the command's transport code kept as the reason.
  void KeepReservationConflict();
  // The unit's INQUIRY data into `inquiry` (kInquirySize bytes): 0, with
  // the reason kept, when there is no device or it does not answer.
  int Inquire(std::uint8_t* inquiry);
  // Copies the INQUIRY fields into `info` and the members; `refresh` leaves
  // out what only the open sets.
  void DecodeInquiry(const std::uint8_t* inquiry, ScannerInfo& info, bool refresh);
  // The calibration width and channel count of the current scan.
  std::uint32_t CalibrationWidth(double inches) const;
  std::uint32_t CalibrationChannels() const { return data_type_ == 2 ? 3 : 1; }
  // SEND(10) tried again on kErrRetrySend, three attempts in all.
  int SendWithRetry(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* data,
                    std::uint32_t len);
  // Reads `total` bytes of lines of `line` bytes in pieces of at most
  // `piece_limit` bytes (at least one line each).
  int ReadLinesInPieces(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* buf,
                        std::uint32_t total, std::uint32_t line, std::uint32_t piece_limit);
  void WhitenEdges(std::uint8_t* line, std::uint32_t width, std::uint32_t channels,
                   std::uint8_t byte138);
  int UploadPeak(std::uint8_t* buf, std::uint32_t buflen, bool wide);
  int UploadTrimmedMean(std::uint8_t* buf, std::uint32_t buflen, double inches);

  std::uint8_t unit_byte_ = 0;
  char device_name_[128] = {};
  std::unique_ptr<ScsiDevice> device_;
  std::int32_t reserved_by_scan_ = 0;
  std::int32_t last_error_ = kNoError;
  std::uint16_t base_resolution_ = 0;
  std::int32_t data_type_ = 0;
  std::uint8_t* carry_over_ = nullptr;
  std::int32_t image_format_ = kFormatDevice;
  std::uint32_t pixels_per_line_ = 0;
  std::uint32_t bytes_per_line_ = 0;
  std::uint32_t transfer_size_ = 0;
  std::int16_t offset1_ = 0;
  std::int16_t offset2_ = 0;
  std::uint16_t x_resolution_ = 0;
  std::uint16_t y_resolution_ = 0;
  std::uint32_t transfer_limit_ = 0;
  std::int32_t calibrate_ = 0;
  std::int32_t window_flag_ = 0;
  std::int32_t option_value_ = 0;
  std::uint8_t vendor_byte_ = 0;
  std::uint8_t device_bits_ = 8;
  std::int32_t byte40_flag_ = 0;
  std::int32_t option_area_flag_ = 0;
  float document_width_[kMaxDevices] = {};
  float document_height_[kMaxDevices] = {};
  float option_width_[kMaxDevices] = {};
  float option_height_[kMaxDevices] = {};
  std::uint8_t device_index_ = 0;
  std::int32_t device_flags_[kMaxDevices] = {1, 1, 1, 1, 1};
  std::uint8_t window_bits_ = 8;
  std::uint8_t max_output_bits_ = 8;
  std::int32_t half_res_calibration_ = 0;
  std::int32_t scan_mode_ = 0;
  std::int32_t option_kind_ = 0;
  std::int32_t reservation_conflict_ = 0;
  // INQUIRY byte 137 bit 4, then the error flags of -65472, -65471, -65470.
  std::int32_t unit_flags_[4] = {};
  IoCallback read_cb_ = nullptr;
  IoCallback write_cb_ = nullptr;
};

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_SCANNER_BASE_H
