// zutd-quick: zutd with every wait and time-out shortened, for the tests
// that run the daemon end to end. The daemon itself is the same code.
#include "daemon/ryxd.h"
#include "tools/hosts/zutd-harness/quick-timing.h"

int main(int argc, char** argv) {
  zutd_harness::use_quick_timing();
  return ryxd_main(argc, argv);
}
