// zutd: the communication daemon. It takes no options.
#include "daemon/ryxd.h"

int main() {
  return ryxd_main();
}
