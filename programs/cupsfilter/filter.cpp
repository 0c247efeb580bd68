// rastertovexa: see the header.

#include "programs/cupsfilter/filter.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace rastertovexa {

static_assert(sizeof(sig_atomic_t) >= sizeof(pid_t), "a process id fits the handler's variable");
volatile sig_atomic_t g_print_filter = 0;

namespace {

// CUPS reads the filter's standard error line by line: an "ERROR: " line
// goes to its log and becomes the job's state message.
void say(const std::string& text) {
  std::fprintf(stderr, "ERROR: %s\n", text.c_str());
  std::fflush(stderr);
}

void warn(const std::string& text) {
  std::fprintf(stderr, "WARNING: %s\n", text.c_str());
  std::fflush(stderr);
}

void report(const char* label, int error) {
  say(std::string(label) + ": " + std::strerror(error));
}

constexpr char kOptionError[] = "Cannot read filter option. Cannot get option of VEXA.";
constexpr char kPpdError[] = "PPD file is broken. Cannot get option of VEXA.";

bool CopyOption(cups_option_t* options, int count, const char* name, std::string* text) {
  const char* value = cupsGetOption(name, count, options);
  if (value == nullptr) return true;
  if (std::strlen(value) > kTextMax) return false;
  *text = value;
  return true;
}

// The pixel layout of a colour space the print filter takes: 3 bytes for
// RGB, 1 for grey (white at 255), 0 for the others.
unsigned ChannelsOf(unsigned space) {
  switch (space) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_ADOBERGB:
      return 3;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      return 1;
    default:
      return 0;
  }
}

// The value of an enumerated header field as the stream gave it: any 32-bit
// value, which the enumeration need not hold.
template <typename Field>
unsigned Raw(const Field& field) {
  static_assert(sizeof(Field) == sizeof(unsigned), "a 32-bit header field");
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

std::string Number(unsigned n) {
  return std::to_string(n);
}

// The print filter's standard input, buffered.
class PrintFilter {
  static constexpr int kBlock = 1 << 20;

 public:
  ~PrintFilter() { Finish(); }

  // Starts the program in a process group of its own with a pipe to its
  // standard input; false with errno's code in *error.
  bool Start(const std::string& path, const std::vector<std::string>& args, int* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = errno;
      return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a cancel stops it with what it
    // started; the signals it starts with as any program's.
    sigset_t none, defaults, term, saved;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The handler sees the process as soon as it exists.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &saved);
    pid_t child = 0;
    const int started = posix_spawn(&child, path.c_str(), &actions, &attr, argv.data(), environ);
    if (started == 0) g_print_filter = child;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (started != 0) {
      close(fds[1]);
      *error = started;
      return false;
    }
    child_ = child;
    pipe_ = fds[1];
    // The lines go out in large blocks, into a pipe that holds one: each
    // write that wakes the print filter costs more than the copy.
    fcntl(pipe_, F_SETPIPE_SZ, kBlock);
    return true;
  }

  bool running() const { return child_ > 0; }

  // Room for the next line of `size` bytes in the block, written out first
  // when it is full; null with errno's code when the print filter did not
  // take the lines before.
  unsigned char* Reserve(std::size_t size, int* error) {
    if (block_.size() < size) block_.resize(std::max<std::size_t>(size, kBlock));
    if (used_ + size > block_.size() && !Flush(error)) return nullptr;
    return block_.data() + used_;
  }
  // The reserved line is whole.
  void Commit(std::size_t size) { used_ += size; }

  // Writes what the block holds; false with errno's code.
  bool Flush(int* error) {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = write(pipe_, block_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = n < 0 ? errno : EPIPE;
        used_ = 0;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    return true;
  }

  // Writes what it can of the rest, closes its input and waits for it: its
  // wait status, or -1 when it was not running or was reaped already.
  int Finish() {
    if (pipe_ >= 0) {
      int ignored = 0;
      Flush(&ignored);
      close(pipe_);
      pipe_ = -1;
    }
    if (child_ <= 0) return -1;
    int status = -1;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    g_print_filter = 0;
    child_ = 0;
    return status;
  }

 private:
  pid_t child_ = 0;
  int pipe_ = -1;
  std::vector<unsigned char> block_;  // whole lines on their way out
  std::size_t used_ = 0;
};

// The raster stream's bytes as its reader takes them, counted. The reader
// ends a stream the same way whether it reached the end or found a header
// it cannot read; only the bytes that follow the last page tell the two
// apart. (A compressed stream's reader reads ahead within its pages: a
// broken tail that it took whole that way goes unseen.)
class RasterSource {
 public:
  explicit RasterSource(int fd) : fd_(fd) {}

  static ssize_t Read(void* self, unsigned char* buffer, size_t bytes) {
    auto* source = static_cast<RasterSource*>(self);
    ssize_t n;
    do {
      n = read(source->fd_, buffer, bytes);
    } while (n < 0 && errno == EINTR);
    if (n > 0)
      source->taken_ += static_cast<std::uint64_t>(n);
    else
      source->ended_ = true;
    return n;
  }

  std::uint64_t taken() const { return taken_; }
  bool ended() const { return ended_; }
  // True when bytes are left that the reader has not taken.
  bool More() {
    unsigned char byte;
    return !ended_ && Read(this, &byte, 1) > 0;
  }

 private:
  int fd_;
  std::uint64_t taken_ = 0;
  bool ended_ = false;
};

// The queue's PPD: the file CUPS names for every filter, or else the one the
// server gives for the queue (a temporary copy, removed once open).
ppd_file_t* OpenPpd(const char* queue) {
  const char* path = std::getenv("PPD");
  if (path != nullptr && *path != '\0') return ppdOpenFile(path);
  const char* fetched = cupsGetPPD(queue);
  if (fetched == nullptr) return nullptr;
  ppd_file_t* ppd = ppdOpenFile(fetched);
  unlink(fetched);
  return ppd;
}

}  // namespace

