// The SCSI command channel to the scanner. Every command is an
// execute-SCSI request block handed to a host-adapter dispatcher, which
// answers host-adapter and device-type inquiries itself and carries SCSI
// commands over the front-end's two callbacks: the command block goes out
// by the write callback, and the device answers with 8-byte phase replies
// (send data, want data, complete, end) read by the read callback.
#ifndef VRK_SCANNER_INTERP_SCSI_DEVICE_H
#define VRK_SCANNER_INTERP_SCSI_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rulak {

// A front-end callback: the write callback sends len bytes, the read
// callback delivers len bytes; each returns non-zero on success and 0 when
// the transfer failed.
using IoCallback = int (*)(void* buf, unsigned len);

// Request block command codes, statuses and flags.
enum : std::uint8_t {
  kSrbHaInquiry = 0,
  kSrbGetDeviceType = 1,
  kSrbExecScsiCmd = 2,
};
enum : std::uint8_t {
  kSrbPending = 0,
  kSrbComplete = 1,
  kSrbAborted = 2,
  kSrbError = 4,
  kSrbNoAdapter = 0x81,
};
enum : std::uint8_t {
  kSrbPosting = 0x01,
  kSrbDirIn = 0x08,
  kSrbDirOut = 0x10,
  kSrbEventNotify = 0x40,
};

// Phase codes of the device's 8-byte replies.
enum : std::uint8_t {
  kPhaseEnd = 0x10,
  kPhaseDataOut = 0xF8,
  kPhaseDataIn = 0xF9,
  kPhaseComplete = 0xFB,
};
constexpr std::size_t kDeviceReplySize = 8;

// SCSI target statuses the channel looks at.
enum : std::uint8_t {
  kTargetGood = 0x00,
  kTargetCheckCondition = 0x02,
  kTargetBusy = 0x08,
  kTargetReservationConflict = 0x18,
};

// Adapter statuses the channel sets.
enum : std::uint8_t {
  kAdapterSubmitFailed = 0x11,
  kAdapterDataOverrun = 0x12,
  kAdapterPhaseError = 0x13,
};

// Error codes of the channel. Transport codes are composed from the request
// (opcode << 24 | status << 16 | adapter status << 8 | target status).
constexpr std::int32_t kNoError = -1;
constexpr std::int32_t kErrNotReadyFamily = static_cast<std::int32_t>(0xFFFF0010);
constexpr std::int32_t kErrHardware = static_cast<std::int32_t>(0xFFFF0020);
constexpr std::int32_t kErrIllegalRequest = static_cast<std::int32_t>(0xFFFF0030);
constexpr std::int32_t kErrPending = static_cast<std::int32_t>(0xFFFF0072);
constexpr std::int32_t kErrInvalidArgument = static_cast<std::int32_t>(0x80070057);

// True for the no-sense / becoming-ready family (0xFFFF..10 with any detail
// byte) that waits poll through and the interpreter does not count.
constexpr bool IsNotReadyFamily(std::int32_t code) {
  return (static_cast<std::uint32_t>(code) >> 16) == 0xFFFF &&
         (static_cast<std::uint32_t>(code) & 0xFF) == 0x10;
}

constexpr std::size_t kSenseLength = 20;
constexpr std::size_t kWindowSize = 58;
constexpr std::uint32_t kSrbSize = 86;  // the request block's size on its own platform
constexpr std::uint32_t kStagingSize = 655360;

struct SrbHeader {
  std::uint8_t command = 0;
  std::uint8_t status = 0;
  std::uint8_t adapter = 0;
  std::uint8_t flags = 0;
  std::uint8_t reserved[4] = {};
};

struct SrbHaInquiry : SrbHeader {
  std::uint8_t adapter_count = 0;
  std::uint8_t own_id = 0;
  char manager_id[16] = {};
  char adapter_id[16] = {};
  std::uint8_t adapter_params[16] = {};  // bytes 4..7: maximum transfer length
};

struct SrbGetDeviceType : SrbHeader {
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint8_t device_type = 0;
};

struct SrbExecScsiCmd;
using SrbPostRoutine = void (*)(SrbExecScsiCmd*);

struct SrbExecScsiCmd : SrbHeader {
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint8_t reserved2[2] = {};
  std::uint32_t data_length = 0;
  std::uint8_t* data = nullptr;
  std::uint8_t sense_length = 0;
  std::uint8_t cdb_length = 0;
  std::uint8_t adapter_status = 0;
  std::uint8_t target_status = 0;
  SrbPostRoutine post = nullptr;
  std::uint8_t reserved3[20] = {};
  std::uint8_t cdb[16] = {};
  std::uint8_t sense[22] = {};
};

