// The README's road, as a user takes it: its install section's command
// blocks, taken from README.md itself and run as they are, as root, in a
// private view of the fixed paths (tools/hosts/private-root) with processes
// and a network of the test's own: the install, the registry, the FIFO
// folder, the print filter stand-in, the daemon against the simulated
// printer on /dev/usb/lp0, the CUPS queue and a job through cupsd, the lpd
// queue and a job through lpd, and the uninstall. Between the blocks the
// test does what the README leaves to the machine's service manager
// (start cupsd, stop it, start lpd) and looks at what the printer got.

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/zutd-harness/harness.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace {

using Bytes = sim1284::Bytes;

// Where the commands run: `build` leads to the build under test.
constexpr char kHome[] = "/tmp/road";

// The fenced shell blocks of the README from its install section on.
std::vector<std::string> ReadmeBlocks(std::string* why) {
  const std::string text = private_root::ReadFile(SOURCE_DIR "/README.md");
  const std::size_t from = text.find("\n## Installing on a machine with the printer\n");
  std::vector<std::string> blocks;
  if (from == std::string::npos) {
    *why = "README.md has no install section";
    return blocks;
  }
  std::istringstream lines(text.substr(from));
  std::string line, block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside && line == "```sh") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

// What went wrong, said as it is found; the body runs in a process of its
// own, outside the test's reach.
class Findings {
 public:
  void Check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "install road: %s\n", what.c_str());
    ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

// Runs a block with sh as a user would paste it; its output in `out`.
int Shell(const std::string& block, std::string* out) {
  cups_road::Program p;
  p.argv = {"/bin/sh", "-ec", "cd " + std::string(kHome) + "\n" + block};
  p.out = std::string(kHome) + "/block.out";
  p.err = p.out + ".err";
  const int status = cups_road::ExitOf(cups_road::Run(p));
  *out = private_root::ReadFile(p.out) + private_root::ReadFile(p.err);
  return status;
}

// The simulated printer behind "/dev/usb/lp0", on a pseudo-terminal whose
// printer end stays open in raw mode.
class UsbPrinter {
 public:
  bool Plug() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    slave_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) return false;
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    mkdir("/dev/usb", 0755);
    if (symlink(name, "/dev/usb/lp0") != 0) return false;
    printer_ = std::make_unique<sim1284::Printer>(master, zutd_harness::printer_config());
    return true;
  }
  sim1284::Printer& printer() { return *printer_; }
  // The print data from byte `from` on, once `count` bytes came.
  Bytes Received(std::size_t from, std::size_t count) {
    printer_->wait_until(
        [&] { return printer_->bytes_received(0x40) >= static_cast<long>(from + count); }, 120000);
    const Bytes all = printer_->received(0x40);
    return all.size() > from ? Bytes(all.begin() + static_cast<long>(from), all.end()) : Bytes{};
  }

 private:
  int slave_ = -1;
  std::unique_ptr<sim1284::Printer> printer_;
};

// The files and folders below the roots (paths, with the file's size, or
// "/" for a folder), as the install and the uninstall change them.
std::map<std::string, std::string>* g_listing = nullptr;

int Note(const char* path, const struct stat* st, int kind, FTW*) {
  if (kind == FTW_D || kind == FTW_DP)
    (*g_listing)[path] = "/";
  else
    (*g_listing)[path] = std::to_string(static_cast<long long>(st->st_size));
  return 0;
}

std::map<std::string, std::string> Listing() {
  std::map<std::string, std::string> listing;
  g_listing = &listing;
  for (const char* root : {"/usr/bin", "/usr/sbin", "/usr/local", "/usr/share/ppd",
                           "/usr/lib/cups/filter", "/var/zutd", "/var/spool/lpd/vrk5120",
                           "/etc/printcap", "/etc/zutdrc", "/etc/vexarc", "/etc/vexarc.lock"})
    nftw(root, Note, 16, FTW_PHYS);
  // The libraries' folder itself, not the system's folders below it.
  nftw(
      "/usr/lib",
      [](const char* path, const struct stat* st, int kind, FTW* ftw) {
        return ftw->level <= 1 ? Note(path, st, kind, ftw) : 0;
      },
      16, FTW_PHYS);
  g_listing = nullptr;
  return listing;
}

std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, what] : after) {
    const auto was = before.find(path);
    if (was == before.end())
      out += "  new: " + path + "\n";
    else if (was->second != what)
      out += "  changed: " + path + "\n";
  }
  for (const auto& [path, what] : before)
    if (after.count(path) == 0) out += "  gone: " + path + "\n";
  return out;
}

