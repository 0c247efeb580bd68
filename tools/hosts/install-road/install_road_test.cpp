// The README's road, as a user takes it: its install section's command
// blocks, taken from README.md itself and run as they are, as root, in a
// private view of the fixed paths (tools/hosts/private-root) with processes
// and a network of the test's own: the install, the registry, the FIFO
// folder, the print filter stand-in, the daemon against the simulated
// printer on /dev/usb/lp0, the CUPS queue and a job through cupsd, the lpd
// queue and a job through lpd, and the uninstall. The spoolers are started
// and stopped by the README's commands for a machine without systemd,
// which this one is.
//
// Between the blocks the test does what a user does next and looks at what
// the printer got: pages of several sizes of ink and a landscape page, each
// held against the page's own raster; the page count CUPS records; a job
// the PPD's constraints refuse; a cancel and then a job, through CUPS and
// through lpd; the printer off and on before a job.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
using Names = std::vector<std::string>;

// Where the commands run: `build` leads to the build under test.
constexpr char kHome[] = "/tmp/road";
constexpr char kCupsSocket[] = "/run/cups/cups.sock";
// CUPS's test page, which the README prints.
constexpr char kTestPage[] = "/usr/share/cups/data/default-testpage.pdf";

std::string Home(const std::string& name) {
  return std::string(kHome) + "/" + name;
}

// The fenced shell blocks of the README from its install section on.
std::vector<std::string> ReadmeBlocks(const std::string& text, std::string* why) {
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

// The README's commands for the spoolers without systemd: the last column
// of its table, by the row's first ("start cupsd" -> "/usr/sbin/cupsd").
std::map<std::string, std::string> PlainCommands(const std::string& text) {
  std::map<std::string, std::string> commands;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    for (std::size_t at = 1; at < line.size();) {
      const std::size_t end = line.find('|', at);
      if (end == std::string::npos) break;
      std::string cell = line.substr(at, end - at);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
      at = end + 1;
    }
    if (cells.size() == 3 && cells[2].size() > 2 && cells[2].front() == '`' &&
        cells[2].back() == '`')
      commands[cells[0]] = cells[2].substr(1, cells[2].size() - 2);
  }
  return commands;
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
  p.out = Home("block.out");
  p.err = p.out + ".err";
  const int status = cups_road::ExitOf(cups_road::Run(p));
  *out = private_root::ReadFile(p.out) + private_root::ReadFile(p.err);
  return status;
}

bool Eventually(const std::function<bool()>& ready, int timeout_ms) {
  return zutd_harness::Harness::eventually(ready, timeout_ms);
}

// True while a process of that name runs (ended ones are reaped: this
// process is the first of its namespace, whom the daemons it started fall
// to).
bool Running(const std::string& name) {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  DIR* proc = opendir("/proc");
  bool found = false;
  for (dirent* e; !found && proc != nullptr && (e = readdir(proc)) != nullptr;) {
    const std::string stat = private_root::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
      continue;
    found = stat.substr(open + 1, close - open - 1) == name && stat[close + 2] != 'Z';
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// The simulated printer behind "/dev/usb/lp0", on a pseudo-terminal whose
// printer end stays open in raw mode; switched off, the device is gone.
class UsbPrinter {
 public:
  ~UsbPrinter() { Off(); }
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
  void Off() {
    unlink("/dev/usb/lp0");
    printer_.reset();
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  sim1284::Printer& printer() { return *printer_; }
  long bytes() { return printer_->bytes_received(0x40); }
  std::size_t resets() { return printer_->commands(2, "rs"); }
  // A printer that takes a packet at a time, slowly: a job is still under
  // way for a while.
  void Slow(bool slow) {
    sim1284::Config config = zutd_harness::printer_config();
    if (slow) {
      config.credit_grant = 1;
      config.reply_delay_ms = 10;
    }
    printer_->set_config(config);
  }
  // The print data from byte `from` on, once `count` bytes came.
  Bytes Received(std::size_t from, std::size_t count) {
    printer_->wait_until(
        [&] { return printer_->bytes_received(0x40) >= static_cast<long>(from + count); }, 120000);
    return From(from);
  }
  // The print data from byte `from` on, once no byte came for `quiet_ms`.
  Bytes Settled(std::size_t from, int quiet_ms = 3000) {
    long seen = -1;
    for (int waited = 0; waited < 120000; waited += quiet_ms) {
      if (bytes() == seen) break;
      seen = bytes();
      usleep(static_cast<useconds_t>(quiet_ms) * 1000);
    }
    return From(from);
  }

 private:
  Bytes From(std::size_t from) {
    const Bytes all = printer_->received(0x40);
    return all.size() > from ? Bytes(all.begin() + static_cast<long>(from), all.end()) : Bytes{};
  }
  int slave_ = -1;
  std::unique_ptr<sim1284::Printer> printer_;
};

// What the install and the uninstall may change: these paths and what is
// below them, and the libraries' folder itself without the system's
// folders below it.
struct Root {
  const char* path;
  int levels;
};
constexpr Root kRoots[] = {{"/usr/bin", 64},
                           {"/usr/sbin", 64},
                           {"/usr/local", 64},
                           {"/usr/share/ppd", 64},
                           {"/usr/lib/cups/filter", 64},
                           {"/usr/lib", 1},
                           {"/var/zutd", 64},
                           {"/var/spool/lpd/vrk5120", 64},
                           {"/etc/printcap", 0},
                           {"/etc/zutdrc", 0},
                           {"/etc/vexarc", 0},
                           {"/etc/vexarc.lock", 0}};

// How a path removed from the machine's folders shows in a listing.
constexpr char kRemoved[] = "removed";

// The machine's folders below the roots as the view shows them, the
// machine's own and the view's changes merged.
std::set<std::string> Folders() {
  std::set<std::string> folders;
  const std::function<void(const std::string&, int)> walk = [&](const std::string& path,
                                                                int levels) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    folders.insert(path);
    DIR* dir = levels > 0 ? opendir(path.c_str()) : nullptr;
    for (dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;)
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        walk(path + "/" + e->d_name, levels - 1);
    if (dir != nullptr) closedir(dir);
  };
  for (const Root& root : kRoots)
    walk(root.path, root.levels);
  return folders;
}

// The overlaid folders of the private view, each with its layer of
// changes (the overlay's upperdir), from the mount table.
std::map<std::string, std::string> ChangeLayers() {
  std::map<std::string, std::string> layers;
  for (const std::string& line :
       cups_road::LinesOf(private_root::ReadFile("/proc/self/mountinfo"))) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
      fields.push_back(field);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4 || *(dash + 1) != "overlay") continue;
    const std::string& options = *(dash + 3);
    const std::size_t at = options.find("upperdir=");
    if (at == std::string::npos) continue;
    const std::size_t from = at + std::strlen("upperdir=");
    // A later mount on the same folder covers the earlier ones.
    layers[fields[4]] = options.substr(from, options.find(',', from) - from);
  }
  return layers;
}

