// What the link engine and its parts share with its callers: the size of
// the session table, the sockets the daemon uses and the results of every
// operation.
#ifndef VRK_DAEMON_D4CODES_H
#define VRK_DAEMON_D4CODES_H

constexpr int kD4Slots = 16;

// Sockets the daemon uses.
constexpr int kD4ControlSocket = 2;
constexpr int kD4DataSocket = 0x40;
constexpr int kD4ScanSocket = 0x50;

// Results.
enum D4Error : int {
  kD4InitRefused1 = -1,  // Init reply results 1, 2 and 11 give -1, -2, -11
  kD4CloseRefused = -3,
  kD4CreditRefused = -7,
  kD4UnknownToPrinter = -8,  // reply result 8
  kD4NoService = -10,        // GetSocketID and GetServiceName reply result 10
  kD4BadArgument = -20,
  kD4NoEvent = -21,
  kD4NotSession = -22,
  kD4DeviceBusy = -23,
  kD4ChannelNotOpen = -24,
  kD4ChannelOpen = -25,
  kD4DeviceGone = -26,
  kD4NoSlot = -27,
  kD4BadSizes = -28,
  kD4TransactionBusy = -30,
  kD4WriteFailed = -31,
  kD4ReadFailed = -32,
  kD4NotReady = -33,
  kD4SessionBusy = -34,
  kD4GaveUp = -35,  // the caller stopped waiting for the printer
  kD4EntryNotWritten = -50,
  kD4PrinterError = -51,
  kD4EntryRefused = -52,
  kD4NotConnected = -53,
  kD4NoReply = -55,
  kD4BufferBusy = -56,
  kD4ShortPacket = -62,
  kD4Malformed = -80,
  kD4NoCredit = -81,
  kD4UnexpectedReply = -82,
  kD4TooLarge = -83,
  kD4ChannelClosed = -84,
  kD4BadResult = -85,
  kD4CreditOverflow = -86,
  kD4UnknownCode = -87,
};

constexpr bool d4_fatal(int result) {
  return result <= -50;
}

#endif  // VRK_DAEMON_D4CODES_H