// The completion routine of every request; it has nothing to do.
void SrbPostProc(SrbExecScsiCmd* srb);

// READ(10) time-out by length and the slow-device word (INQUIRY bytes
// 48..49). The time-outs travel with the command; the callbacks block as
// long as the device takes, so nothing enforces them.
std::uint32_t ReadTimeoutMs(std::uint32_t length, std::uint16_t slow_word);

class ScsiDevice {
 public:
  ScsiDevice();
  virtual ~ScsiDevice();
  ScsiDevice(const ScsiDevice&) = delete;
  ScsiDevice& operator=(const ScsiDevice&) = delete;

  // Each command returns 1 on success and 0 on failure, the reason kept as
  // the last error.
  virtual int NoOpCommand(std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint16_t*, std::uint16_t*);
  virtual int TestUnitReady(std::uint8_t& status);
  virtual int Inquiry(std::uint8_t* buf, std::uint16_t len);
  virtual int SendData(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* buf,
                       std::uint32_t len);
  virtual int SetWindow(std::uint8_t* window);
  virtual int GetWindow(std::uint8_t* window);
  virtual int Scan();
  virtual int ReadData(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* buf,
                       std::uint32_t len);
  virtual int RequestSense(std::uint8_t* buf);
  virtual int ReserveUnit();
  virtual int ReleaseIfReserved();
  virtual int GetDataBufferStatus(std::uint8_t* buf, std::uint16_t len);
  virtual int ObjectPosition(std::uint8_t type, std::uint32_t count);

  // 0 when either callback is missing.
  int OpenDevice(IoCallback read, IoCallback write);
  void SetAddress(std::uint8_t adapter, std::uint8_t target);
  std::uint8_t GetAdapterCount() const { return adapter_count_; }
  std::uint8_t GetTargetId() const { return target_id_; }
  std::uint8_t GetTargetStatus() const { return srb_.target_status; }
  // The last error, then -1 until the next failure.
  std::int32_t GetLastError();
  // The transport code of the last request, as its failure is reported;
  // for a request that completed with a status its caller refuses.
  std::int32_t LastRequestCode() const;
  // RELEASE UNIT whether reserved or not, then a one-second pause.
  int ReleaseUnit();
  // The host adapter's manager and adapter texts, terminated, into `cap` bytes.
  void GetManagerId(char* dst, std::size_t cap);
  void GetAdapterId(char* dst, std::size_t cap);
  std::uint32_t GetMaxTransfer();

  static void PackWindow(const std::uint8_t* src, std::uint8_t* dst);
  static void UnpackWindow(const std::uint8_t* src, std::uint8_t* dst);

  // The dispatcher and the exchange with the device.
  std::uint32_t ExecuteSrb(SrbHeader* srb);
  int SubmitSrb(std::uint8_t, SrbExecScsiCmd* srb, std::uint32_t length);
  bool TransferCommand();
  int WaitSrbDone(std::uint32_t ms);
  void DecodeSense(const std::uint8_t* sense);

  int IsReserved() const { return reserved_; }
  void SetReserved(int reserved) { reserved_ = reserved; }
  std::uint16_t SlowDeviceWord() const { return slow_word_; }
  // The time-out the last command carried.
  std::uint32_t LastTimeoutMs() const { return last_timeout_ms_; }

 private:
  int Run(std::uint8_t flags, const std::uint8_t* cdb, std::uint8_t cdb_length, std::uint8_t* data,
          std::uint32_t length, std::uint32_t timeout_ms);
  void HostAdapterInquiry(SrbHaInquiry* inquiry);

  IoCallback read_ = nullptr;
  IoCallback write_ = nullptr;
  SrbExecScsiCmd sense_srb_;
  SrbExecScsiCmd* current_ = nullptr;
  int reserved_ = 0;
  SrbPostRoutine post_ = nullptr;
  SrbExecScsiCmd srb_;
  std::uint8_t adapter_count_ = 0;
  std::uint8_t adapter_id_ = 0;
  std::uint8_t target_id_ = 0;
  std::int32_t last_error_ = kNoError;
  std::uint16_t slow_word_ = 0;
  std::uint32_t last_timeout_ms_ = 0;
  bool data_moved_ = false;  // the last exchange had a data phase
  // READ(10) data pass through here; allocated on the first read.
  std::unique_ptr<std::uint8_t[]> staging_;
};

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_SCSI_DEVICE_H