// What the view changed below the roots, from the overlays' layers of
// changes alone, so that what the machine itself gets meanwhile (a package
// installed beside the test) is not taken for the steps' doing: each file
// with its size, each path removed from the machine's folders, and each
// folder that is not one of `machine` (folders that only hold a change are
// in the layer as well). "" or the root that has no layer of changes.
std::string Changes(const std::set<std::string>& machine,
                    std::map<std::string, std::string>* listing) {
  const std::map<std::string, std::string> layers = ChangeLayers();
  const std::function<void(const std::string&, const std::string&, int)> walk =
      [&](const std::string& in_layer, const std::string& path, int levels) {
        struct stat st {};
        if (lstat(in_layer.c_str(), &st) != 0) return;
        if (S_ISCHR(st.st_mode) && st.st_rdev == 0) {
          (*listing)[path] = kRemoved;
          return;
        }
        if (!S_ISDIR(st.st_mode)) {
          (*listing)[path] = std::to_string(static_cast<long long>(st.st_size));
          return;
        }
        if (machine.count(path) == 0) (*listing)[path] = "/";
        DIR* dir = levels > 0 ? opendir(in_layer.c_str()) : nullptr;
        for (dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;)
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            walk(in_layer + "/" + e->d_name, path + "/" + e->d_name, levels - 1);
        if (dir != nullptr) closedir(dir);
      };
  for (const Root& root : kRoots) {
    std::string path = root.path;
    // The overlay of the deepest folder that holds the root.
    const std::pair<const std::string, std::string>* layer = nullptr;
    for (const auto& entry : layers)
      if ((path == entry.first || path.rfind(entry.first + "/", 0) == 0) &&
          (layer == nullptr || entry.first.size() > layer->first.size()))
        layer = &entry;
    if (layer == nullptr) return path;
    walk(layer->second + path.substr(layer->first.size()), path, root.levels);
  }
  return "";
}

std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, what] : after) {
    const auto was = before.find(path);
    if (was == before.end())
      out += (what == kRemoved ? "  removed: " : "  new: ") + path + "\n";
    else if (was->second != what)
      out += "  changed: " + path + "\n";
  }
  for (const auto& [path, what] : before)
    if (after.count(path) == 0) out += "  gone: " + path + "\n";
  return out;
}

// A text without the printcap entry (or the CUPS queue) `name`: its first
// line and those that go on from it.
std::string WithoutEntry(const std::string& text, const std::string& first, bool continued,
                         const std::string& last = "") {
  std::string kept;
  bool inside = false;
  for (const std::string& line : cups_road::LinesOf(text)) {
    if (!inside && line.rfind(first, 0) == 0) {
      inside = true;
    } else if (!inside) {
      kept += line + "\n";
      continue;
    }
    // Inside: the entry goes on while its lines say so.
    if (continued ? line.empty() || line.back() != '\\' : line == last) inside = false;
  }
  return kept;
}

