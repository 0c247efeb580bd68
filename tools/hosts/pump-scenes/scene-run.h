// Runs one scene: the daemon in this process (device loop, server, pump,
// with short timings of its own), the simulated printer on a
// pseudo-terminal, a writer thread for each job, the scene's events on a
// timeline and, with the marker file, an lpd queue that the daemon's lpc and
// lprm reach through stand-ins. Then it waits for the daemon to be idle,
// sends one more job, and gives what it saw.
#ifndef VRK_TOOLS_HOSTS_PUMP_SCENES_SCENE_RUN_H
#define VRK_TOOLS_HOSTS_PUMP_SCENES_SCENE_RUN_H

#include <string>

#include "tools/hosts/pump-scenes/checks.h"
#include "tools/hosts/pump-scenes/scene.h"

namespace pump_scenes {

struct RunOptions {
  std::string scratch;  // an empty folder the scene may cover with a file system of its own
  std::string self;     // this program, which also stands in for lpc and lprm
  int slowness = 1;     // every bound on a wait is this many times longer
  bool trace = false;   // the report says what the run saw even when all is well
};

// Moves the calling process into a mount namespace of its own, where
// "/var/zutd" is an empty folder of its own, "/usr/sbin/lpc" and
// "/usr/bin/lprm" are this program and `options.scratch` is a tmpfs. "" on
// success, else why not (the scene cannot run). Call once, in a process
// that runs nothing else.
std::string enter_private_view(const RunOptions& options);

// Runs the scene in this process (after enter_private_view); the daemon's
// threads are left running: the process ends after it.
Observations run_scene(const Scene& scene, const RunOptions& options);

// The closing job's size.
constexpr long kClosingJobSize = 20000;

// lpc and lprm as the daemon runs them: tells the scene that started the
// daemon (the parent process) and waits for its answer. The exit status.
int spooler_stand_in(int argc, char** argv);

}  // namespace pump_scenes

#endif  // VRK_TOOLS_HOSTS_PUMP_SCENES_SCENE_RUN_H
