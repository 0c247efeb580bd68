// Preparing the navigator for a printer: the printer chosen and checked,
// its queue alias, the model's adjustment library and its handle; and
// quitting, once.
#ifndef VEXA_PROGRAMS_NAVI_NAVI_SESSION_H
#define VEXA_PROGRAMS_NAVI_NAVI_SESSION_H

#include <memory>
#include <string>

#include "programs/navi/adj-library.h"
#include "programs/navi/navi-options.h"
#include "programs/navi/navigator.h"

namespace navi {

// The printer to adjust: the "-P" value, else the default printer, else
// (after error 44) the first printer of the registry. It must be listed in
// the registry and stay one path component. False after error 43.
bool ChoosePrinter(const Options& options, std::string* printer);

class Session {
 public:
  Session() = default;
  ~Session() { Quit(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Chooses the printer, loads its library and opens the handle. On
  // failure the messages are out and the program ends with status 1.
  bool Prepare(const Options& options);
  // Closes the handle and unloads the library; later calls do nothing.
  void Quit();

  Navigator* navigator() { return navigator_.get(); }
  const std::string& printer() const { return printer_; }
  bool quit() const { return quit_; }

 private:
  std::string printer_;
  AdjLibrary library_;
  std::unique_ptr<Navigator> navigator_;
  bool quit_ = false;
};

}  // namespace navi

#endif  // VEXA_PROGRAMS_NAVI_NAVI_SESSION_H
