// The print road behind the print filter, as the filter walks it: the
// filter's command line becomes the driver's option list through the
// capability library (open mode 2, the command line, the check, the
// settings with the paper geometry), and pages go to the driver library
// with that list, band by band.
#ifndef VRK_TOOLS_HOSTS_PRINT_ROAD_PRINT_ROAD_H
#define VRK_TOOLS_HOSTS_PRINT_ROAD_PRINT_ROAD_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/job/driver.h"
#include "support/caps/vexa-caps.h"
#include "tools/hosts/driver-library/driver-library.h"

namespace printroad {

// The CUPS filter puts the first page's width and height in pixels, two bare
// numbers, after the value of "-ql"; the capability library would take them
// for input files. Takes them off `args` (the arguments after the program's
// name) and returns true, with the numbers, when they are there.
bool TakePageSize(std::vector<std::string>* args, long* width, long* height);

// The driver's options for a print filter's arguments (after the program's
// name, without the page size), or the step that failed.
class Settings {
 public:
  Settings() = default;
  ~Settings() { DeleteContextListCap(&options_); }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // OpenCap in mode 2, SetCapList, FixCapContext, ReferCapContext, then the
  // paper geometry of the chosen source and size (GetPaperRsc, AddPaperRsc).
  // The geometry goes to the driver in pixels at the input resolution; the
  // capability files give it in 1/360 inch. 0, or the failing step's code.
  // With `settings_file` (the command line's "-r"), the settings saved in
  // that file (LoadCapContext) take the place of the defaults after the
  // command line.
  int Settle(const std::string& printer, const std::vector<std::string>& args,
             const std::string& settings_file = "");

  const std::string& failed_step() const { return step_; }
  const std::string& error_text() const { return error_text_; }
  // The list for StartJob and StartPage; owned here.
  ContextNode* options() const { return options_; }
  // The first value of an option, or "".
  std::string Get(int id) const;
  // A text for messages: the failing step, its code and the error text.
  std::string Describe() const;

 private:
  int Fail(const char* step, int result);

  ContextNode* options_ = nullptr;
  std::string step_;
  std::string error_text_;
  int result_ = 0;
};

// The driver library's seven functions, loaded from its file.
using DriverLibrary = driverlib::DriverLibrary;

// A page as the driver takes it: pixels of 3 bytes (R, G, B) for colour
// ink, 1 byte (grey) for mono, `width` a row.
struct PageFormat {
  int width = 0;     // the printable width
  int length = 0;    // the printable length
  int channels = 0;  // 3 or 1
};
// The page the options describe; width 0 when they give none.
PageFormat PageOf(const ContextNode* options);

// Fills `lines` rows of the page from row `y` down, `format.width *
// format.channels` bytes a row.
using RowSource = std::function<void(int y, int lines, std::uint8_t* rows)>;

struct JobResult {
  int result = 0;    // 0, or the failing call's result
  std::string call;  // the failing call
};

// One job of one page: OpenDriver, StartJob, StartPage, `rows` rows of the
// page (the whole page when rows <= 0) in bands of `band_rows`, EndPage,
// EndJob, CloseDriver. The stream goes to `out`. In colour mode AUTO every
// pixel's attribute is 0.
JobResult PrintPage(const DriverLibrary& driver, ContextNode* options, std::FILE* out,
                    const RowSource& source, int rows, int band_rows);

// The pages of a job, one after another, each of the page format's size.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Asked before each page: true when one more page follows.
  virtual bool NextPage() = 0;
  // Fills `lines` rows of the current page from row `y` down; false when
  // they cannot be had.
  virtual bool Rows(int y, int lines, std::uint8_t* rows) = 0;
};

// One job of every page the source gives, as PrintPage prints its one. A
// page whose rows cannot be had ends where it is, and so does the job
// (EndPage, EndJob: the printer is left at the end of a page); the result
// is then kDriverFailed with the call "reading the page".
JobResult PrintJob(const DriverLibrary& driver, ContextNode* options, std::FILE* out,
                   PageSource* pages, int rows, int band_rows);

}  // namespace printroad

#endif  // VRK_TOOLS_HOSTS_PRINT_ROAD_PRINT_ROAD_H
