// The packet and channel helpers of a session, for the link engine and its
// receiver.
#include "daemon/d4session.h"

D4Channel* d4_find_channel(D4Session* s, int socket) {
  for (D4Channel* ch = s->channels; ch != nullptr; ch = ch->next) {
    if (ch->socket == socket) return ch;
  }
  return nullptr;
}

void d4_free_channel(D4Session* s, D4Channel* ch) {
  if (ch->prev != nullptr) ch->prev->next = ch->next;
  if (ch->next != nullptr) ch->next->prev = ch->prev;
  if (s->channels == ch) s->channels = ch->next;
  ReleaseBlock(ch->send_buffer);
  ReleaseBlock(ch->recv_buffer);
  ReleaseBlock(ch);
}

int d4_write_packet(D4Session* s, const std::uint8_t* packet, int length, int expect) {
  if (s->state.load() != kSessionConnected) return kD4NotConnected;
  SectionEnter(&s->device_lock);
  int* device = s->device.load();
  int sent = 0;
  while (sent < length) {
    int n = 0;
    if (!WriteDevice(device, packet + sent, length - sent, &n) || n <= 0) break;
    sent += n;
  }
  if (sent == length && expect != 0) s->pending_reply.store(expect);
  // A device that hung up takes nothing more: the session is over, not
  // only this write.
  const bool gone = sent != length && WaitDeviceReadable(device, 0) == 2;
  SectionLeave(&s->device_lock);
  if (gone) return kD4NotConnected;
  return sent == length ? length : kD4WriteFailed;
}