bool ReadJobOptions(const char* text, JobTexts* texts) {
  if (text == nullptr || *text == '\0') return true;
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(text, 0, &options);
  bool ok = true;
  for (const char* name : {"PageSize", "PageRegion", "media"}) {
    const char* value = cupsGetOption(name, count, options);
    if (value == nullptr) continue;
    const std::string size(value, std::strcspn(value, ","));
    if (size.size() > kMediaSizeMax)
      ok = false;
    else
      texts->media_size = size;
    break;
  }
  ok = ok && CopyOption(options, count, "Ink", &texts->ink) &&
       CopyOption(options, count, "Quality", &texts->quality) &&
       CopyOption(options, count, "CombiInk", &texts->ink_set) &&
       CopyOption(options, count, "InputSlot", &texts->input_slot) &&
       CopyOption(options, count, "media-source", &texts->media_source);
  cupsFreeOptions(count, options);
  return ok;
}

const char* ppd_default_choice(ppd_file_t* ppd, const char* keyword) {
  ppd_option_t* option = ppd != nullptr ? ppdFindOption(ppd, keyword) : nullptr;
  if (option == nullptr || option->defchoice[0] == '\0') return nullptr;
  return option->defchoice;
}

bool FillFromPpd(ppd_file_t* ppd, JobTexts* texts) {
  if (ppd == nullptr || ppd->modelname == nullptr || *ppd->modelname == '\0' ||
      std::strlen(ppd->modelname) > kTextMax)
    return false;
  texts->model = ppd->modelname;
  texts->printer = texts->model;
  for (char& c : texts->printer)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Default {
    const char* keyword;
    std::string* text;
    bool required;
  };
  for (const Default& d :
       {Default{"PageSize", &texts->media_size, true}, Default{"Ink", &texts->ink, true},
        Default{"Quality", &texts->quality, true}, Default{"CombiInk", &texts->ink_set, false}}) {
    if (!d.text->empty()) continue;
    const char* choice = ppd_default_choice(ppd, d.keyword);
    if (choice == nullptr) {
      if (d.required) return false;
      continue;
    }
    *d.text = choice;
  }
  return texts->media_size.size() <= kMediaSizeMax;
}

