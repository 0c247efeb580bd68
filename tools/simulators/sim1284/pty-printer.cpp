#include "tools/simulators/sim1284/pty-printer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace sim1284 {

PtyPrinter::~PtyPrinter() {
  off();
}

bool PtyPrinter::on(const std::string& path, const Config& config,
                    const std::function<void(Printer*)>& hooks) {
  if (printer_) return true;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[64];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    if (master >= 0) close(master);
    return false;
  }
  // The printer's end keeps the slave open in raw mode, so that its
  // settings hold between the host's opens.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio;
  if (slave < 0 || tcgetattr(slave, &tio) != 0) {
    if (slave >= 0) close(slave);
    close(master);
    return false;
  }
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  path_ = path;
  terminal_ = name;
  slave_ = slave;
  printer_ = std::make_unique<Printer>(master, config);
  if (hooks) hooks(printer_.get());
  ++instances_;
  // Replaced in one step: a host never finds the path missing or leading
  // to the printer before.
  const std::string tmp = path + ".new";
  unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    off();
    return false;
  }
  return true;
}

// The path goes first: a terminal's number is free once it is closed, and
// another printer may get it.
void PtyPrinter::off() {
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  if (printer_) {
    // Held, the host's writes wait and then fail with the hang-up, so that
    // every write that succeeded is one the printer takes before it goes.
    if (slave_ >= 0) tcflow(slave_, TCOOFF);
    printer_->settle();
    for (const std::string& v : printer_->violations())
      violations_.push_back(v);
    before_ = record();
  }
  printer_.reset();
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

std::vector<std::string> PtyPrinter::violations() const {
  std::vector<std::string> out = violations_;
  if (printer_) {
    for (const std::string& v : printer_->violations())
      out.push_back(v);
  }
  return out;
}

Record PtyPrinter::record() const {
  Record out = before_;
  if (!printer_) return out;
  const Record now = printer_->record();
  for (Mark m : now.marks) {
    m.offset += out.stream.size();
    out.marks.push_back(m);
  }
  out.stream.insert(out.stream.end(), now.stream.begin(), now.stream.end());
  return out;
}

}  // namespace sim1284
