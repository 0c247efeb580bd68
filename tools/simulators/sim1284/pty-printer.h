// The simulated printer behind a device path, as a program reaches a real
// one: a pseudo-terminal whose slave the host opens through a symbolic link.
#ifndef VRK_TOOLS_SIMULATORS_SIM1284_PTY_PRINTER_H
#define VRK_TOOLS_SIMULATORS_SIM1284_PTY_PRINTER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/simulators/sim1284/sim1284.h"

namespace sim1284 {

class PtyPrinter {
 public:
  PtyPrinter() = default;
  ~PtyPrinter();
  PtyPrinter(const PtyPrinter&) = delete;
  PtyPrinter& operator=(const PtyPrinter&) = delete;

  // Switches a printer on at `path`: a new one on a new terminal each time.
  // `hooks` sees it before the path leads to it, so that they miss nothing
  // the host sends. True when it is on (or already was).
  bool on(const std::string& path, const Config& config,
          const std::function<void(Printer*)>& hooks = nullptr);
  // Pulls its cable. As over USB, what the host wrote before has reached
  // the printer (a terminal would keep it on the way); what it writes from
  // here on fails. The path goes first.
  void off();

  Printer* printer() const { return printer_.get(); }
  const std::string& terminal() const { return terminal_; }
  int instances() const { return instances_; }
  // The protocol violations of every printer switched on so far.
  std::vector<std::string> violations() const;
  // What every printer switched on so far took on channel 0x40, one after
  // the other, with their marks: each begins with its own link.
  Record record() const;

 private:
  std::string path_;
  std::string terminal_;
  std::unique_ptr<Printer> printer_;
  int slave_ = -1;
  int instances_ = 0;
  std::vector<std::string> violations_;
  Record before_;  // of the printers switched off
};

}  // namespace sim1284

#endif  // VRK_TOOLS_SIMULATORS_SIM1284_PTY_PRINTER_H
