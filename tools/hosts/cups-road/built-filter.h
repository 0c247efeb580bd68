// The print-filter stand-in, the driver and the capability files of this
// build, for the targets that name them as VEXA_FILTER, VRK_DRIVER_LIBRARY
// and VEXA_CAPFILE_DIR.
#ifndef VRK_TOOLS_HOSTS_CUPS_ROAD_BUILT_FILTER_H
#define VRK_TOOLS_HOSTS_CUPS_ROAD_BUILT_FILTER_H

#include <string>

#include "tools/hosts/cups-road/cups-road.h"

namespace cups_road {

// Installs them where the CUPS filter looks (see InstallPrintFilter).
inline std::string InstallBuiltPrintFilter(const std::string& fixed_time = "") {
  Built built;
  built.vexa_filter = VEXA_FILTER;
  built.driver = VRK_DRIVER_LIBRARY;
  built.capfile_dir = VEXA_CAPFILE_DIR;
  return InstallPrintFilter(built, fixed_time);
}

}  // namespace cups_road

#endif  // VRK_TOOLS_HOSTS_CUPS_ROAD_BUILT_FILTER_H
