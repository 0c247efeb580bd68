// The seven functions of the driver interface as a host that loads the
// driver library from its file reaches them.
#ifndef VRK_TOOLS_HOSTS_DRIVER_LIBRARY_DRIVER_LIBRARY_H
#define VRK_TOOLS_HOSTS_DRIVER_LIBRARY_DRIVER_LIBRARY_H

#include <string>

#include "driver/job/driver.h"

namespace driverlib {

class DriverLibrary {
 public:
  DriverLibrary() = default;
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // Loads the library and resolves all seven functions; false with the
  // reason when the file or a function is missing.
  bool Load(const std::string& path, std::string* why);

  OpenDriverFn open = nullptr;
  StartJobFn start_job = nullptr;
  StartPageFn start_page = nullptr;
  BandOutputFn band_output = nullptr;
  EndPageFn end_page = nullptr;
  EndJobFn end_job = nullptr;
  CloseDriverFn close = nullptr;

 private:
  void* library_ = nullptr;
};

}  // namespace driverlib

#endif  // VRK_TOOLS_HOSTS_DRIVER_LIBRARY_DRIVER_LIBRARY_H
