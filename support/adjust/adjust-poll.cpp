// The cartridge-change mode's status poll: a one-second GLib timeout on the
// host's main loop that asks the daemon for the printer's state.
//
// The handle keeps the source id while the source lives: the poll that ends
// itself clears it, so the handle never removes a source GLib has already
// destroyed, and a second InitAdjHandle finds the running poll and keeps it.
#include <glib.h>

#include <cstdio>
#include <cstring>

#include "support/adjust/adjust-private.h"
#include "support/adjust/sock_client.h"
#include "support/adjust/status_query.h"
#include "support/adjust/status_text.h"
#include "vexa/daemon_packet.h"

namespace {

constexpr guint kPollMs = 1000;

gboolean poll_tick(gpointer data) {
  auto* h = static_cast<AdjHandle*>(data);
  const int keep = get_printer_status(nullptr);
  if (!keep) h->timer = 0;
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

void adj_stop_timer(AdjHandle* h) {
  if (h->timer != 0) g_source_remove(static_cast<guint>(h->timer));
  h->timer = 0;
}

void adj_update_timer(AdjHandle* h) {
  if (h->mode != ADJ_MODE_CARTRIDGE) {
    adj_stop_timer(h);
    return;
  }
  sock_open();
  global_adj_handle = h;
  if (h->timer == 0) h->timer = static_cast<int>(g_timeout_add(kPollMs, poll_tick, h));
}

extern "C" int get_printer_status(void* arg) {
  static const char kRequest[] = VEXA_STATUS_REQUEST;
  char status[VEXA_STATUS_BUFFER] = {};
  int len = kStatusRequestSize;
  sock_write(kRequest, &len);
  int size = 0;
  // Only a request that went out has a reply to wait for.
  if (len > 0) {
    size = VEXA_STATUS_BUFFER - 1;
    sock_read(status, &size);
  }
  // The daemon writes its fields only as far as it has them: a text
  // without a state is no answer, and only the timer ends on it.
  const int state = status_hex_field(status, size, "ST:");
  if (state == -1 && arg == nullptr) {
    std::fputs("No connect", stderr);
    std::fflush(stderr);
    return 0;
  }
  AdjHandle* h = global_adj_handle;
  if (h == nullptr) return arg != nullptr;
  const int error = status_hex_field(status, size, "ER:");
  // A missing field, or "CN" (a cancel in progress), is no number: unknown.
  h->printer_state = state < 0 ? -1 : state;
  h->printer_error = error < 0 ? -1 : error;
  if (h->picture_count > 1) h->picture_index = (h->picture_index + 1) % h->picture_count;
  return 1;
}