// A machine where the package was installed before may hold what its
// uninstall leaves to be taken by hand, and the package itself: the
// private view starts without them, as a machine that never had it.
void ClearPackage() {
  for (const char* path :
       {"/var/zutd", "/etc/zutdrc", "/etc/vexarc", "/etc/vexarc.lock", "/usr/local/Tarvo",
        "/usr/bin/vexa-filter", "/usr/bin/zutd", "/usr/bin/vexa-settings", "/usr/bin/zutnavi",
        "/usr/bin/zutd-tool", "/usr/lib/cups/filter/rastertovexa", "/usr/share/ppd/vexa",
        "/var/spool/lpd/vrk5120", "/etc/cups/ppd/vrk5120.ppd"}) {
    std::string out;
    Shell(std::string("rm -rf '") + path + "'", &out);
  }
  std::string out;
  Shell(
      "rm -f /usr/lib/libvrk5120.so* /usr/lib/libvexa-* /usr/lib/librulak2W.so* "
      "/usr/lib/libtovan.so*",
      &out);
  const std::string printcap = private_root::ReadFile("/etc/printcap");
  if (!printcap.empty())
    private_root::WriteFile("/etc/printcap", WithoutEntry(printcap, "vrk5120|", true));
  const std::string printers = private_root::ReadFile("/etc/cups/printers.conf");
  if (!printers.empty())
    private_root::WriteFile("/etc/cups/printers.conf",
                            WithoutEntry(printers, "<Printer vrk5120>", false, "</Printer>"), 0600);
}

// What an earlier install of the package left on the machine.
bool InstalledBefore() {
  std::string out;
  return private_root::WriteFile("/etc/zutdrc", "<zutdrc/>\n") &&
         private_root::WriteFile("/var/zutd/lpr_lock", "") &&
         private_root::WriteFile("/usr/local/Tarvo/installed-files", "file /usr/bin/zutd\n") &&
         private_root::WriteFile("/usr/bin/vexa-filter", "#!/bin/sh\n", 0755) &&
         Shell(
             "printf 'vrk5120|an earlier one:\\\\\\n\\t:lp=/var/zutd/zutlp0:\\n' >> /etc/printcap",
             &out) == 0;
}

// A printer stream decoded.
struct Decoded {
  std::vector<dtvm2::Page> pages;
  std::size_t problems = 0;
  int x_dpi = 0, y_dpi = 0;
  // Each page's dot planes, ink by ink.
  std::string dots() const {
    std::string out;
    for (const dtvm2::Page& page : pages)
      for (const auto& [ink, plane] : page.planes)
        out += std::string(dtvm2::colour_name(ink)) + ":" + std::to_string(plane.dots()) + " ";
    return out;
  }
};

Decoded Decode(const Bytes& stream) {
  dtvm2::VirtualPrinter printer;
  printer.Print(stream.data(), stream.size());
  printer.Finish();
  Decoded d;
  d.pages = printer.pages();
  d.problems = printer.problems().size();
  d.x_dpi = printer.x_dpi();
  d.y_dpi = printer.y_dpi();
  return d;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  return private_root::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A grey raster (PGM) of a page: 0 black, 255 white.
struct Pgm {
  long width = 0, height = 0;
  std::string pixels;
  int at(long x, long y) const {
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * width + x)]);
  }
};

Pgm ReadPgm(const std::string& path) {
  const std::string text = private_root::ReadFile(path);
  if (text.rfind("P5", 0) != 0) return {};
  // The width, the height and the largest value, each after blanks or
  // comment lines, then one blank before the pixels.
  long fields[3] = {0, 0, 0};
  std::size_t at = 2;
  for (long& field : fields) {
    while (at < text.size() &&
           (std::isspace(static_cast<unsigned char>(text[at])) != 0 || text[at] == '#'))
      at = text[at] == '#' ? text.find('\n', at) : at + 1;
    char* end = nullptr;
    if (at >= text.size()) return {};
    field = std::strtol(text.c_str() + at, &end, 10);
    at = static_cast<std::size_t>(end - text.c_str());
  }
  Pgm pgm;
  pgm.width = fields[0];
  pgm.height = fields[1];
  if (fields[2] != 255 || pgm.width <= 0 || pgm.height <= 0 ||
      text.size() < at + 1 + static_cast<std::size_t>(pgm.width * pgm.height))
    return {};
  pgm.pixels = text.substr(at + 1);
  return pgm;
}