std::string ChoosePaperSource(ppd_file_t* ppd, JobTexts* texts) {
  ppd_option_t* slots = ppd != nullptr ? ppdFindOption(ppd, "InputSlot") : nullptr;
  if (slots == nullptr) return "";
  ppd_choice_t* slot = ppdFindChoice(slots, texts->input_slot.c_str());
  // A media-source is the name of an InputSlot choice in lower case.
  for (int i = 0; slot == nullptr && !texts->media_source.empty() && i < slots->num_choices; ++i)
    if (strcasecmp(slots->choices[i].choice, texts->media_source.c_str()) == 0)
      slot = &slots->choices[i];
  if (slot == nullptr) slot = ppdFindChoice(slots, slots->defchoice);
  ppd_attr_t* source =
      slot != nullptr ? ppdFindAttr(ppd, "vexaPaperSource", slot->choice) : nullptr;
  if (source == nullptr || source->value == nullptr || *source->value == '\0') return "";

  const std::string& media = texts->media_size;
  const std::size_t underscore = media.find('_');
  const std::string size = media.substr(0, underscore);
  const bool margin =
      underscore != std::string::npos && media.compare(underscore + 1, 2, "EX") == 0;
  for (const bool ex : {margin, !margin}) {
    const std::string choice = size + "_" + (ex ? "EX" : "") + source->value;
    if (ppdPageSize(ppd, choice.c_str()) != nullptr) {
      texts->media_size = choice;
      return "";
    }
  }
  return std::string("The ") + slot->text + " does not take the media size " + media +
         ", which is printed as it is.";
}

bool TextsAreValues(const JobTexts& t) {
  for (const std::string* text : {&t.printer, &t.ink, &t.media_size, &t.quality, &t.ink_set})
    if (!text->empty() && (*text)[0] == '-') return false;
  return true;
}

std::string CheckPage(const cups_page_header2_t& page, const std::string& ink) {
  if (page.cupsBitsPerColor != 8)
    return "the page has " + Number(page.cupsBitsPerColor) + " bits per colour, not 8";
  if (Raw(page.cupsColorOrder) != CUPS_ORDER_CHUNKED) return "the page's colours are not chunky";
  const unsigned channels = ChannelsOf(Raw(page.cupsColorSpace));
  if (channels == 0)
    return "the page's colour space " + Number(Raw(page.cupsColorSpace)) +
           " is neither RGB nor grey";
  const unsigned wanted = ink == "COLOR" ? 3 : 1;
  if (channels != wanted)
    return "the ink " + ink + " needs " + (wanted == 3 ? "an RGB" : "a grey") + " page";
  if (page.cupsBitsPerPixel != 8 * channels)
    return "the page has " + Number(page.cupsBitsPerPixel) + " bits per pixel, not " +
           Number(8 * channels);
  if (page.cupsWidth == 0 || page.cupsHeight == 0) return "the page is empty";
  if (page.cupsWidth > kMaxWidth || page.cupsHeight > kMaxHeight)
    return "the page of " + Number(page.cupsWidth) + " x " + Number(page.cupsHeight) +
           " pixels is too large";
  if (page.cupsBytesPerLine != page.cupsWidth * channels)
    return "the page's " + Number(page.cupsBytesPerLine) + " bytes per line do not hold " +
           Number(page.cupsWidth) + " pixels";
  return "";
}

std::string CheckSameGeometry(const cups_page_header2_t& first, const cups_page_header2_t& page) {
  if (page.cupsWidth == first.cupsWidth && page.cupsHeight == first.cupsHeight &&
      page.cupsBytesPerLine == first.cupsBytesPerLine)
    return "";
  return "a page of " + Number(page.cupsWidth) + " x " + Number(page.cupsHeight) + " pixels (" +
         Number(page.cupsBytesPerLine) + " bytes per line) follows one of " +
         Number(first.cupsWidth) + " x " + Number(first.cupsHeight) + " (" +
         Number(first.cupsBytesPerLine) + ")";
}

std::size_t LineSize(unsigned bytes_per_line) {
  return (static_cast<std::size_t>(bytes_per_line) + 3) / 4 * 4;
}