// The pages of a printer stream, decoded: their dot planes, ink by ink.
std::string Decoded(const Bytes& stream, std::size_t* pages, std::size_t* problems) {
  dtvm2::VirtualPrinter printer;
  printer.Print(stream.data(), stream.size());
  printer.Finish();
  *pages = printer.pages().size();
  *problems = printer.problems().size();
  std::string out;
  for (const dtvm2::Page& page : printer.pages())
    for (const auto& [ink, plane] : page.planes)
      out += std::string(dtvm2::colour_name(ink)) + ":" + std::to_string(plane.dots()) + " ";
  return out;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  return private_root::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A network of the process's own, whose loopback is up: cupsd, lpd and the
// daemon listen there and nowhere else.
std::string OwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  std::string why = up ? "" : std::string("loopback: ") + std::strerror(errno);
  if (s >= 0) close(s);
  return why;
}

// The road itself, in the process that is the first of its namespace.
int Road() {
  Findings f;
  std::string why, out;
  const std::vector<std::string> blocks = ReadmeBlocks(&why);
  // The blocks, each known by how it begins.
  const char* const kBlocks[] = {
      "make build\ncmake --install build --prefix /usr\n",
      "cat > /etc/zutdrc <<'EOF'\n",
      "install -d -m 0755 /var/zutd\n",
      "install -m 0755 build/tools/stand-ins/vexa-filter/vexa-filter /usr/bin/vexa-filter\n",
      "/usr/bin/zutd\n",
      "echo 'FileDevice Yes' >> /etc/cups/cups-files.conf\n",
      "lpadmin -p vrk5120 -E -v file:///var/zutd/zutlp0 -P /usr/share/ppd/vexa/vrk5120.ppd\n",
      "cat >> /etc/printcap <<'EOF'\n",
      "lpr -P vrk5120 file.prn\n",
      "cmake --build build --target uninstall\n",
      "kill $(pidof zutd)\nrm -f /etc/zutdrc ",
      "lpadmin -x vrk5120\n",
  };
  constexpr std::size_t kCount = sizeof kBlocks / sizeof kBlocks[0];
  f.Check(why.empty(), why);
  f.Check(blocks.size() == kCount, "the README's install section has " +
                                       std::to_string(blocks.size()) + " command blocks, not " +
                                       std::to_string(kCount));
  if (f.count() > 0) return 1;
  for (std::size_t i = 0; i < kCount; ++i)
    f.Check(blocks[i].rfind(kBlocks[i], 0) == 0, "the README's block " + std::to_string(i + 1) +
                                                     " is not the one expected:\n" + blocks[i]);
  if (f.count() > 0) return 1;
  // Runs block i; false (said) when it fails.
  const auto run = [&](std::size_t i, const std::string& block) {
    const int status = Shell(block, &out);
    f.Check(status == 0, "block " + std::to_string(i + 1) + " ended with " +
                             std::to_string(status) + ":\n" + block + out);
    return status == 0;
  };

  // The machine: its own /run, the simulated printer, the job's file.
  if (mount("run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    f.Check(false, std::string("a /run of its own: ") + std::strerror(errno));
    return 1;
  }
  UsbPrinter usb;
  f.Check(usb.Plug(), "no printer at /dev/usb/lp0");
  f.Check(
      mkdir(kHome, 0755) == 0 && symlink(BINARY_DIR, (std::string(kHome) + "/build").c_str()) == 0,
      "no home for the commands");
  f.Check(cups_road::MakePdf(std::string(kHome) + "/file.pdf", 612, 792,
                             "0.5 setgray 72 500 200 200 rectfill 0 0 1 setrgbcolor 300 100 200 "
                             "100 rectfill") == "",
          "no PDF to print");
  if (f.count() > 0) return 1;
  const std::map<std::string, std::string> before = Listing();

  // Installed, with the build the test runs in for the README's `make build`.
  if (!run(0, blocks[0].substr(std::strlen("make build\n")))) return 1;
  f.Check(access("/usr/lib/libvrk5120.so", F_OK) == 0 &&
              access("/usr/lib/cups/filter/rastertovexa", X_OK) == 0 &&
              access("/usr/share/ppd/vexa/vrk5120.ppd", R_OK) == 0,
          "the install put nothing where the README says");
  for (std::size_t i = 1; i <= 5; ++i)
    if (!run(i, blocks[i])) return 1;

  // cupsd, started as its service would.
  cups_road::Program cupsd;
  cupsd.argv = {"/usr/sbin/cupsd", "-f"};
  cupsd.err = std::string(kHome) + "/cupsd.err";
  const pid_t server = cups_road::Start(cupsd);
  const bool up = zutd_harness::Harness::eventually(
      [] { return access("/run/cups/cups.sock", F_OK) == 0; }, 30000);
  f.Check(up, "cupsd did not start:\n" + private_root::ReadFile(cupsd.err));
  if (!up) return 1;

  // What the printer is to get: the same file through the installed CUPS
  // filter and print filter, by cupsfilter.
  const std::string conf = std::string(kHome) + "/cups-files.conf";
  private_root::WriteFile(conf,
                          cups_road::CupsFilesConf(std::string(kHome) + "/cups", "/usr/lib/cups"));
  const int filtered = cups_road::CupsFilter(
      conf, "/usr/share/ppd/vexa/vrk5120.ppd", std::string(kHome) + "/file.pdf",
      {"Quality=BASIC_SFINE720"}, std::string(kHome) + "/expected.prn",
      std::string(kHome) + "/cupsfilter.err");
  const std::string expected = private_root::ReadFile(std::string(kHome) + "/expected.prn");
  f.Check(filtered == 0 && expected.size() > 1000,
          "cupsfilter gave no stream:\n" +
              private_root::ReadFile(std::string(kHome) + "/cupsfilter.err"));
  if (f.count() > 0) return 1;

  if (!run(6, blocks[6])) return 1;
  const Bytes by_cups = usb.Received(0, expected.size());
  std::size_t pages = 0, problems = 0, expected_pages = 0, expected_problems = 0;
  const std::string dots = Decoded(by_cups, &pages, &problems);
  const std::string expected_dots =
      Decoded(Bytes(expected.begin(), expected.end()), &expected_pages, &expected_problems);
  f.Check(by_cups.size() == expected.size(), "the printer got " + std::to_string(by_cups.size()) +
                                                 " bytes through CUPS, not " +
                                                 std::to_string(expected.size()) + "\n" +
                                                 private_root::ReadFile("/var/log/cups/error_log"));
  f.Check(pages == 1 && problems == 0 && dots == expected_dots,
          "the CUPS job decodes as " + std::to_string(pages) + " pages with " +
              std::to_string(problems) + " problems, dots " + dots + ", not " + expected_dots);
  // The package's decoder and virtual printer read it back.
  const std::string received = std::string(kHome) + "/file.prn";
  f.Check(WriteBytes(received, by_cups), "cannot keep the stream");
  f.Check(Shell(std::string(DTVM2DUMP) + " file.prn > dump.txt && mkdir pages && " + DTVM2PRINT +
                    " file.prn pages > report.txt && test -s pages/page-1.png",
                &out) == 0,
          "the dtvm2 tools do not read the stream back:\n" + out);
  f.Check(private_root::ReadFile(std::string(kHome) + "/report.txt").find("page 1: ") !=
              std::string::npos,
          "dtvm2print found no page");

  // lpd in cupsd's place.
  kill(server, SIGTERM);
  cups_road::Wait(server);
  if (!run(7, blocks[7])) return 1;
  cups_road::Program lpd;
  lpd.argv = {"/usr/sbin/lpd"};
  lpd.err = std::string(kHome) + "/lpd.err";
  f.Check(cups_road::ExitOf(cups_road::Run(lpd)) == 0,
          "lpd did not start:\n" + private_root::ReadFile(lpd.err));
  if (!run(8, blocks[8])) return 1;
  const Bytes by_lpd = usb.Received(by_cups.size(), by_cups.size());
  f.Check(by_lpd == by_cups, "the printer got " + std::to_string(by_lpd.size()) +
                                 " other bytes through lpd than the " +
                                 std::to_string(by_cups.size()) + " of the file");

  // Uninstalled as the README says, the CUPS queue with cupsd running
  // again: then nothing is left but the lines it says to take out by hand.
  for (std::size_t i = 9; i + 1 < kCount; ++i)
    if (!run(i, blocks[i])) return 1;
  unlink("/run/cups/cups.sock");
  const pid_t again = cups_road::Start(cupsd);
  f.Check(zutd_harness::Harness::eventually([] { return access("/run/cups/cups.sock", F_OK) == 0; },
                                            30000),
          "cupsd did not start again:\n" + private_root::ReadFile(cupsd.err));
  if (!run(kCount - 1, blocks[kCount - 1])) return 1;
  kill(again, SIGTERM);
  cups_road::Wait(again);
  f.Check(
      access("/etc/cups/ppd/vrk5120.ppd", F_OK) != 0 &&
          private_root::ReadFile("/etc/cups/printers.conf").find("vrk5120") == std::string::npos,
      "the CUPS queue is still there");
  const std::string left = Differences(before, Listing());
  f.Check(left == "  changed: /etc/printcap\n", "left behind:\n" + left);
  f.Check(private_root::ReadFile("/etc/cups/cups-files.conf").find("\nFileDevice Yes\n") !=
              std::string::npos,
          "cups-files.conf lost its line");
  return f.count() > 0 ? 1 : 0;
}

TEST(InstallRoad, TheReadmesStepsPrintThroughCupsAndLpdAndTheUninstallLeavesWhatItNames) {
  if (geteuid() != 0) GTEST_SKIP() << "the README's install is root's: run as root";
  std::string why = private_root::Fresh();
  if (!why.empty()) GTEST_SKIP() << "no private view: " << why;
  why = private_root::PrivateDevices();
  if (!why.empty()) GTEST_SKIP() << "no private /dev: " << why;
  why = OwnNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network: " << why;
  EXPECT_EQ(private_root::RunWithOwnProcesses(Road), 0) << "the road broke (see above)";
}

}  // namespace