// How a printed page differs from the page's own raster (made at the
// printer's dot grid), held against the sheet that the stream gives, in
// cells of 12 x 12 dots: where the raster is dark all about a cell, the
// printer laid ink on most of it; where it is white all about, none. A
// landscape raster lies turned a quarter to the left on the sheet, its top
// along the sheet's left edge. "" when they agree.
std::string AgainstRaster(const dtvm2::Page& page, const Pgm& raster, bool landscape) {
  if (!page.sheet.known) return "the stream gives no sheet";
  if (raster.width == 0) return "no raster of the page";
  constexpr long kCell = 12;
  const long width = std::min(page.sheet.width, landscape ? raster.height : raster.width);
  const long height = std::min(page.sheet.height, landscape ? raster.width : raster.height);
  const long across = width / kCell, down = height / kCell;
  // The darkest and the lightest pixel of each cell.
  std::vector<int> darkest(static_cast<std::size_t>(across * down), 255);
  std::vector<int> lightest(darkest.size(), 0);
  for (long y = 0; y < down * kCell; ++y)
    for (long x = 0; x < across * kCell; ++x) {
      const int v = landscape ? raster.at(raster.width - 1 - y, x) : raster.at(x, y);
      const std::size_t cell = static_cast<std::size_t>((y / kCell) * across + x / kCell);
      darkest[cell] = std::min(darkest[cell], v);
      lightest[cell] = std::max(lightest[cell], v);
    }
  long dark = 0, white = 0;
  std::string wrong;
  int shown = 0;
  for (long cy = 1; cy + 1 < down; ++cy)
    for (long cx = 1; cx + 1 < across; ++cx) {
      bool all_dark = true, all_white = true;
      for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx) {
          const std::size_t cell = static_cast<std::size_t>((cy + dy) * across + cx + dx);
          all_dark = all_dark && lightest[cell] < 128;
          all_white = all_white && darkest[cell] == 255;
        }
      if (!all_dark && !all_white) continue;
      const long ink =
          page.dots_in(page.sheet.top + cy * kCell, page.sheet.left + cx * kCell, kCell, kCell);
      const bool fits = all_dark ? 2 * ink >= kCell * kCell : ink == 0;
      (all_dark ? dark : white) += 1;
      if (fits || shown++ >= 4) continue;
      wrong += std::string(all_dark ? "no ink" : "ink") + " at " + std::to_string(cx * kCell) +
               "," + std::to_string(cy * kCell) + " (dots of the sheet); ";
    }
  if (dark == 0) return "the page's raster has no dark part to look for";
  if (shown == 0) return "";
  return std::to_string(shown) + " cells of " + std::to_string(dark + white) + " differ: " + wrong;
}

// The raster of each page of a PDF at the printer's dot grid, by Ghostscript.
std::vector<Pgm> Rasters(const std::string& pdf, int x_dpi, int y_dpi, int pages) {
  const std::string out = Home("raster-%d.pgm");
  std::vector<Pgm> rasters;
  if (cups_road::Ghostscript({"-sDEVICE=pgmraw",
                              "-r" + std::to_string(x_dpi) + "x" + std::to_string(y_dpi),
                              "-sOutputFile=" + out, pdf}) != "")
    return rasters;
  for (int i = 1; i <= pages; ++i)
    rasters.push_back(ReadPgm(Home("raster-" + std::to_string(i) + ".pgm")));
  return rasters;
}

// The daemon's cancel, as the status monitor sends it; its result byte, or
// -1.
int DaemonCancel() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(35586);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  zutd_harness::Client client(fd);
  return client.ask(zutd_harness::bytes("cancel"), 30000).result();
}

// The road itself, in the process that is the first of its namespace.
class Road {
 public:
  int Run();

 private:
  // Runs block i; false (said) when it fails.
  bool Block(std::size_t i) {
    std::string out;
    const int status = Shell(blocks_[i], &out);
    f_.Check(status == 0, "block " + std::to_string(i + 1) + " ended with " +
                              std::to_string(status) + ":\n" + blocks_[i] + out);
    return status == 0;
  }
  // Starts or stops a spooler by the README's command for it, as the
  // machine's service manager would; false (said) when it does not come
  // up or go.
  bool Spooler(const std::string& action);
  // The job's id that lp gives; 0 (said) when it took none.
  int Lp(const Names& args);
  // Waits until the CUPS job has ended (or stopped).
  cups_road::JobState Ended(int id);
  // The CUPS queue's jobs as lpstat -l shows them.
  std::string Lpstat();

  void PagesLandWhereThePagesPutThem();
  void ARefusedJobSaysWhy();
  void ACancelAndThenAJobThroughCups(bool by_the_daemon);
  void ThePrinterOffAndOnBeforeAJob();
  void ACancelAndThenAJobThroughLpd();

  Findings f_;
  std::vector<std::string> blocks_;
  std::map<std::string, std::string> plain_;
  UsbPrinter usb_;
  std::string testpage_;  // the stream cupsfilter makes of the test page
};

