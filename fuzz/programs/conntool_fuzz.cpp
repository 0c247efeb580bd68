// Random device paths, registries and forms into the connection tool's
// rules: a parsed path formats back to a path of the same method and port,
// and the setup program gets arguments only for a complete form, led by
// "-p" and the registered alias, with a new alias that stays one argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/programs/fuzz-input.h"
#include "programs/conntool/zutdtool-logic.h"

namespace {

struct Input : FuzzInput {
  std::string text() {
    static const char* const kPieces[] = {"/dev/", "usb/", "lp", "3",   "1",       "",     "/", " ",
                                          "-",     "\t",   "a",  "lp0", "vrk5120", "qd47", ".."};
    std::string out;
    const int n = next(6);
    for (int i = 0; i < n; ++i)
      out += kPieces[next(15)];
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  conntool::Connection c;
  const std::string path = in.text();
  if (conntool::ParseDevicePath(path, &c)) {
    const std::string again = conntool::DevicePath(c);
    conntool::Connection back;
    if (!again.empty() && (!conntool::ParseDevicePath(again, &back) || !(back == c))) std::abort();
  }

  conntool::Registry r;
  const int printers = in.next(4);
  for (int i = 0; i < printers; ++i)
    r.printers.push_back({in.text(), in.text(), in.text()});
  r.has_default = in.next(2);
  r.default_printer = in.text();
  conntool::Form f = conntool::ChoosePrinter(r, in.next(5) - 1, conntool::Form());
  if (in.next(2)) f.alias = in.text();
  if (in.next(2)) f.connection = {static_cast<conntool::Method>(in.next(3) - 1), in.text()};
  f.make_default = in.next(2);
  const conntool::SetupPlan plan = conntool::PlanSetup(r, f);
  if (plan.kind != conntool::SetupPlan::kRun) {
    if (!plan.args.empty()) std::abort();
    return 0;
  }
  const int i = r.Find(f.printer);
  if (f.alias.empty() || i < 0 || conntool::DevicePath(f.connection).empty()) std::abort();
  if (plan.args.size() < 3 || plan.args[0] != "-p" ||
      plan.args[1] != r.printers[static_cast<std::size_t>(i)].alias)
    std::abort();
  for (std::size_t a = 2; a + 1 < plan.args.size(); ++a)
    if (plan.args[a] == "-c" && !conntool::IsUsableAlias(plan.args[a + 1])) std::abort();
  return 0;
}