std::vector<std::string> PrintFilterArgs(const JobTexts& t, unsigned width, unsigned height) {
  std::vector<std::string> args = {"-f",  "raw",     "-p",          t.printer,
                                   "-in", t.ink,     "-ms",         t.media_size,
                                   "-ql", t.quality, Number(width), Number(height)};
  if (!t.ink_set.empty()) args.insert(args.end(), {"-is", t.ink_set});
  return args;
}

int Run(int argc, char** argv, const std::string& print_filter, void (*stop_print_job)()) {
  if (argc < 6 || argc > 7) {
    say("Insufficient options.");
    return kFailure;
  }
  int input = STDIN_FILENO;
  if (argc == 7) {
    input = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      report("open", errno);
      return kFailure;
    }
  }

  JobTexts texts;
  if (!ReadJobOptions(argv[5], &texts)) {
    say(kOptionError);
    return kFailure;
  }
  ppd_file_t* ppd = OpenPpd(argv[0]);
  const bool filled = FillFromPpd(ppd, &texts);
  const std::string unsourced = filled ? ChoosePaperSource(ppd, &texts) : "";
  if (ppd != nullptr) ppdClose(ppd);
  if (!filled) {
    say(kPpdError);
    return kFailure;
  }
  if (!TextsAreValues(texts)) {
    say(kOptionError);
    return kFailure;
  }
  if (!unsourced.empty()) warn(unsourced);

  RasterSource source(input);
  cups_raster_t* raster = cupsRasterOpenIO(RasterSource::Read, &source, CUPS_RASTER_READ);
  if (raster == nullptr) {
    say("Can't open CUPS raster file.");
    return kFailure;
  }

  PrintFilter filter;
  cups_page_header2_t first{}, page{};
  int status = kSuccess;
  int error = 0;
  while (status == kSuccess) {
    const std::uint64_t before = source.taken();
    if (!cupsRasterReadHeader2(raster, &page)) {
      if (source.taken() != before || source.More()) {
        say(std::string("Unsupported CUPS raster page: ") +
            (source.ended() ? "the stream ends within a page header."
                            : "a page header is not valid."));
        status = kFailure;
      }
      break;
    }
    std::string wrong = CheckPage(page, texts.ink);
    if (wrong.empty() && filter.running()) wrong = CheckSameGeometry(first, page);
    if (!wrong.empty()) {
      say("Unsupported CUPS raster page: " + wrong + ".");
      status = kFailure;
      break;
    }
    if (!filter.running()) {
      first = page;
      if (!filter.Start(print_filter, PrintFilterArgs(texts, page.cupsWidth, page.cupsHeight),
                        &error)) {
        report("popen", error);
        status = kFailure;
        break;
      }
    }
    // Each line is read into its place in the block of lines going out;
    // the bytes added to it are zero.
    const std::size_t size = LineSize(page.cupsBytesPerLine);
    for (unsigned y = 0; y < page.cupsHeight; ++y) {
      unsigned char* line = filter.Reserve(size, &error);
      if (line == nullptr) {
        report("fwrite", error);
        status = kLineRefused;
        break;
      }
      if (cupsRasterReadPixels(raster, line, page.cupsBytesPerLine) != page.cupsBytesPerLine) {
        say("cupsRasterReadPixels");
        status = kFailure;
        break;
      }
      std::memset(line + page.cupsBytesPerLine, 0, size - page.cupsBytesPerLine);
      filter.Commit(size);
    }
  }
  cupsRasterClose(raster);
  if (input != STDIN_FILENO) close(input);

  if (!filter.running()) return status;
  if (status == kSuccess && !filter.Flush(&error)) {
    report("fwrite", error);
    status = kLineRefused;
  }
  // The printer is left within a page; what the print filter started may
  // still be sending it more.
  if (status == kLineRefused && stop_print_job != nullptr) stop_print_job();
  const int wait_status = filter.Finish();
  if (status == kSuccess && wait_status != 0) {
    if (WIFSIGNALED(wait_status))
      say("The print filter was stopped by signal " + Number(WTERMSIG(wait_status)) + ".");
    else
      say("The print filter failed with status " + Number(WEXITSTATUS(wait_status)) + ".");
    status = kFailure;
  }
  return status;
}

}  // namespace rastertovexa
