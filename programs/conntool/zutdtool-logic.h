// The connection tool without GTK: device paths and the method and port
// they stand for, the ports offered for a method, the registry read as one
// record per printer, what choosing a printer shows, and the arguments of
// the setup program for the changes in the form.
#ifndef VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_LOGIC_H
#define VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_LOGIC_H

#include <functional>
#include <string>
#include <vector>

namespace conntool {

enum class Method { kNone = -1, kUsb = 0, kParallel = 1 };

struct Connection {
  Method method = Method::kNone;
  std::string port;  // "lp0" ...
  bool operator==(const Connection& o) const { return method == o.method && port == o.port; }
};

// "/dev/usb/lpN..." is USB with the third part of the path as its port,
// "/dev/lp..." the parallel port with the second part; any other path
// gives false.
bool ParseDevicePath(const std::string& path, Connection* out);
// "/dev/usb/" + port or "/dev/" + port; "" without a method or a port.
std::string DevicePath(const Connection& connection);

// Whether a device path may be read and written.
using Probe = std::function<bool(const std::string& path)>;
bool DeviceAccessible(const std::string& path);

// USB: "lp0" to "lp15". Parallel: "lp0" to "lp4" while "/dev/" + the name
// passes the probe, stopping at the first that does not.
std::vector<std::string> PortChoices(Method method, const Probe& probe);

// The port shown after the method changed: the one shown before when the
// new method offers it, else the first offered ("" for none).
std::string PortForChoices(const std::vector<std::string>& choices, const std::string& shown);

struct PrinterRecord {
  std::string name;
  std::string alias;
  std::string device;
};

struct Registry {
  std::vector<PrinterRecord> printers;
  bool has_default = false;
  std::string default_printer;
  // Position of the printer named `name`, or -1.
  int Find(const std::string& name) const;
};

enum class LoadResult {
  kLoaded,
  kNotReadable,  // "/etc/zutdrc" cannot be read
  kNoPrinter,    // no device path at all
};
// Reads "/etc/zutdrc" through the utility library, one record per printer
// whatever elements a printer lacks.
LoadResult LoadRegistry(Registry* registry);

// What the window's form holds.
struct Form {
  std::string printer;  // "" when none is chosen
  std::string alias;
  Connection connection;
  bool make_default = false;
};

// The form after the user chose the printer at `index`: its alias, the
// default tick, and its connection when its device path is one the tool
// knows (else the connection stays as it was).
Form ChoosePrinter(const Registry& registry, int index, const Form& current);

struct SetupPlan {
  enum Kind {
    kIncomplete,  // a field is empty or no printer is chosen: nothing happens
    kBadAlias,    // the new alias would not stay one argument of a command
    kNothing,     // nothing differs from the registry
    kRun,         // run the setup program with `args`
  } kind = kIncomplete;
  std::vector<std::string> args;
};
// "-p" and the registered alias, then "-c" new alias, "-d" new device path
// and "-a", each only when it applies.
SetupPlan PlanSetup(const Registry& registry, const Form& form);

// Whether an alias can be handed on: not empty, no blank or control
// character, not beginning with "-".
bool IsUsableAlias(const std::string& alias);

}  // namespace conntool

#endif  // VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_LOGIC_H
