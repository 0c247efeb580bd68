// Seeds of the status text readers and of the socket client's reader.

#include <string>

#include "fuzz/seeds/seeds.h"
#include "vexa/daemon_packet.h"

namespace {

using fuzzseeds::Bytes;
using fuzzseeds::Text;

// Status texts as the daemon serves them, and nozzle-check texts.
void StatusText(fuzzseeds::Maker& m) {
  m.Corpus("four-inks", Text("ST:04;ER:00;IQ:64326450;INK:1101320243045408;"));
  m.Corpus("six-inks-busy",
           Text("ST:02;ER:00;IQ:643264504030;INK:110132024304540862107320;BI:31;"));
  m.Corpus("wide-inkset", Text("ST:04;INK:B140A140320243045408;WR:10;"));
  m.Corpus("not-hex", Text("ST:CN;ER:0;INK:110,3202;"));
  m.Corpus("nozzle-check", Text("N,C,0x02,0x00,0x00,0x00"));
}

// A frame of the daemon: key, big-endian length, payload.
Bytes Frame(const std::string& payload) {
  Bytes b(kDaemonPacketHeaderSize);
  daemon_packet_header(b.data(), static_cast<unsigned>(payload.size()));
  fuzzseeds::Append(b, Text(payload));
  return b;
}

Bytes Result(std::uint8_t code) {
  Bytes b(kDaemonPacketHeaderSize);
  daemon_packet_header(b.data(), 0);
  b.push_back(code);
  return b;
}

// Two bytes of the reader's capacity, then what the daemon sends.
Bytes Reply(unsigned capacity, std::initializer_list<Bytes> frames) {
  Bytes b = {static_cast<std::uint8_t>(capacity >> 8), static_cast<std::uint8_t>(capacity)};
  for (const Bytes& f : frames)
    fuzzseeds::Append(b, f);
  return b;
}

void SockRead(fuzzseeds::Maker& m) {
  m.Corpus("status-reply", Reply(256, {Frame("ST:04;ER:00;IQ:64326450;INK:1101320243045408;")}));
  m.Corpus("no-printer", Reply(256, {Result(kDaemonNoPrinter)}));
  m.Corpus("longer-than-room", Reply(16, {Frame(std::string(40, 'x')), Result(kDaemonDone)}));
  m.Corpus("cut-short", Reply(1024, {Frame("ST:04;"), Bytes{'p', 'c', 'p', 0, 9, 'S'}}));
  m.Corpus("wrong-key", Reply(64, {fuzzseeds::Lit("pcx\x00\x02ok")}));
}

const fuzzseeds::Target kStatusText("adjust/fuzz_adjust_status_text", StatusText);
const fuzzseeds::Target kSockRead("adjust/fuzz_adjust_sock_read", SockRead);

}  // namespace
