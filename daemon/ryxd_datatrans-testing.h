// Test seam of the print-data pump. Never called by the daemon itself.
#ifndef VRK_DAEMON_RYXD_DATATRANS_TESTING_H
#define VRK_DAEMON_RYXD_DATATRANS_TESTING_H

// Called with the path of each new print FIFO once it is made and before
// its mode is set; null removes the hook.
void set_fifo_made_hook(void (*hook)(const char* path));

#endif  // VRK_DAEMON_RYXD_DATATRANS_TESTING_H
