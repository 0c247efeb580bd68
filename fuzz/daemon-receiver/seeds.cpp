// Seeds of the IEEE 1284.4 receiver: three bytes of what the host awaits (a
// reply code and a reader's channel, each by its index in the target's
// lists) and of the credit both ways, then the printer's packets, made by
// the simulated printer's own codec.

#include "fuzz/seeds/seeds.h"
#include "tools/simulators/sim1284/sim-packet.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace {

using fuzzseeds::Bytes;
using fuzzseeds::Join;

// Indices into the target's awaited replies and readers.
enum Reply {
  kNone,
  kInit,
  kOpen,
  kClose,
  kCredit,
  kCreditRequest,
  kExit,
  kSocketId,
  kName,
  kEntry
};
enum Reader { kNoReader, kControl, kPrint };

Bytes Awaiting(Reply reply, Reader reader, std::uint8_t credits) {
  return {static_cast<std::uint8_t>(reply), static_cast<std::uint8_t>(reader), credits};
}

void Receiver(fuzzseeds::Maker& m) {
  m.CorpusFromWriter("init-reply",
                     Join({Awaiting(kInit, kNoReader, 0x11), sim1284::init_reply(0)}));
  m.CorpusFromWriter("open-reply", Join({Awaiting(kOpen, kNoReader, 0x11),
                                         sim1284::open_channel_reply(0, 2, 0x200, 0x200, 1)}));
  m.CorpusFromWriter("status-on-the-control-channel",
                     Join({Awaiting(kNone, kControl, 0x22),
                           sim1284::data_packet(2, sim1284::default_status(), 1)}));
  m.CorpusFromWriter("printer-credit-while-waiting",
                     Join({Awaiting(kCreditRequest, kPrint, 0x12), sim1284::credit_command(0x40, 4),
                           sim1284::credit_request_reply(0, 0x40, 8)}));
  m.CorpusFromWriter("socket-id", Join({Awaiting(kSocketId, kNoReader, 0x01),
                                        sim1284::socket_id_reply(0, 2, "ZUT-CONTROL")}));
  m.CorpusFromWriter("entry-then-exit",
                     Join({Awaiting(kEntry, kControl, 0x10), sim1284::entry_reply(0),
                           sim1284::error_packet(0x80), sim1284::exit_command()}));
}

const fuzzseeds::Target kReceiver("daemon-receiver/fuzz_daemon_receiver", Receiver);

}  // namespace
