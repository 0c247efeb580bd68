// spooler-road: the real spoolers, cupsd and BSD lpd, in front of the real
// zutd and the simulated printer, on a machine of the scene's own, as a user
// has them: the README's registry, FIFO and queues, the printer at
// "/dev/usb/lp0", the daemon on its port.
//
// A scene runs in a process of its own that is the first of its PID
// namespace, in a private view of the fixed paths with private devices
// (tools/hosts/private-root) and a network of its own, so that everything
// it starts ends with it and nothing of it reaches the machine. Inside, the
// scene is an ordinary test body: what its assertions find is printed as
// they find it, and the test fails when any did.
#ifndef VRK_TOOLS_HOSTS_SPOOLER_ROAD_MACHINE_H
#define VRK_TOOLS_HOSTS_SPOOLER_ROAD_MACHINE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tools/simulators/sim1284/pty-printer.h"
#include "tools/simulators/sim1284/record.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace spooler_road {

using sim1284::Bytes;

// The queue's name in both spoolers and the registry's alias.
constexpr char kQueue[] = "vrk5120";
constexpr char kFifo[] = "/var/zutd/zutlp0";

// Runs `scene` as above and fails the calling test when the scene found a
// fault or did not end within `limit_s` seconds; skips it where the machine
// gives no namespaces or the spooler's programs are missing (`needs`).
// The last statement of a test.
void RunScene(const std::function<void()>& scene, int limit_s,
              const std::vector<std::string>& needs);

// The machine inside a scene.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The printer at "/dev/usb/lp0", "/etc/zutdrc" naming it with the queue
  // as its alias, "/var/zutd" (with the marker file "/var/zutd/lpr_lock"
  // when `lpr_lock`). "" or what failed.
  std::string Prepare(const sim1284::Config& printer, bool lpr_lock);
  // Starts the daemon as root and waits until it listens on its port.
  std::string StartDaemon(const std::string& zutd);
  // Sends the daemon SIGTERM, as `kill $(pidof zutd)`, and waits until it
  // has gone. "" or what failed.
  std::string StopDaemon();

  // The printer switched off (its cable pulled) and on again: a new printer
  // of the configuration Prepare() was given, behind the same path.
  void PrinterOff();
  bool PrinterOn();

  // The printer switched on now.
  sim1284::Printer& printer() { return *pty_.printer(); }
  // True when the daemon has ended every link it began with the printer
  // switched on now (each with its Exit), as it does once it is idle.
  bool LinkEnded() const;
  // The print data the printer switched on now has received.
  Bytes Received() const;
  // What every printer switched on so far received, one after the other,
  // with the marks of their resets and new links.
  sim1284::Record Recorded() const;

  // Sends one request to the daemon on a connection of its own, as the
  // package's programs do: the reply's result byte, or -1 when none came.
  int Ask(const std::string& payload, int timeout_ms = 60000);

 private:
  sim1284::PtyPrinter pty_;  // behind /dev/usb/lp0
  sim1284::Config config_;
};

// The processes of the scene's machine that run under this name (as
// pidof finds them; zombies are none).
std::vector<pid_t> Processes(const std::string& name);

// The simulated printer as the daemon's tests give it, but taking one
// packet at a time and answering each a little late: a page takes seconds,
// so that a cancel finds a job still being sent.
sim1284::Config SlowPrinter();

// Waits until `ready` holds, looking every `step_ms`; false on time-out.
bool Eventually(const std::function<bool()>& ready, int timeout_ms, int step_ms = 100);

// Sleeps for a step of the scene (never a bound of what is checked).
void Pause(int ms);

}  // namespace spooler_road

#endif  // VRK_TOOLS_HOSTS_SPOOLER_ROAD_MACHINE_H
