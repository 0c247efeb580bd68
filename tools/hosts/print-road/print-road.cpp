// The print road behind the print filter: see the header.

#include "tools/hosts/print-road/print-road.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/utils/vexa-utils.h"

namespace printroad {
namespace {

// Turns a print command line into a driver option list and sends pages through the driver in
// bands. Settings::Settle takes a capability handle through a fixed chain of steps, stops at the
// first failure and keeps the list it fills. PageOf reads the page format back out of that list,
// and PrintJob uses the format to size its buffers. PrintPage is a one-page case of PrintJob. The
// option list is the state they share, so Settle must succeed before a job can start.
bool decimal(const std::string& text, long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  // The INT_MAX limit lets PageOf cast to int without loss.
  if (errno == ERANGE || v > INT_MAX) return false;
  *value = v;
  return true;
}

// The first record of an id, as the driver finds it.
ContextNode* first_of(const ContextNode* list, int id) {
  while (list != nullptr && list->id != id)
    list = list->next;
  return const_cast<ContextNode*>(list);
}

long number_of(const ContextNode* list, int id) {
  const ContextNode* n = first_of(list, id);
  long v;
  // v is read only after decimal has set it; a missing, empty or non-numeric value counts as 0.
  return n != nullptr && n->value != nullptr && decimal(n->value, &v) ? v : 0;
}

// The capability files measure paper in 1/360 inch; the driver counts
// pixels at the input resolution.
bool to_driver_units(ContextNode* list) {
  long resolution = number_of(list, CAP_INPUT_RESOLUTION);
  if (resolution <= 0) return false;
  static const int kGeometry[] = {CAP_LEFT_MARGIN,  CAP_TOP_MARGIN, CAP_PAPER_WIDTH,
                                  CAP_PAPER_LENGTH, CAP_PA_WIDTH,   CAP_PA_LENGTH,
                                  CAP_PA_WIDTH2,    CAP_PA_LENGTH2};
  for (int id : kGeometry) {
    ContextNode* n = first_of(list, id);
    long v;
    if (n == nullptr || n->value == nullptr || !decimal(n->value, &v)) continue;
    // Multiplying before dividing keeps the precision: 42 at 600 dpi gives 25200 / 360 = 70, while
    // 42 / 360 first would give 0. Fractions are dropped. The values are overwritten, so a second
    // pass over the same list would scale them again.
    char* text = strdup(std::to_string(v * resolution / 360).c_str());
    if (text == nullptr) return false;
    std::free(n->value);
    n->value = text;
  }
  return true;
}

}  // namespace

bool TakePageSize(std::vector<std::string>* args, long* width, long* height) {
  auto quality = std::find(args->begin(), args->end(), "-ql");
  // Four entries are needed from the flag on: "-ql", its value and the two numbers.
  if (quality == args->end() || args->end() - quality < 4) return false;
  auto numbers = quality + 2;
  // Both must be plain digits before anything is erased, so args is unchanged when this returns
  // false, though width may already be written.
  if (!decimal(numbers[0], width) || !decimal(numbers[1], height)) return false;
  args->erase(numbers, numbers + 2);
  return true;
}

int Settings::Fail(const char* step, int result) {
  step_ = step;
  result_ = result;
  return result;
}

int Settings::Settle(const std::string& printer, const std::vector<std::string>& args,
                     const std::string& settings_file) {
  // Settling again drops the earlier list, so pointers taken from options() before this call are
  // no longer valid.
  DeleteContextListCap(&options_);
  // An empty step_ is what Describe reads as success.
  step_.clear();
  error_text_.clear();
  char error[256] = "";
  CapHandle* handle = nullptr;
  int result = OpenCap(&handle, printer.c_str(), 2, error);
  if (result != 0) {
    error_text_ = error;
    return Fail("OpenCap", result);
  }

  std::vector<std::string> texts = {"vexa-filter"};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of texts, which must not change or grow until SetCapList
  // has returned.
  argv.reserve(texts.size() + 1);
  for (std::string& t : texts)
    argv.push_back(&t[0]);
  argv.push_back(nullptr);
  // step is set ahead of each call, and a non-zero result skips the rest, so at the end it names
  // the call that failed.
  const char* step = "SetCapList";
  result = SetCapList(handle, argv.data(), static_cast<int>(texts.size()), error);
  if (result == 0 && !settings_file.empty()) {
    step = "LoadCapContext";
    result = LoadCapContext(handle, settings_file.c_str());
    if (result != 0) (void)std::snprintf(error, sizeof error, "%s", settings_file.c_str());
  }
  if (result == 0) {
    step = "FixCapContext";
    result = FixCapContext(handle, 0);
  }
  if (result == 0) {
    step = "ReferCapContext";
    result = ReferCapContext(handle, &options_);
  }
  if (result == 0) {
    step = "GetPaperRsc";
    char source[256], size[256];
    GetCapOption(handle, CAP_PAPER_SOURCE, source);
    GetCapOption(handle, CAP_PAPER_SIZE, size);
    PaperRsc paper = {};
    result = GetPaperRsc(handle, source, size, &paper);
    if (result == 0) {
      step = "AddPaperRsc";
      // The paper records must be in the list before their units can be converted.
      result = AddPaperRsc(&options_, &paper, 0) == 0 && to_driver_units(options_)
                   ? 0
                   : VEXA_ERR_NO_MEMORY;
    }
  }
  CloseCap(handle);
  if (result != 0) {
    error_text_ = error;
    // A failed Settle leaves no half-built list behind for a job to use.
    DeleteContextListCap(&options_);
    return Fail(step, result);
  }
  return 0;
}

std::string Settings::Get(int id) const {
  const ContextNode* n = first_of(options_, id);
  return n != nullptr && n->value != nullptr ? n->value : "";
}

std::string Settings::Describe() const {
  if (step_.empty()) return "settled";
  return step_ + " gave " + std::to_string(result_) +
         (error_text_.empty() ? "" : " (" + error_text_ + ")");
}

PageFormat PageOf(const ContextNode* options) {
  PageFormat page;
  page.width = static_cast<int>(number_of(options, CAP_PA_WIDTH));
  page.length = static_cast<int>(number_of(options, CAP_PA_LENGTH));
  const ContextNode* ink = first_of(options, CAP_INK);
  page.channels = ink != nullptr && std::strcmp(ink->value, "COLOR") == 0 ? 3 : 1;
  return page;
}

JobResult PrintPage(const DriverLibrary& driver, ContextNode* options, std::FILE* out,
                    const RowSource& source, int rows, int band_rows) {
  class OnePage : public PageSource {
   public:
    explicit OnePage(const RowSource& source) : source_(source) {}
    // True on the first call only, which makes the job one page long.
    bool NextPage() override { return pages_++ == 0; }
    bool Rows(int y, int lines, std::uint8_t* rows) override {
      source_(y, lines, rows);
      return true;
    }

   private:
    const RowSource& source_;
    int pages_ = 0;
  } page(source);
  return PrintJob(driver, options, out, &page, rows, band_rows);
}

JobResult PrintJob(const DriverLibrary& driver, ContextNode* options, std::FILE* out,
                   PageSource* pages, int rows, int band_rows) {
  JobResult job;
  auto call = [&job](const char* name, int result) {
    // Only the first failure is kept, so the closing calls that follow cannot hide the cause. The
    // return value still tells how this one call went.
    if (result != 0 && job.result == 0) {
      job.result = result;
      job.call = name;
    }
    return result == 0;
  };
  const PageFormat page = PageOf(options);
  // PageOf gives 0 for a missing or unreadable size, which ends the job here before the driver is
  // opened.
  if (page.width <= 0 || page.length <= 0 || band_rows <= 0) {
    job = {kDriverBadOption, "the page geometry"};
    return job;
  }
  if (rows <= 0 || rows > page.length) rows = page.length;
  const std::size_t row_bytes = static_cast<std::size_t>(page.width) * page.channels;
  // Colour mode AUTO picks a colour context per pixel from a plane of
  // attribute bytes: a page without object information gives 0 for all.
  const ContextNode* mode = first_of(options, CAP_IMAGE_MODE);
  const bool attributes = page.channels == 3 && mode != nullptr && mode->value != nullptr &&
                          std::strcmp(mode->value, "AUTO") == 0;
  std::vector<std::uint8_t> band;
  std::vector<std::uint8_t> attribute_bytes;

  void* handle = nullptr;
  if (!call("OpenDriver", driver.open(&handle))) return job;
  if (call("StartJob", driver.start_job(handle, options, out))) {
    bool ok = true;
    while (ok && pages->NextPage()) {
      if (!call("StartPage", driver.start_page(handle, options))) break;
      for (int y = 0; ok && y < rows; y += band_rows) {
        // The last band may be shorter: 10 rows in bands of 4 go out as 4, 4 and 2.
        const int lines = std::min(band_rows, rows - y);
        // The driver converts the rows in place: each band is filled anew.
        band.assign(row_bytes * lines, 255);
        if (!pages->Rows(y, lines, band.data())) {
          // No driver call failed here, so the failure is recorded by hand under this name.
          call("reading the page", kDriverFailed);
          ok = false;
          break;
        }
        BandBuffer plane{static_cast<std::int32_t>(row_bytes), band.data()};
        // Outside colour mode AUTO this stays empty and the driver gets a null plane instead.
        attribute_bytes.assign(attributes ? static_cast<std::size_t>(page.width) * lines : 0, 0);
        BandBuffer attribute_plane{page.width, attribute_bytes.data()};
        ok = call("BandOutput", driver.band_output(handle, page.width, lines, &plane,
                                                   attributes ? &attribute_plane : nullptr));
      }
      // A page cut short still ends, so that the printer is not left inside it.
      if (!call("EndPage", driver.end_page(handle, 0))) break;
    }
    // Reached after every successful StartJob, also when a page failed or the source had none.
    call("EndJob", driver.end_job(handle));
  }
  // Runs even when StartJob failed, since the handle is open by then.
  call("CloseDriver", driver.close(handle));
  return job;
}

}  // namespace printroad
