/* The public headers as a plain C program sees them: they compile as C and
 * their functions link from the library's units. */
#include <stdio.h>
#include <string.h>

#include "support/adjust/adjust.h"
#include "support/adjust/print_command.h"
#include "support/adjust/remote_stream.h"
#include "support/adjust/sock_client.h"
#include "support/adjust/status_query.h"
#include "support/adjust/status_text.h"

int main(void) {
  unsigned char stream[VEXA_REMOTE_STREAM_MAX];
  char command[64];
  OpenAdjFn open_adj = OpenAdj;
  if (remote_head_cleaning(stream, sizeof stream) != 58) return 1;
  if (status_hex_field("ST:04;", 7, "ST:") != 4) return 1;
  if (print_command_for_alias("lp1", command, sizeof command) != 0) return 1;
  if (strcmp(Packet_Key, "pcp") != 0 || open_adj == NULL) return 1;
  if (align_data[0].id != 8 || navi_mode != ADJ_MODE_ALIGNMENT) return 1;
  puts("ok");
  return 0;
}