bool Road::Spooler(const std::string& action) {
  const auto command = plain_.find(action);
  if (command == plain_.end()) {
    f_.Check(false, "the README has no command to " + action);
    return false;
  }
  std::string out;
  const int status = Shell(command->second, &out);
  f_.Check(status == 0,
           action + ": " + command->second + " ended with " + std::to_string(status) + ":\n" + out);
  const std::string name = action.substr(action.find(' ') + 1);
  bool done = false;
  if (action.rfind("stop", 0) == 0) {
    done = Eventually([&] { return !Running(name); }, 30000);
    if (name == "cupsd") unlink(kCupsSocket);
  } else if (name == "cupsd") {
    done = Eventually(
        [&] { return Shell("lpstat -r", &out) == 0 && out == "scheduler is running\n"; }, 30000);
  } else {
    done = Eventually([&] { return Running(name); }, 30000);
  }
  f_.Check(done,
           action + " did not take effect:\n" + private_root::ReadFile("/var/log/cups/error_log"));
  return done;
}

int Road::Lp(const Names& args) {
  std::string command = "lp -d vrk5120";
  for (const std::string& a : args)
    command += " " + a;
  std::string out;
  const int status = Shell(command, &out);
  const std::size_t at = out.find("request id is vrk5120-");
  const int id = at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 22);
  f_.Check(status == 0 && id > 0, command + " took no job:\n" + out);
  return id;
}

cups_road::JobState Road::Ended(int id) {
  cups_road::JobState job;
  Eventually(
      [&] {
        job = cups_road::GetJob(kCupsSocket, id);
        return job.state >= cups_road::kJobStopped;
      },
      120000);
  return job;
}

std::string Road::Lpstat() {
  std::string out;
  Shell("lpstat -l -o vrk5120", &out);
  return out;
}

// Three pages with ink in other places, and a landscape page on the
// portrait sheet: each printed page holds its ink where the page's own
// raster has it, and CUPS counts the pages.
void Road::PagesLandWhereThePagesPutThem() {
  struct Job {
    const char* name;
    int width, height, pages;
    std::string drawing;
  } const jobs[] = {
      {"pages.pdf", 595, 842, 3,
       "0 setgray 72 670 200 100 rectfill 0 0 1 setrgbcolor 300 142 150 100 rectfill showpage "
       "0 0 1 setrgbcolor 100 492 400 50 rectfill showpage "
       "0 setgray 450 72 70 70 rectfill 0 setgray 40 700 30 100 rectfill"},
      {"landscape.pdf", 842, 595, 1,
       "0 setgray 100 395 300 100 rectfill 0 0 1 setrgbcolor 100 100 50 50 rectfill"},
  };
  for (const Job& job : jobs) {
    const std::string pdf = Home(job.name);
    f_.Check(cups_road::MakePdf(pdf, job.width, job.height, job.drawing) == "",
             std::string("no ") + job.name);
    const long from = usb_.bytes();
    const int id = Lp({pdf});
    if (id == 0) continue;
    const cups_road::JobState ended = Ended(id);
    const Decoded printed = Decode(usb_.Settled(static_cast<std::size_t>(from)));
    f_.Check(ended.state == cups_road::kJobCompleted,
             std::string(job.name) + ": the job ended in state " + std::to_string(ended.state) +
                 ", " + ended.message);
    f_.Check(ended.impressions == job.pages, std::string(job.name) + ": CUPS counted " +
                                                 std::to_string(ended.impressions) +
                                                 " pages, not " + std::to_string(job.pages));
    f_.Check(printed.problems == 0 && printed.pages.size() == static_cast<std::size_t>(job.pages),
             std::string(job.name) + ": the printer got " + std::to_string(printed.pages.size()) +
                 " pages with " + std::to_string(printed.problems) + " problems");
    if (printed.pages.size() != static_cast<std::size_t>(job.pages)) continue;
    const std::vector<Pgm> rasters = Rasters(pdf, printed.x_dpi, printed.y_dpi, job.pages);
    f_.Check(rasters.size() == static_cast<std::size_t>(job.pages),
             std::string("no raster of ") + job.name);
    for (int i = 0; i < job.pages && i < static_cast<int>(rasters.size()); ++i) {
      const std::string wrong =
          AgainstRaster(printed.pages[static_cast<std::size_t>(i)],
                        rasters[static_cast<std::size_t>(i)], job.width > job.height);
      f_.Check(wrong.empty(),
               std::string(job.name) + " page " + std::to_string(i + 1) + ": " + wrong);
    }
  }
}

// Choices that the PPD forbids together: the job stops, its status says
// which two, and nothing reaches the printer.
void Road::ARefusedJobSaysWhy() {
  const long from = usb_.bytes();
  const int id = Lp({"-o", "Ink=MONO", "-o", "Quality=QVSHINE_PHOTO1440", kTestPage});
  if (id == 0) return;
  const cups_road::JobState job = Ended(id);
  const std::string status =
      "Status: The Ink Black (MONO) and the Print Quality Glossy Photo Paper, Photo "
      "(QVSHINE_PHOTO1440) cannot be used together.";
  const std::string shown = Lpstat();
  f_.Check(job.state == cups_road::kJobStopped && shown.find(status) != std::string::npos,
           "the refused job is in state " + std::to_string(job.state) + " and lpstat -l shows:\n" +
               shown);
  f_.Check(usb_.bytes() == from, "the refused job reached the printer");
}

