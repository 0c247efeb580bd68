// The protocol state machine: the command table, the dispatch of every
// read and write through it, and the reply forms (one-byte answer,
// information header, prepared reply data).

#include <algorithm>
#include <cstring>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/wire.h"

namespace rulak {

using CI = CommandInterpreter;

namespace {

constexpr std::uint8_t R = kHostReads;
constexpr std::uint8_t W = kHostWrites;
constexpr std::uint8_t E = kLeadEsc;
constexpr std::uint8_t F = kLeadFs;
constexpr std::uint8_t A = kAnyLetter;
// Must differ from both other results of a dispatch: 0 for a handler that refused, and the table's
// next states, which run from 1 to 7.
constexpr int kNoRow = 255;

}  // namespace

// Rows in the order they are searched: the first pass takes the first row
// whose direction, state, lead byte and letter match; only when none does,
// the second pass takes the first '*' row of the direction and state,
// whatever the lead byte.
const EscCommandEntry CI::EscCommandTable[] = {
    {W, 1, 5, E, 'I', &CI::IdentityCommand},
    {W, 1, 5, E, 'i', &CI::ResolutionListCommand},
    {W, 1, 5, E, 'f', &CI::ExtStatusCommand},
    {W, 1, 5, E, 'F', &CI::StatusCommand},
    {W, 1, 5, E, '!', &CI::QuickStatusCommand},
    {W, 1, 5, E, '?', &CI::ProductInfoCommand},
    {W, 1, 5, E, 'G', &CI::StartScanCommand},
    {W, 1, 5, E, 0xC9, &CI::DeviceDataCommand},
    {W, 1, 5, E, 0xCB, &CI::BlockScanCommand},
    {W, 1, 5, E, 0xD1, &CI::BlockScanCommand},
    {W, 1, 5, E, 0xCA, &CI::DeviceDataShortCommand},
    {W, 1, 5, E, 0xDD, &CI::RegionCommand},
    {W, 1, 5, E, 0xD2, &CI::ToneTableReadCommand},
    {W, 1, 5, F, 'G', &CI::StartScanCommand},
    {W, 1, 4, E, '@', &CI::InitializeCommand},
    {W, 1, 4, E, 'D', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'R', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'A', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'C', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'Z', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'z', &CI::RecordParameterCommand},
    {W, 1, 4, E, 't', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'g', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'd', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'e', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'N', &CI::RecordParameterCommand},
    {W, 1, 4, E, 0xCC, &CI::RecordParameterCommand},
    {W, 1, 4, kLeadFf, 0, &CI::FormFeedCommand},
    {W, 1, 4, F, 'W', &CI::RecordParameterCommand},
    {W, 1, 4, kLeadEm, 0, &CI::EndOfMediumCommand},
    {W, 1, 4, E, 'u', &CI::RecordParameterCommand},
    {W, 1, 4, E, 'w', &CI::ReleaseCommand},
    {R, 4, 2, E, A, &CI::ReadReplyByte},
    {W, 2, 4, E, 'g', &CI::SetParamG},
    {W, 2, 4, E, 'R', &CI::SetResolution},
    {W, 2, 4, E, 'A', &CI::SetScanArea},
    {W, 2, 4, E, 'D', &CI::SetBitDepth},
    {W, 2, 4, E, 'C', &CI::SetColorMode},
    {W, 2, 4, E, 'Z', &CI::SetGammaMode},
    {W, 2, 4, E, 'z', &CI::SetToneTable},
    {W, 2, 4, E, 'd', &CI::SetBlockLines},
    {W, 2, 4, E, 'e', &CI::SetOptionUnit},
    {W, 2, 4, E, 'N', &CI::SetOptionMode},
    {W, 2, 4, E, 't', &CI::SetThreshold},
    {W, 2, 4, E, 0xCC, &CI::SetParamCC},
    {W, 2, 4, F, 'W', &CI::SetAllParameters},
    {W, 2, 4, E, 'u', &CI::SetParamU},
    {R, 4, 1, E, '@', &CI::ReadReplyByte},
    {R, 4, 1, kLeadFf, 0, &CI::ReadReplyByte},
    {R, 4, 1, kLeadEm, 0, &CI::ReadReplyByte},
    {R, 4, 1, E, 'w', &CI::ReadReplyByte},
    {R, 5, 6, E, 'G', &CI::ReadScanInfo},
    {R, 5, 6, E, 0xCB, &CI::ReadScanInfo},
    {R, 5, 6, E, 0xD1, &CI::ReadScanInfo},
    {R, 5, 6, E, 0xD2, &CI::ReadToneTableInfo},
    {R, 5, 6, F, 'G', &CI::ReadExtScanInfo},
    {R, 5, 6, E, A, &CI::ReadInfoHeader},
    {R, 6, 3, E, 'G', &CI::SendImageBlock},
    {R, 6, 3, E, 0xCB, &CI::SendBlockScanData},
    {R, 6, 3, E, 0xD1, &CI::SendBlockScanData},
    {R, 6, 3, E, 0xD2, &CI::SendToneTable},
    {R, 6, 3, F, 'G', &CI::SendExtImageBlock},
    {R, 6, 1, E, A, &CI::ReadPreparedReply},
    {W, 3, 5, E, 'G', &CI::AnswerImageBlock},
    {W, 3, 5, E, 0xCB, &CI::AnswerImageBlock},
    {W, 3, 5, E, 0xD1, &CI::AnswerImageBlock},
    {W, 3, 5, E, 0xD2, &CI::AnswerImageBlock},
    {W, 3, 6, F, 'G', &CI::AnswerExtImageBlock},
    {W, 1, 7, F, 'I', &CI::ExtIdentityCommand},
    {W, 1, 7, F, 'F', &CI::ExtDeviceStatusCommand},
    {W, 1, 7, F, 'S', &CI::ScanParametersCommand},
    {R, 7, 1, E, A, &CI::ReadPreparedReply},
    {0, 0, 0, 0, 0, nullptr},
};
// Both searches run until a row whose direction is 0, so the terminating row has to stay last; the
// count has to be changed together with the table.
static_assert(sizeof CI::EscCommandTable / sizeof CI::EscCommandTable[0] == 73,
              "72 rows and the terminating row");

// Only in the command state is the key taken from the data; in the other states the bytes are
// parameters, answers or a buffer to fill, and the pending command selects the row. The lead byte
// sits in the low half of the key and the letter in the high half. A command of one byte gets
// letter 0, which is what the FF and EM rows hold.
int CI::DispatchCommand(std::uint8_t direction, std::uint8_t state, EscCommand pending,
                        unsigned char* data, unsigned& len) {
  EscCommand command = pending;
  if (state == kStateCommand) command = MakeCommand(data[0], len >= 2 ? data[1] : 0);
  const auto lead = static_cast<std::uint8_t>(command);
  const auto letter = static_cast<std::uint8_t>(command >> 8);
  // The row's next state counts only when the handler returns nonzero. ESC 'G' in state 1 gives 5
  // if StartScanCommand accepts it and 0 if it does not.
  auto run = [&](const EscCommandEntry& row) {
    return (this->*row.handler)(data, len) ? static_cast<int>(row.next) : 0;
  };
  for (const EscCommandEntry* row = EscCommandTable; row->direction; ++row)
    if (row->direction == direction && row->state == state && row->letter == letter &&
        row->lead == lead)
      return run(*row);
  // With ESC 'I' pending in state 5 no exact row fits, so ReadInfoHeader runs. FS 'I' in state 7
  // gets to ReadPreparedReply this way too, although that row names ESC.
  for (const EscCommandEntry* row = EscCommandTable; row->direction; ++row)
    if (row->direction == direction && row->state == state && row->letter == kAnyLetter)
      return run(*row);
  return kNoRow;
}

int CI::Read(unsigned char* buf, unsigned len) {
  if (len == 0) return 0;
  answer_after_last_ = false;
  int r = DispatchCommand(kHostReads, static_cast<std::uint8_t>(state_), pending_, buf, len);
  // A block after which the transfer is over: a host that answers it all
  // the same is not wrong.
  if (r == kStateBlockAnswer && override_ == kStateCommand) answer_after_last_ = true;
  // A handler uses override_ to replace the next state of its row, but here only if it succeeded.
  // It is cleared either way, so that it cannot leak into the next call.
  if (override_ && r) r = override_;
  override_ = 0;
  state_ = (r == 0 || r == kNoRow) ? kStateCommand : r;
  // A device status of -1 fails one call and is then forgotten. The state has already moved on by
  // this point, so the failed call is not repeated by the machine.
  if (sticky_ == -1) {
    sticky_ = 0;
    return 0;
  }
  return 1;
}

int CI::Write(unsigned char* buf, unsigned len) {
  if (len == 0) return 0;
  // The last block has put the machine back in the command state, where a lone ACK, NAK or CAN
  // would match no row and set the failure bit. It is swallowed instead, but only by the first
  // write after that read, because the flag is cleared next.
  const bool late_answer =
      answer_after_last_ && len == 1 && (buf[0] == kAck || buf[0] == kNak || buf[0] == kCan);
  answer_after_last_ = false;
  if (late_answer) return 1;
  SetOptionUnitBit();
  status_ |= kStatusAlways;
  // A new write abandons a reply the host did not read; one in the middle
  // of a block transfer ends the scan first, so that the unit is released
  // and the next scan starts afresh.
  if (state_ == kStateAckPending || state_ == kStateInfoPending || state_ == kStateDataPending)
    state_ = kStateCommand;
  if (state_ == kStateCommand && transfer_open_) CancelTransfer();
  const int dispatched = state_;
  int r = DispatchCommand(kHostWrites, static_cast<std::uint8_t>(state_), pending_, buf, len);
  // Has to follow the dispatch, since it is BeginCommand that stores the new command in pending_.
  // The result of the readiness test replaces the sticky_ value BeginCommand left; ESC '!' keeps
  // its own.
  if (dispatched == kStateCommand && pending_ != MakeCommand(kLeadEsc, '!'))
    sticky_ = scanner_ ? scanner_->TestDeviceReady() : 0;
  // Makes the next read take the exact ESC '@' row, which leads back to state 1. For ESC 'R' the
  // first ACK comes through the '*' row and leads to state 2 for the parameters; without this
  // change the second ACK would do the same and parameters would be expected again.
  if (dispatched == kStateParameters && r != kNoRow) pending_ = MakeCommand(kLeadEsc, '@');
  // Unlike in Read, the override also wins over a result of 0, so a handler can refuse and still
  // choose the next state without the failure bit being set here.
  if (override_) {
    r = override_;
    override_ = 0;
  }
  if (r == 0 || r == kNoRow) {
    status_ |= kStatusFailed;
    state_ = kStateCommand;
  } else {
    state_ = r;
  }
  if (sticky_ == -1) {
    sticky_ = 0;
    return 0;
  }
  return 1;
}

void CI::SetOptionUnitBit() {
  if (OptionKind())
    status_ |= kStatusOptionUnit;
  else
    status_ &= static_cast<std::uint8_t>(~kStatusOptionUnit);
}

// Four bytes: 0x02, the status, and the length with its low byte first, so that 0x0150 is sent as
// 50 01. The option-unit bit is worked out afresh rather than taken from `status`, and the
// constant bits are added last so that the mask cannot remove them.
void CI::MakeInfoHeader(unsigned char* out, std::uint8_t status, std::uint16_t length) const {
  std::uint8_t s = status;
  if (OptionKind())
    s |= kStatusOptionUnit;
  else
    s &= static_cast<std::uint8_t>(~kStatusOptionUnit);
  s &= static_cast<std::uint8_t>(~(0x01 | 0x04 | 0x08));
  out[0] = 0x02;
  out[1] = static_cast<std::uint8_t>(s | kStatusAlways);
  PutLe16(out + 2, length);
}

// The status goes into the header before it is cleared, so a failure noted earlier is reported
// once. The caller must keep `length` within the reply area, and fill in the reply only after this
// call, which zeroes it.
void CI::PrepareReply(std::uint16_t length) {
  MakeInfoHeader(header_, status_, length);
  status_ = 0;
  reply_length_ = length;
  std::memset(reply_.get(), 0, length);
}

// On entry `len` is the room in the host's buffer, on return the bytes copied. A 4-byte header
// read into 2 bytes gives its first 2, and the rest is not kept for a later read.
void CI::Deliver(unsigned char* data, unsigned& len, const std::uint8_t* src, std::uint32_t n) {
  const std::uint32_t count = std::min<std::uint32_t>(n, len);
  if (count) std::memcpy(data, src, count);
  len = count;
}

// Writes one byte unconditionally, relying on Read to turn away a length of 0.
int CI::ReadReplyByte(unsigned char* data, unsigned& len) {
  data[0] = reply_byte_;
  len = 1;
  return 1;
}

int CI::ReadInfoHeader(unsigned char* data, unsigned& len) {
  // A command whose device check failed delivers no data, and says so in
  // its own header.
  const bool status_reply =
      pending_ == MakeCommand(kLeadEsc, 'f') || pending_ == MakeCommand(kLeadFs, 'F');
  if ((status_ & kStatusFailed) && !status_reply) {
    header_[1] |= kStatusFailed;
    PutLe16(header_ + 2, 0);
  }
  if (scanner_ && scanner_->HasReservationConflict()) header_[1] |= kStatusConflict;
  Deliver(data, len, header_, sizeof header_);
  // Tested after the length may have been set to 0 above, so a failed command ends here as well.
  // No data follows an empty header; the row's next state, 6, would leave the machine waiting for
  // a read of it.
  if (GetLe16(header_ + 2) == 0) override_ = kStateCommand;
  return 1;
}

// The rows that lead here all return to state 1, so a reply is given in a single read and a
// shorter buffer gets only its beginning.
int CI::ReadPreparedReply(unsigned char* data, unsigned& len) {
  Deliver(data, len, reply_.get(), reply_length_);
  return 1;
}

}  // namespace rulak
