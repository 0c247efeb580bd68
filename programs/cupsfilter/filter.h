// rastertovexa, the CUPS filter of the package: the job's texts from its
// options and the queue's PPD, the checks of the raster pages, the print
// filter's command line, and the run that writes the pages' lines into the
// print filter.
#ifndef VEXA_PROGRAMS_CUPSFILTER_FILTER_H
#define VEXA_PROGRAMS_CUPSFILTER_FILTER_H

#include <cups/ppd.h>
#include <cups/raster.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace rastertovexa {

// The longest working text and the longest media size.
constexpr std::size_t kTextMax = 255;
constexpr std::size_t kMediaSizeMax = 40;
// The largest page taken, in pixels: wider than any paper at the highest
// input resolution, and a bound on what one line may cost.
constexpr unsigned kMaxWidth = 1u << 16;
constexpr unsigned kMaxHeight = 1u << 20;

// The exit statuses.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kLineRefused = 8;

// Where the print filter is.
constexpr char kPrintFilterDir[] = "/usr/bin";

// The texts the job hands to the print filter.
struct JobTexts {
  std::string model;    // the PPD's model name
  std::string printer;  // its lower-case form
  std::string media_size, ink, quality, ink_set;
  // The paper source as print dialogs ask for it.
  std::string input_slot, media_source;
  // The media size came from "media", which may name a size in CUPS's or
  // the PWG's words rather than the PPD's.
  bool size_by_media = false;
  // The queue, as the messages name it.
  std::string queue{};
};

// The longest message line: CUPS keeps a job's state message and a log
// line whole only up to about 1 KB.
constexpr std::size_t kMessageMost = 480;

// Takes "PageSize" (else "PageRegion", else "media") up to its first ",",
// "Ink", "Quality", "CombiInk", "InputSlot" and "media-source" from the
// job's CUPS options. False when a media size is longer than kMediaSizeMax
// or another text than kTextMax.
bool ReadJobOptions(const char* options, JobTexts* texts);

// The name of the default choice of the PPD's option `keyword`, or null
// when the PPD lacks the option or its default.
const char* ppd_default_choice(ppd_file_t* ppd, const char* keyword);

// The settings as CUPS raster drivers take them: the PPD's defaults marked,
// then the job's `options` (libcups maps print-color-mode, print-quality
// and media onto the PPD's presets and sizes, as the raster the job comes
// in was made by). The model and printer name from the PPD, and every empty
// text from its option's marked choice; a media size that "media" gives in
// other words than the PPD's becomes the size marked for it. The InputSlot
// is the marked one where the job names no source. False when the model
// name is missing or too long or the PageSize, Ink or Quality choice is
// missing; a missing CombiInk choice leaves the ink set empty.
bool FillFromPpd(ppd_file_t* ppd, const char* options, JobTexts* texts);

// What is wrong with the texts the print filter would refuse: one message
// for each of the media size, ink, quality and ink set that its PPD option
// does not offer, naming the value and the choices: by label where there is
// one, by keyword where the labels make the line longer than kMessageMost,
// and else by the command that lists them for the texts' queue. Empty when
// all are offered, or the PPD lacks the option.
std::vector<std::string> CheckChoices(ppd_file_t* ppd, const JobTexts& texts);

// Puts the paper source that the job asks for by its media-source (else by
// an InputSlot choice, which cupsd may have guessed from the paper's size,
// else the queue's default InputSlot) in place of the media size's own:
// the PPD's PageSize choice of the same size under that source, with the
// 3 mm bottom margin as the media size has it if there is one, else as
// there is. An InputSlot choice without
// a "vexaPaperSource" keyword, such as "Auto", leaves the media size. The
// warnings: a source the PPD does not know (the next one is taken), and a
// source that does not take the size, which then stays.
std::vector<std::string> ChoosePaperSource(ppd_file_t* ppd, JobTexts* texts);

// True when no text that goes on the print filter's command line begins
// with "-", which it would take for a flag.
bool TextsAreValues(const JobTexts& texts);

// What the chosen Ink and Quality ask of the pages, as the rasterizer
// makes them from their PPD code: the colour space and the resolution; -1
// and 0 where the choice sets none.
struct PageSettings {
  std::string ink, quality;  // "label (keyword)", for messages
  int color_space = -1;
  unsigned resolution[2] = {0, 0};
};

// The settings of the texts' Ink and Quality choices; marks the texts.
PageSettings SettingsOf(ppd_file_t* ppd, const JobTexts& texts);

// What the PPD forbids of the marked choices (its constraints, as libcups'
// ppdConflicts finds them): the first pair, naming both options and their
// choices; "" when nothing conflicts.
std::string CheckConflicts(ppd_file_t* ppd);

// "" when the page has the colour space and the resolution the settings
// ask for, else how the two differ.
std::string CheckSettings(const cups_page_header2_t& page, const PageSettings& settings);

// "" when the page is one the print filter takes for `ink` (8 bits a colour,
// chunky, RGB for "COLOR" and grey for the other inks; width, height and
// bytes per line positive, within bounds and consistent), else what is
// wrong with it.
std::string CheckPage(const cups_page_header2_t& page, const std::string& ink);
// "" when a later page has the first page's width, height and bytes per
// line, else how it differs.
std::string CheckSameGeometry(const cups_page_header2_t& first, const cups_page_header2_t& page);

// The bytes each line takes in the print filter's input: the page's bytes
// per line rounded up to a multiple of 4.
std::size_t LineSize(unsigned bytes_per_line);

// The print filter's arguments after its name.
std::vector<std::string> PrintFilterArgs(const JobTexts& texts, unsigned width, unsigned height);

// The running print filter, set while one runs: what the SIGTERM handler
// stops. Its process group is its own.
extern volatile sig_atomic_t g_print_filter;

// The whole filter on its command line; the exit status. `print_filter` is
// the program started (kPrintFilterDir + "/vexa-filter"); what it writes to
// standard error is said after it ended, as "ERROR: " lines when it failed,
// before the broken pipe that its refusal made. Its standard output, the
// printer stream, goes through this process to standard output, and each
// page is counted for CUPS with a "PAGE: " line once its bytes have gone
// out; a job ends once the reader of a pipe or FIFO on standard output has
// taken every byte, and fails when that reader goes first.
// A stream without a page fails. A job that fails reads what is left of a
// standard input that is a pipe or a socket before it returns. A print
// filter that cannot be started is named with the reason. When the print
// filter stops taking lines, `stop_print_job` (when given) runs before it is
// waited for: it stops what the print filter started and cancels the
// printer's job, which is left within a page.
int Run(int argc, char** argv, const std::string& print_filter, void (*stop_print_job)() = nullptr);

}  // namespace rastertovexa

#endif  // VEXA_PROGRAMS_CUPSFILTER_FILTER_H
