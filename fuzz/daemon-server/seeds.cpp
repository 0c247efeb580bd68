// Seeds of the server's request handling (a byte of flags: bit 0 link up,
// bit 1 a status held, bit 2 printer requests handed back; then the
// client's frames) and of the status text builder (printer status replies,
// made by the simulated printer's codec).

#include <string>

#include "fuzz/seeds/seeds.h"
#include "tools/simulators/sim1284/sim-packet.h"
#include "tools/simulators/sim1284/sim1284.h"
#include "vexa/daemon_packet.h"

namespace {

using fuzzseeds::Bytes;
using fuzzseeds::Join;
using fuzzseeds::Lit;

Bytes Frame(const Bytes& payload) {
  // Sized up front because the header is written in place; the length passed is the payload's
  // alone, without the header.
  Bytes b(kDaemonPacketHeaderSize);
  daemon_packet_header(b.data(), static_cast<unsigned>(payload.size()));
  fuzzseeds::Append(b, payload);
  return b;
}

// Combinations are constants that fit a byte, so they go into a braced list without a cast: all
// three give 7.
enum Flags : std::uint8_t { kLinkUp = 1, kStatusHeld = 2, kHandedBack = 4 };

void Server(fuzzseeds::Maker& m) {
  const Bytes status = Frame(Lit(VEXA_STATUS_REQUEST));
  m.Corpus("status", Join({{kLinkUp | kStatusHeld}, status, status}));
  m.Corpus("no-status-held", Join({{kLinkUp}, status}));
  // A handed-back request doesn't end the target's loop, so the status request behind it is still
  // served.
  m.Corpus("printer-command",
           Join({{kLinkUp | kHandedBack}, Frame(Lit("vi\x02\x00\x00\x00")), status}));
  m.Corpus("cancels", Join({{kLinkUp | kStatusHeld | kHandedBack},
                            Frame(Lit(VEXA_CANCEL_REQUEST)),
                            Frame(Lit(VEXA_CANCEL_NO_RESET_REQUEST))}));
  m.Corpus("link-down", Join({{0}, Frame(Lit("rs\x01\x00\x01")), status}));
  // One byte over the limit; the status request behind it shows whether the reader finds the next
  // frame.
  m.Corpus("frame-too-long", Join({{kLinkUp}, Frame(Bytes(kDaemonRequestMax + 1, 'x')), status}));
  // Spelled out, since Frame writes its own key: the length 5 matches the bytes from "st" on.
  m.Corpus("wrong-key", Join({{kLinkUp | kStatusHeld}, Lit("pcq\x00\x05st\x01\x00\x01"), status}));
}

// No flag byte here: the target takes the whole input as the reply and ignores inputs over 256
// bytes.
void Status(fuzzseeds::Maker& m) {
  using sim1284::status_reply;
  m.CorpusFromWriter("four-inks", sim1284::default_status());
  // Field 0x0F starts with its entry size, 3, so six inks take 1 + 6 * 3 = 19 bytes.
  m.CorpusFromWriter("six-inks-and-warning",
                     status_reply({{0x01, {0x02}},
                                   {0x02, {0x00}},
                                   {0x04, {0x05, 0x12}},
                                   {0x0F,
                                    {0x03, 0x00, 0x00, 0x40, 0x00, 0x01, 0x20, 0x00, 0x02, 0x30,
                                     0x00, 0x03, 0x10, 0x00, 0x04, 0x50, 0x00, 0x05, 0x60}},
                                   {0x27, {0x31}}}));
  m.CorpusFromWriter(
      "wide-black",
      status_reply({{0x01, {0x04}}, {0x0F, {0x03, 0x0B, 0x00, 0x50, 0x01, 0x00, 0x20}}}));
  // The entry's middle byte is 0x40, where the six-ink seed has 0 to 5.
  m.CorpusFromWriter("unknown-colour",
                     status_reply({{0x01, {0x04}}, {0x0F, {0x03, 0x00, 0x40, 0x50}}}));
  // The appended field claims 0x30 = 48 bytes, but two follow.
  m.CorpusFromWriter("field-past-the-end",
                     Join({status_reply({{0x01, {0x04}}}), {0x0F, 0x30, 0x03, 0x00}}));
}

const fuzzseeds::Target kServer("daemon-server/fuzz_daemon_server", Server);
const fuzzseeds::Target kStatus("daemon-server/fuzz_daemon_status", Status);

}  // namespace
