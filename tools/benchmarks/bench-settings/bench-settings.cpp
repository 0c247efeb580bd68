// bench-settings: what the settings window costs the user, measured on the
// built capability library and files in a private view of the fixed paths,
// with a stand-in for the daemon's port that answers at once:
//
//   bench-settings [ROUNDS]
//
// prints the mean time of a tick of the ink timer (two status requests,
// the icons redrawn) and of the refresh after a change of the ink (every
// menu refilled) and of the media. Without a display it starts itself
// again under xvfb-run.
#include <gtk/gtk.h>
#include <ltdl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "programs/settings/settings-window.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/stand-ins/fake-zutd/fake-zutd.h"

namespace {

bool install(const char* from, const std::string& to) {
  return private_root::WriteFile(to, private_root::ReadFile(std::string(CAPFILE_DIR "/") + from));
}

double mean_ms(int rounds, const std::function<void(int)>& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    body(i);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         rounds;
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("DISPLAY") == nullptr) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("/proc/self/exe")};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      args[2] = self;
    }
    for (int i = 1; i < argc; ++i)
      args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("xvfb-run");
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  setenv("LC_ALL", "C", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  gtk_init(&argc, &argv);

  std::string why = private_root::Fresh();
  if (!why.empty() || !fake_zutd::enter_private_network(&why)) {
    std::fprintf(stderr, "bench-settings: no private view: %s\n", why.c_str());
    return 1;
  }
  if (!install("vrk5120.xml", "/usr/local/Tarvo/printer/vrk5120/vrk5120.xml") ||
      !install("vexarc_vrk5120", "/usr/local/Tarvo/printer/vrk5120/vexarc_vrk5120") ||
      !install("norda-common.xml", "/usr/local/Tarvo/core/norda-common.xml")) {
    std::fprintf(stderr, "bench-settings: the capability files cannot be put in place\n");
    return 1;
  }
  fake_zutd::FakeDaemon daemon;
  if (!daemon.start(&why)) {
    std::fprintf(stderr, "bench-settings: %s\n", why.c_str());
    return 1;
  }
  daemon.otherwise(
      fake_zutd::data(std::string("ST:04;ER:00;IQ:64320050;INK:1101320243045408;") + '\0'));

  lt_dlinit();
  settings::CapLibrary library;
  if (!library.Load(VEXA_CAPS_LIBRARY)) return 1;
  settings::Session session;
  session.caps = library.functions();
  session.printer = "vrk5120";
  session.alias = "lp1";
  std::string title;
  if (settings::OpenSession(&session, &title) != 0) return 1;
  double tick, ink, media;
  {
    settings::SettingsWindow window(session, title);
    window.Show();
    auto settle = [] {
      while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    };
    settle();
    tick = mean_ms(rounds, [&](int) {
      window.InkTimerTick();
      settle();
    });
    const char* inks[] = {"MONO", "COLOR"};
    ink = mean_ms(rounds, [&](int i) {
      session.caps.SetCapOption(session.handle, CAP_INK, inks[i % 2]);
      window.RefreshOptions(CAP_INK);
      settle();
    });
    const char* papers[] = {"QVLUXE", "BASIC"};
    media = mean_ms(rounds, [&](int i) {
      session.caps.SetCapOption(session.handle, CAP_MEDIA_TYPE, papers[i % 2]);
      window.RefreshOptions(CAP_MEDIA_TYPE);
      settle();
    });
  }
  settings::CloseSession(&session);
  library.Close();
  lt_dlexit();
  std::printf("settings window, %d rounds each\n", rounds);
  std::printf("  ink timer tick (2 status requests, icons)   %8.3f ms\n", tick);
  std::printf("  refresh after a change of ink (12)          %8.3f ms\n", ink);
  std::printf("  refresh after a change of media (4)         %8.3f ms\n", media);
  return 0;
}
