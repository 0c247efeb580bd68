// zutd: the communication daemon. It takes no options.
#include "daemon/ryxd.h"

int main(int argc, char** argv) {
  return ryxd_main(argc, argv);
}