// A job cancelled while it prints, by CUPS (the CUPS filter tells the
// daemon) or by the daemon itself (as the status monitor asks it): the
// printer is reset, and the next job, sent at once, prints whole.
void Road::ACancelAndThenAJobThroughCups(bool by_the_daemon) {
  const std::string who = by_the_daemon ? "the daemon's cancel: " : "CUPS's cancel: ";
  const std::size_t resets = usb_.resets();
  usb_.Slow(true);
  const long from = usb_.bytes();
  const int id = Lp({kTestPage});
  if (id == 0) return;
  const bool under_way =
      usb_.printer().wait_until([&] { return usb_.bytes() > from + 20000; }, 60000);
  f_.Check(under_way, who + "the job did not start: the printer got " +
                          std::to_string(usb_.bytes() - from) + " bytes of it; " +
                          cups_road::GetJob(kCupsSocket, id).message);
  if (by_the_daemon) {
    f_.Check(DaemonCancel() == 0, who + "the daemon did not take it");
  } else {
    std::string out;
    f_.Check(Shell("cancel vrk5120-" + std::to_string(id), &out) == 0, who + out);
  }
  f_.Check(usb_.printer().wait_until([&] { return usb_.resets() > resets; }, 30000),
           who + "the printer was not reset");
  usb_.Slow(false);
  const cups_road::JobState cancelled = Ended(id);
  const int state = by_the_daemon ? cups_road::kJobStopped : cups_road::kJobCanceled;
  f_.Check(cancelled.state == state &&
               (!by_the_daemon ||
                cancelled.reasons.find("job-completed-with-errors") != std::string::npos),
           who + "the cancelled job ended in state " + std::to_string(cancelled.state) + " (" +
               cancelled.reasons + "), " + cancelled.message);
  const long next = usb_.bytes();
  const int second = Lp({kTestPage});
  if (second == 0) return;
  const cups_road::JobState ended = Ended(second);
  const Bytes got = usb_.Settled(static_cast<std::size_t>(next));
  const Decoded printed = Decode(got), expected = Decode(Bytes(testpage_.begin(), testpage_.end()));
  f_.Check(ended.state == cups_road::kJobCompleted && got.size() == testpage_.size() &&
               printed.pages.size() == 1 && printed.dots() == expected.dots(),
           who + "the next job ended in state " + std::to_string(ended.state) + " (" +
               ended.message + "); the printer got " + std::to_string(got.size()) + " bytes of " +
               std::to_string(testpage_.size()) + ", dots " + printed.dots() + ", not " +
               expected.dots());
}

// The printer switched off and on again while the queue is idle: the next
// job prints.
void Road::ThePrinterOffAndOnBeforeAJob() {
  usb_.Off();
  sleep(2);
  f_.Check(usb_.Plug(), "the printer did not come back");
  const int id = Lp({kTestPage});
  if (id == 0) return;
  const cups_road::JobState ended = Ended(id);
  const Bytes got = usb_.Settled(0);
  f_.Check(ended.state == cups_road::kJobCompleted && got.size() == testpage_.size(),
           "after the printer was off, the job ended in state " + std::to_string(ended.state) +
               " (" + ended.message + "); the printer got " + std::to_string(got.size()) +
               " bytes of " + std::to_string(testpage_.size()));
}

// Under lpd with the marker file: a job cancelled by the daemon is not
// sent again, and the next job prints whole.
void Road::ACancelAndThenAJobThroughLpd() {
  const std::size_t resets = usb_.resets();
  usb_.Slow(true);
  const long from = usb_.bytes();
  std::string out;
  f_.Check(Shell("lpr -P vrk5120 testpage.prn", &out) == 0, "lpr: " + out);
  f_.Check(usb_.printer().wait_until([&] { return usb_.bytes() > from + 20000; }, 60000),
           "lpd: the job did not start");
  f_.Check(DaemonCancel() == 0, "lpd: the daemon did not take the cancel");
  f_.Check(usb_.printer().wait_until([&] { return usb_.resets() > resets; }, 30000),
           "lpd: the printer was not reset");
  usb_.Slow(false);
  const long next = usb_.bytes();
  f_.Check(Shell("lpr -P vrk5120 testpage.prn", &out) == 0, "lpr: " + out);
  // The next job waits while the cancel is under way; then nothing more
  // comes, of the cancelled job or another copy.
  const std::string file = private_root::ReadFile(Home("testpage.prn"));
  usb_.Received(static_cast<std::size_t>(next), file.size());
  const Bytes got = usb_.Settled(static_cast<std::size_t>(next), 8000);
  f_.Check(got == Bytes(file.begin(), file.end()),
           "lpd: after the cancel the printer got " + std::to_string(got.size()) +
               " bytes, not the next job's " + std::to_string(file.size()) + " alone");
  Shell("lpq -P vrk5120", &out);
  f_.Check(out.find("no entries") != std::string::npos, "lpd: the queue holds\n" + out);
}

