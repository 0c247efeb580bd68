// The connection tool's rules, apart from its window.
#include "programs/conntool/zutdtool-logic.h"

#include <unistd.h>

#include <cstdlib>

#include "support/adjust/print_command.h"
#include "support/utils/vexa-utils.h"

namespace conntool {
namespace {

// Turns printer device paths into a method and port and back, reads the printer registry, and
// works out which arguments the setup program needs. LoadRegistry fills the records, ChoosePrinter
// copies one into a Form, and PlanSetup compares the edited Form with the record of the same name,
// so only differences become arguments. No state is kept between calls: the caller owns the
// Registry and the Form, and must load the Registry before the other two can find a printer.
constexpr char kRegistry[] = "/etc/zutdrc";
constexpr int kUsbPorts = 16;
constexpr int kParallelPorts = 5;

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The `n`th (from 1) non-empty part of a path split at "/".
std::string path_part(const std::string& path, int n) {
  // Runs of slashes count as one separator. "/dev/usb/lp0" has the parts "dev", "usb" and "lp0",
  // so n = 3 gives "lp0"; asking for a fourth part gives "".
  std::size_t at = 0;
  for (int part = 0; at < path.size();) {
    while (at < path.size() && path[at] == '/')
      ++at;
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (at < end && ++part == n) return path.substr(at, end - at);
    at = end;
  }
  return "";
}

// A registry list as texts; the utility library's array is freed.
std::vector<std::string> take_list(char** list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (char** t = list; *t != nullptr; ++t) {
    out.emplace_back(*t);
    std::free(*t);
  }
  std::free(list);
  return out;
}

}  // namespace

// On false, `*out` keeps its old value. What follows the port in the path is dropped: "/dev/lp0/x"
// gives the port "lp0".
bool ParseDevicePath(const std::string& path, Connection* out) {
  if (starts_with(path, "/dev/usb/lp")) {
    *out = {Method::kUsb, path_part(path, 3)};
    return true;
  }
  if (starts_with(path, "/dev/lp")) {
    *out = {Method::kParallel, path_part(path, 2)};
    return true;
  }
  return false;
}

std::string DevicePath(const Connection& connection) {
  if (connection.port.empty()) return "";
  switch (connection.method) {
    case Method::kUsb:
      return "/dev/usb/" + connection.port;
    case Method::kParallel:
      return "/dev/" + connection.port;
    case Method::kNone:
      break;
  }
  return "";
}

bool DeviceAccessible(const std::string& path) {
  return access(path.c_str(), R_OK | W_OK) == 0;
}

std::vector<std::string> PortChoices(Method method, const Probe& probe) {
  std::vector<std::string> ports;
  if (method == Method::kUsb) {
    for (int i = 0; i < kUsbPorts; ++i)
      ports.push_back("lp" + std::to_string(i));
  } else if (method == Method::kParallel) {
    for (int i = 0; i < kParallelPorts; ++i) {
      const std::string name = "lp" + std::to_string(i);
      // With lp0 and lp1 passing and lp2 failing, just those two are offered, even if lp3 would
      // pass.
      if (!probe("/dev/" + name)) break;
      ports.push_back(name);
    }
  }
  return ports;
}

std::string PortForChoices(const std::vector<std::string>& choices, const std::string& shown) {
  for (const std::string& c : choices)
    if (c == shown) return shown;
  return choices.empty() ? "" : choices.front();
}

// Among equal names the first record wins.
int Registry::Find(const std::string& name) const {
  for (std::size_t i = 0; i < printers.size(); ++i)
    if (printers[i].name == name) return static_cast<int>(i);
  return -1;
}

LoadResult LoadRegistry(Registry* registry) {
  *registry = Registry();
  if (access(kRegistry, R_OK) != 0) return LoadResult::kNotReadable;
  const std::vector<std::string> names = take_list(GetModelListName(1));
  // One text per printer element, "" where a printer lacks the element:
  // the n-th of each list belongs to the n-th printer.
  const std::vector<std::string> aliases = take_list(GetSubListName("aliasname"));
  const std::vector<std::string> devices = take_list(GetSubListName("devicepath"));
  char* default_printer = GetDefaultPrinter(1);
  if (default_printer != nullptr) {
    registry->has_default = true;
    registry->default_printer = default_printer;
    std::free(default_printer);
  }
  if (devices.empty()) return LoadResult::kNoPrinter;
  // Stops at the shorter list: three names and two device paths give two records. A missing alias
  // becomes "".
  for (std::size_t i = 0; i < names.size() && i < devices.size(); ++i)
    registry->printers.push_back({names[i], i < aliases.size() ? aliases[i] : "", devices[i]});
  return LoadResult::kLoaded;
}

Form ChoosePrinter(const Registry& registry, int index, const Form& current) {
  Form form = current;
  // A combo box with no active row reports -1; testing for that first keeps the cast below from
  // turning it into a huge index.
  if (index < 0 || index >= static_cast<int>(registry.printers.size())) return form;
  const PrinterRecord& p = registry.printers[static_cast<std::size_t>(index)];
  form.printer = p.name;
  form.alias = p.alias;
  form.make_default = registry.has_default && registry.Find(registry.default_printer) == index;
  Connection connection;
  if (ParseDevicePath(p.device, &connection)) form.connection = connection;
  return form;
}

bool IsUsableAlias(const std::string& alias) {
  // The alias becomes one argument of the print command "lpr -P alias",
  // which is split at blanks; the same rule holds for the setup program.
  char command[512];
  return alias.size() < 256 && print_command_for_alias(alias.c_str(), command, sizeof command) == 0;
}

SetupPlan PlanSetup(const Registry& registry, const Form& form) {
  SetupPlan plan;
  const std::string device = DevicePath(form.connection);
  const int i = registry.Find(form.printer);
  if (form.printer.empty() || form.alias.empty() || device.empty() || i < 0) return plan;
  const PrinterRecord& p = registry.printers[static_cast<std::size_t>(i)];
  std::vector<std::string> changes;
  // An alias is checked only when it was edited, so one already registered never blocks a change
  // of device or default.
  if (form.alias != p.alias) {
    if (!IsUsableAlias(form.alias)) {
      plan.kind = SetupPlan::kBadAlias;
      return plan;
    }
    changes.insert(changes.end(), {"-c", form.alias});
  }
  if (device != p.device) changes.insert(changes.end(), {"-d", device});
  // Clearing the tick asks for nothing: a printer can be made the default here, but not stop being
  // it.
  if (form.make_default && (!registry.has_default || registry.default_printer != p.name))
    changes.push_back("-a");
  if (changes.empty()) {
    plan.kind = SetupPlan::kNothing;
    return plan;
  }
  plan.kind = SetupPlan::kRun;
  // The printer is addressed by its old alias, even when "-c" renames it. Changing "office" on
  // /dev/usb/lp0 to "lab" on /dev/usb/lp1 gives -p office -c lab -d /dev/usb/lp1.
  plan.args = {"-p", p.alias};
  plan.args.insert(plan.args.end(), changes.begin(), changes.end());
  return plan;
}

}  // namespace conntool