int Road::Run() {
  std::string why;
  const std::string readme = private_root::ReadFile(SOURCE_DIR "/README.md");
  blocks_ = ReadmeBlocks(readme, &why);
  plain_ = PlainCommands(readme);
  // The blocks, each known by how it begins.
  const char* const kBlocks[] = {
      "make build\ncmake --install build --prefix /usr\n",
      "cat > /etc/zutdrc <<'EOF'\n",
      "install -d -m 0755 /var/zutd\n",
      "cmake --install build --component vexa-filter-stand-in\n",
      "/usr/bin/zutd\n",
      "echo 'FileDevice Yes' >> /etc/cups/cups-files.conf\n",
      "lpadmin -p vrk5120 -E -v file:///var/zutd/zutlp0 -P /usr/share/ppd/vexa/vrk5120.ppd\n",
      "cat >> /etc/printcap <<'EOF'\n",
      "cupsfilter -p /usr/share/ppd/vexa/vrk5120.ppd -m printer/vrk5120 -e ",
      "cmake --build build --target uninstall\n",
      "kill $(pidof zutd)\nrm -f /etc/zutdrc ",
      "lpadmin -x vrk5120\n",
  };
  constexpr std::size_t kCount = sizeof kBlocks / sizeof kBlocks[0];
  f_.Check(why.empty(), why);
  f_.Check(blocks_.size() == kCount, "the README's install section has " +
                                         std::to_string(blocks_.size()) + " command blocks, not " +
                                         std::to_string(kCount));
  for (const char* action : {"start cupsd", "stop cupsd", "start lpd", "stop lpd"})
    f_.Check(plain_.count(action) == 1, std::string("the README has no command to ") + action);
  if (f_.count() > 0) return 1;
  for (std::size_t i = 0; i < kCount; ++i)
    f_.Check(blocks_[i].rfind(kBlocks[i], 0) == 0, "the README's block " + std::to_string(i + 1) +
                                                       " is not the one expected:\n" + blocks_[i]);
  f_.Check(blocks_[7].find("\ntouch /var/zutd/lpr_lock\n") != std::string::npos,
           "the lpd block makes no marker file");
  if (f_.count() > 0) return 1;

  // The machine: its own /run, the simulated printer, a home for the
  // commands, and none of the package.
  if (mount("run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    f_.Check(false, std::string("a /run of its own: ") + std::strerror(errno));
    return 1;
  }
  f_.Check(usb_.Plug(), "no printer at /dev/usb/lp0");
  f_.Check(mkdir(kHome, 0755) == 0 && symlink(BINARY_DIR, Home("build").c_str()) == 0,
           "no home for the commands");
  f_.Check(InstalledBefore(), "cannot leave an earlier install's files");
  ClearPackage();
  if (f_.count() > 0) return 1;
  const std::set<std::string> machine = Folders();
  std::map<std::string, std::string> before;
  const std::string unlayered = Changes(machine, &before);
  f_.Check(unlayered.empty(), "no layer of changes holds " + unlayered);
  if (f_.count() > 0) return 1;

  // Installed, with the build the test runs in for the README's `make build`.
  std::string out;
  blocks_[0] = blocks_[0].substr(std::strlen("make build\n"));
  if (!Block(0)) return 1;
  f_.Check(access("/usr/lib/libvrk5120.so", F_OK) == 0 &&
               access("/usr/lib/cups/filter/rastertovexa", X_OK) == 0 &&
               access("/usr/share/ppd/vexa/vrk5120.ppd", R_OK) == 0,
           "the install put nothing where the README says");
  for (std::size_t i = 1; i <= 3; ++i)
    if (!Block(i)) return 1;
  // The stand-in loads the installed libraries, whether the build is there
  // or not.
  Shell("ldd /usr/bin/vexa-filter", &out);
  f_.Check(out.find("libvexa-caps.so.1 => /") != std::string::npos &&
               out.find(BINARY_DIR) == std::string::npos,
           "the installed print filter stand-in loads:\n" + out);
  if (!Block(4)) return 1;

  // The machine's cupsd, restarted for its new setting.
  if (!Spooler("start cupsd") || !Block(5) || !Spooler("stop cupsd") || !Spooler("start cupsd"))
    return 1;

  // What the printer is to get: the same file through the installed CUPS
  // filter and print filter, by cupsfilter.
  const std::string conf = Home("cups-files.conf");
  private_root::WriteFile(conf, cups_road::CupsFilesConf(Home("cups"), "/usr/lib/cups"));
  const auto filtered = [&](const Names& options, const std::string& out_file) {
    const int status = cups_road::CupsFilter(conf, "/usr/share/ppd/vexa/vrk5120.ppd", kTestPage,
                                             options, out_file, Home("cupsfilter.err"));
    std::string stream = private_root::ReadFile(out_file);
    f_.Check(status == 0 && stream.size() > 1000,
             "cupsfilter gave no stream:\n" + private_root::ReadFile(Home("cupsfilter.err")));
    return stream;
  };
  const std::string expected = filtered({"Quality=BASIC_SFINE720"}, Home("expected.prn"));
  testpage_ = filtered({}, Home("testpage-expected.prn"));
  if (expected.empty() || testpage_.empty()) return 1;

  if (!Block(6)) return 1;
  const Bytes by_cups = usb_.Received(0, expected.size());
  const Decoded got = Decode(by_cups), wanted = Decode(Bytes(expected.begin(), expected.end()));
  f_.Check(by_cups.size() == expected.size(),
           "the printer got " + std::to_string(by_cups.size()) + " bytes through CUPS, not " +
               std::to_string(expected.size()) + "\n" +
               private_root::ReadFile("/var/log/cups/error_log"));
  f_.Check(got.pages.size() == 1 && got.problems == 0 && got.dots() == wanted.dots(),
           "the CUPS job decodes as " + std::to_string(got.pages.size()) + " pages with " +
               std::to_string(got.problems) + " problems, dots " + got.dots() + ", not " +
               wanted.dots());
  // The package's decoder and virtual printer read it back, the pictures
  // the A4 sheet at the stream's 720 dpi.
  f_.Check(WriteBytes(Home("file.prn"), by_cups), "cannot keep the stream");
  f_.Check(Shell(std::string(DTVM2DUMP) + " file.prn > dump.txt && " + DTVM2PRINT +
                     " file.prn pages > report.txt && test -s pages/page-1.png",
                 &out) == 0,
           "the dtvm2 tools do not read the stream back:\n" + out);
  f_.Check(private_root::ReadFile(Home("report.txt"))
                   .find("page 1: 5952 x 8418 dots at 720 x 720 dpi\n") != std::string::npos,
           "dtvm2print does not show the A4 sheet:\n" + private_root::ReadFile(Home("report.txt")));
  usb_.Settled(0);

  // What a user does next.
  PagesLandWhereThePagesPutThem();
  ARefusedJobSaysWhy();
  ThePrinterOffAndOnBeforeAJob();
  ACancelAndThenAJobThroughCups(false);
  ACancelAndThenAJobThroughCups(true);

  // lpd in cupsd's place.
  if (!Spooler("stop cupsd") || !Block(7) || !Spooler("start lpd")) return 1;
  const long from = usb_.bytes();
  if (!Block(8)) return 1;
  const std::string made = private_root::ReadFile(Home("testpage.prn"));
  const Bytes by_lpd = usb_.Received(static_cast<std::size_t>(from), made.size());
  f_.Check(made.size() > 1000 && by_lpd == Bytes(made.begin(), made.end()),
           "the printer got " + std::to_string(by_lpd.size()) +
               " other bytes through lpd than the " + std::to_string(made.size()) + " of the file");
  f_.Check(made.size() == testpage_.size(),
           "the README's printer stream is not the test page's:\n" + made.substr(0, 200));
  usb_.Settled(0);
  ACancelAndThenAJobThroughLpd();

  // Uninstalled as the README says, the CUPS queue with cupsd running
  // again: then nothing is left but the lines it says to take out by hand.
  for (std::size_t i = 9; i + 1 < kCount; ++i)
    if (!Block(i)) return 1;
  if (!Spooler("start cupsd") || !Block(kCount - 1) || !Spooler("stop cupsd") ||
      !Spooler("stop lpd"))
    return 1;
  f_.Check(
      access("/etc/cups/ppd/vrk5120.ppd", F_OK) != 0 &&
          private_root::ReadFile("/etc/cups/printers.conf").find("vrk5120") == std::string::npos,
      "the CUPS queue is still there");
  std::map<std::string, std::string> after;
  Changes(machine, &after);
  const std::string left = Differences(before, after);
  f_.Check(left == "  changed: /etc/printcap\n", "left behind:\n" + left);
  f_.Check(private_root::ReadFile("/etc/cups/cups-files.conf").find("\nFileDevice Yes\n") !=
               std::string::npos,
           "cups-files.conf lost its line");
  return f_.count() > 0 ? 1 : 0;
}

TEST(InstallRoad, TheReadmesStepsPrintThroughCupsAndLpdAndTheUninstallLeavesWhatItNames) {
  if (geteuid() != 0) GTEST_SKIP() << "the README's install is root's: run as root";
  std::string why = private_root::Fresh();
  if (!why.empty()) GTEST_SKIP() << "no private view: " << why;
  why = private_root::PrivateDevices();
  if (!why.empty()) GTEST_SKIP() << "no private /dev: " << why;
  why = private_root::OwnNetwork();
  if (!why.empty()) GTEST_SKIP() << "no private network: " << why;
  EXPECT_EQ(private_root::RunWithOwnProcesses([] { return Road().Run(); }), 0)
      << "the road broke (see above)";
}

}  // namespace
