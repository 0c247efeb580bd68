// rastertovexa: see the header.

#include "programs/cupsfilter/filter.h"

#include "programs/cupsfilter/stream_pages.h"

#include <cups/cups.h>
#include <cups/pwg.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace rastertovexa {

static_assert(sizeof(sig_atomic_t) >= sizeof(pid_t), "a process id fits the handler's variable");
volatile sig_atomic_t g_print_filter = 0;

namespace {

// What became of the bytes written to a pipe or a FIFO.
enum class Taken { kRead, kReaderGone, kTooLong };

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits while the pipe or FIFO `fd` holds bytes that its reader has not
// taken, looking every `step_ms`, for at most `limit_ms` (0: no limit).
// Anything else (a file, a terminal) is taken at once.
Taken AwaitRead(int fd, int step_ms, long long limit_ms) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return Taken::kRead;
  const long long until = NowMs() + limit_ms;
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) return Taken::kRead;
    if (limit_ms > 0 && NowMs() >= until) return Taken::kTooLong;
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, step_ms) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) {
      return Taken::kReaderGone;
    }
  }
}

// Waits until cupsd has read what went to standard error. cupsd says
// "Filter failed" in place of the reason of a filter whose end it comes to
// before the filter's last lines, as a loaded machine may have it; once it
// has read them, they are the reason. A reader that leaves them for long
// is not waited for again.
void WaitUntilRead() {
  static bool reader_lags = false;
  if (!reader_lags) reader_lags = AwaitRead(STDERR_FILENO, 1, 10000) == Taken::kTooLong;
}

// CUPS reads the filter's standard error line by line: an "ERROR: " line
// goes to its log and becomes the job's state message.
void say(const std::string& text) {
  std::fprintf(stderr, "ERROR: %s\n", text.c_str());
  std::fflush(stderr);
  WaitUntilRead();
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

// The job's options, parsed, for as long as they are needed.
class Options {
 public:
  explicit Options(const char* text) {
    if (text != nullptr) count_ = cupsParseOptions(text, 0, &options_);
  }
  ~Options() { cupsFreeOptions(count_, options_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  int count() const { return count_; }
  cups_option_t* get() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// A choice as people and the command line know it: its label and, where
// the label is not the keyword itself, the keyword beside it.
std::string Named(const ppd_choice_t& choice) {
  if (choice.text[0] == '\0' || std::strcmp(choice.text, choice.choice) == 0) return choice.choice;
  return std::string(choice.text) + " (" + choice.choice + ")";
}

// An option as people know it.
std::string NameOf(const ppd_option_t& option) {
  return option.text[0] != '\0' ? option.text : option.keyword;
}

// Every choice of the option; labels hold commas, so ";" parts them.
std::string ChoicesOf(const ppd_option_t& option) {
  std::string list;
  for (int i = 0; i < option.num_choices; ++i)
    list += (i > 0 ? "; " : "") + Named(option.choices[i]);
  return list;
}

std::string KeywordsOf(const ppd_option_t& option) {
  std::string list;
  for (int i = 0; i < option.num_choices; ++i)
    list += (i > 0 ? ", " : "") + std::string(option.choices[i].choice);
  return list;
}

// A text from the job as one line of a message: CUPS parts the filter's
// messages at line feeds.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// The label of a PageSize choice, or its name.
std::string SizeLabel(ppd_file_t* ppd, const std::string& size) {
  ppd_option_t* sizes = ppdFindOption(ppd, "PageSize");
  ppd_choice_t* choice = sizes != nullptr ? ppdFindChoice(sizes, size.c_str()) : nullptr;
  return choice != nullptr && choice->text[0] != '\0' ? choice->text : size;
}

// The paper of a PageSize choice: its label up to the source, as the
// package's PPD writes it ("A4 210 x 297 mm, Sheet Feeder").
std::string PaperOf(ppd_file_t* ppd, const std::string& size) {
  const std::string label = SizeLabel(ppd, size);
  return label.substr(0, label.find(", "));
}

// What is said of a value the option does not offer: the choices by label,
// else by keyword, else where they are listed, in a line CUPS keeps whole.
std::string NotOffered(const ppd_option_t& option, const std::string& value,
                       const std::string& queue) {
  const std::string head = "The " + NameOf(option) + " " + OneLine(value) + " is not offered";
  const std::string lister = "lpoptions -p " + OneLine(queue.empty() ? "<queue>" : queue) + " -l";
  for (const std::string& line : {head + "; the choices are: " + ChoicesOf(option) + ".",
                                  head + "; the choices are: " + KeywordsOf(option) + ".",
                                  head + "; " + lister + " lists the choices."})
    if (line.size() <= kMessageMost) return line;
  return head + ".";
}

// The marked choice's name, or else the PPD's default.
const char* MarkedChoice(ppd_file_t* ppd, const char* keyword) {
  ppd_choice_t* marked = ppdFindMarkedChoice(ppd, keyword);
  return marked != nullptr ? marked->choice : ppd_default_choice(ppd, keyword);
}

// True when "media" names, in CUPS's or the PWG's words, the size of the
// PPD's PageSize choice `size`.
bool SameSize(ppd_file_t* ppd, const std::string& media, const char* size) {
  pwg_media_t* named = pwgMediaForPWG(media.c_str());
  if (named == nullptr) named = pwgMediaForLegacy(media.c_str());
  if (named == nullptr) named = pwgMediaForPPD(media.c_str());
  ppd_size_t* page = size != nullptr ? ppdPageSize(ppd, size) : nullptr;
  if (named == nullptr || page == nullptr) return false;
  // Hundredths of a millimetre to points, within a point.
  const auto near = [](int hundredths, float points) {
    const float named_points = static_cast<float>(hundredths) * 72.0f / 2540.0f;
    return named_points - points < 1.0f && points - named_points < 1.0f;
  };
  return near(named->width, page->width) && near(named->length, page->length);
}

// The option's choice `value`, or null.
ppd_choice_t* ChoiceFor(ppd_file_t* ppd, const char* keyword, const std::string& value) {
  ppd_option_t* option = ppdFindOption(ppd, keyword);
  return option != nullptr && !value.empty() ? ppdFindChoice(option, value.c_str()) : nullptr;
}

bool CodeSets(const ppd_choice_t* choice, const char* key) {
  return choice != nullptr && choice->code != nullptr && std::strstr(choice->code, key) != nullptr;
}

// A colour space as a page's description says it.
std::string SpaceName(unsigned space) {
  switch (ChannelsOf(space)) {
    case 3:
      return "an RGB page";
    case 1:
      return "a grey page";
    default:
      return "a page of colour space " + Number(space);
  }
}

// The print filter's printer stream on its way to CUPS, through this
// process, so that nothing of a print filter that outlives this filter can
// reach the printer, and each page is counted for CUPS ("PAGE: n 1") once
// its bytes have gone out, not when its raster went into the print filter.
class StreamOut {
 public:
  ~StreamOut() { Finish(); }

  // Carries what is written into `from` (its own from here on) to standard
  // output.
  void Start(int from) {
    from_ = from;
    thread_ = std::thread([this] { Run(); });
  }
  // Every line of one more page went into the print filter.
  void PageHanded() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handed_;
    CountLocked(std::min(seen_, handed_));
  }
  // Waits until every writer of the stream has closed it: 0, or the error
  // of the write that failed.
  int Finish() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  // Once the whole stream has been taken: where it could not be followed
  // (not the printer's language, or a command that is not known), every
  // page handed has gone with it.
  void CountUnfollowed() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pages_.lost() || seen_ == 0) CountLocked(handed_);
  }

 private:
  void Run() {
    std::vector<unsigned char> block(1 << 16);
    for (;;) {
      const ssize_t n = read(from_, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!WriteAll(block.data(), static_cast<std::size_t>(n))) break;
      const int ended = pages_.Feed(block.data(), static_cast<std::size_t>(n));
      if (ended > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_ += ended;
        CountLocked(std::min(seen_, handed_));
      }
    }
    // The print filter learns of a failed write as it would have from
    // standard output itself.
    close(from_);
    from_ = -1;
  }
  bool WriteAll(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = write(STDOUT_FILENO, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EPIPE;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void CountLocked(int pages) {
    for (; counted_ < pages; ++counted_)
      std::fprintf(stderr, "PAGE: %d 1\n", counted_ + 1);
    std::fflush(stderr);
  }

  std::thread thread_;
  int from_ = -1;
  int error_ = 0;      // the failed write's, once the thread has ended
  StreamPages pages_;  // the thread's own
  std::mutex mutex_;   // the counts
  int handed_ = 0;     // pages whose lines the print filter took
  int seen_ = 0;       // pages the stream has ended
  int counted_ = 0;    // "PAGE:" lines written
};

// The print filter's standard input, buffered, and its standard output
// carried on.
class PrintFilter {
  static constexpr int kBlock = 1 << 20;

 public:
  ~PrintFilter() {
    Finish();
    if (errors_ >= 0) close(errors_);
  }

  // Starts the program in a process group of its own with pipes to its
  // standard input and from its standard output; false with errno's code
  // in *error.
  bool Start(const std::string& path, const std::vector<std::string>& args, int* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = errno;
      return false;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      *error = errno;
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    errors_ = ErrorFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errors_ >= 0) posix_spawn_file_actions_adddup2(&actions, errors_, STDERR_FILENO);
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
    close(out[1]);
    if (started != 0) {
      close(fds[1]);
      close(out[0]);
      *error = started;
      return false;
    }
    child_ = child;
    pipe_ = fds[1];
    out_.Start(out[0]);
    // The lines go out in large blocks, into a pipe that holds one: each
    // write that wakes the print filter costs more than the copy.
    fcntl(pipe_, F_SETPIPE_SZ, kBlock);
    return true;
  }

  bool running() const { return child_ > 0; }
  StreamOut& out() { return out_; }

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
    // What it started may still write; its stream ends with the last of
    // them.
    out_error_ = out_.Finish();
    return status;
  }
  // The error of the write that failed on standard output, once finished.
  int out_error() const { return out_error_; }

  // What it wrote to its standard error, once it ended; the file goes.
  std::string Errors() {
    std::string text;
    if (errors_ < 0) return text;
    char block[4096];
    ssize_t n;
    while ((n = pread(errors_, block, sizeof block, static_cast<off_t>(text.size()))) > 0 ||
           (n < 0 && errno == EINTR))
      if (n > 0) text.append(block, static_cast<std::size_t>(n));
    close(errors_);
    errors_ = -1;
    // The file is as long as it may grow; the text ends where it stopped.
    text.resize(std::strlen(text.c_str()));
    return text;
  }

 private:
  // The print filter's standard error: a file in memory of a fixed size,
  // so that it never blocks on it and never takes more than that.
  static int ErrorFile() {
    constexpr off_t kMost = 64 * 1024;
    const int fd = memfd_create("print-filter-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, kMost) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  pid_t child_ = 0;
  int pipe_ = -1;
  int errors_ = -1;
  StreamOut out_;
  int out_error_ = 0;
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
    texts->size_by_media = std::strcmp(name, "media") == 0;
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

bool FillFromPpd(ppd_file_t* ppd, const char* options, JobTexts* texts) {
  if (ppd == nullptr || ppd->modelname == nullptr || *ppd->modelname == '\0' ||
      std::strlen(ppd->modelname) > kTextMax)
    return false;
  texts->model = ppd->modelname;
  texts->printer = texts->model;
  for (char& c : texts->printer)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  const Options job(options);
  ppdMarkDefaults(ppd);
  cupsMarkOptions(ppd, job.count(), job.get());
  // A PageRegion the job asks for is marked in the place of the PageSize.
  const char* size = ppdFindMarkedChoice(ppd, "PageRegion") != nullptr
                         ? MarkedChoice(ppd, "PageRegion")
                         : MarkedChoice(ppd, "PageSize");
  if (texts->size_by_media && !texts->media_size.empty() &&
      ChoiceFor(ppd, "PageSize", texts->media_size) == nullptr &&
      SameSize(ppd, texts->media_size, size))
    texts->media_size = size;
  if (texts->input_slot.empty() && texts->media_source.empty()) {
    const char* slot = MarkedChoice(ppd, "InputSlot");
    if (slot != nullptr) texts->input_slot = slot;
  }

  struct Marked {
    const char* choice;
    std::string* text;
    bool required;
  };
  for (const Marked& m :
       {Marked{size, &texts->media_size, true}, Marked{MarkedChoice(ppd, "Ink"), &texts->ink, true},
        Marked{MarkedChoice(ppd, "Quality"), &texts->quality, true},
        Marked{MarkedChoice(ppd, "CombiInk"), &texts->ink_set, false}}) {
    if (!m.text->empty()) continue;
    if (m.choice == nullptr) {
      if (m.required) return false;
      continue;
    }
    *m.text = m.choice;
  }
  return texts->media_size.size() <= kMediaSizeMax;
}

std::vector<std::string> CheckChoices(ppd_file_t* ppd, const JobTexts& texts) {
  std::vector<std::string> wrong;
  struct Checked {
    const char* keyword;
    const std::string* text;
  };
  for (const Checked& c :
       {Checked{"PageSize", &texts.media_size}, Checked{"Ink", &texts.ink},
        Checked{"Quality", &texts.quality}, Checked{"CombiInk", &texts.ink_set}}) {
    ppd_option_t* option = ppd != nullptr ? ppdFindOption(ppd, c.keyword) : nullptr;
    if (option == nullptr || c.text->empty() || ppdFindChoice(option, c.text->c_str()) != nullptr)
      continue;
    wrong.push_back(NotOffered(*option, *c.text, texts.queue));
  }
  return wrong;
}

std::vector<std::string> ChoosePaperSource(ppd_file_t* ppd, JobTexts* texts) {
  std::vector<std::string> warnings;
  ppd_option_t* slots = ppd != nullptr ? ppdFindOption(ppd, "InputSlot") : nullptr;
  if (slots == nullptr) return warnings;
  const auto unknown = [&](const std::string& name) {
    warnings.push_back(NotOffered(*slots, name, texts->queue));
  };
  ppd_choice_t* slot = nullptr;
  // The media-source first: cupsd adds an InputSlot of its own beside it,
  // the photo tray's for paper up to 5x7, where no media-col names a
  // source. A media-source is the name of an InputSlot choice in lower
  // case.
  if (!texts->media_source.empty()) {
    for (int i = 0; slot == nullptr && i < slots->num_choices; ++i)
      if (strcasecmp(slots->choices[i].choice, texts->media_source.c_str()) == 0)
        slot = &slots->choices[i];
    if (slot == nullptr) unknown(texts->media_source);
  }
  if (slot == nullptr && !texts->input_slot.empty()) {
    slot = ppdFindChoice(slots, texts->input_slot.c_str());
    if (slot == nullptr) unknown(texts->input_slot);
  }
  if (slot == nullptr) slot = ppdFindChoice(slots, slots->defchoice);
  ppd_attr_t* source =
      slot != nullptr ? ppdFindAttr(ppd, "vexaPaperSource", slot->choice) : nullptr;
  if (source == nullptr || source->value == nullptr || *source->value == '\0') return warnings;

  const std::string& media = texts->media_size;
  const std::size_t underscore = media.find('_');
  const std::string size = media.substr(0, underscore);
  const bool margin =
      underscore != std::string::npos && media.compare(underscore + 1, 2, "EX") == 0;
  for (const bool ex : {margin, !margin}) {
    const std::string choice = size + "_" + (ex ? "EX" : "") + source->value;
    if (ppdPageSize(ppd, choice.c_str()) != nullptr) {
      texts->media_size = choice;
      return warnings;
    }
  }
  warnings.push_back(std::string("The ") + slot->text + " does not take " + PaperOf(ppd, media) +
                     " paper: it is printed as " + SizeLabel(ppd, media) + ".");
  return warnings;
}

PageSettings SettingsOf(ppd_file_t* ppd, const JobTexts& texts) {
  PageSettings settings;
  if (ppd == nullptr) return settings;
  for (const auto& [keyword, text] :
       {std::pair<const char*, const std::string*>{"PageSize", &texts.media_size},
        {"Ink", &texts.ink},
        {"Quality", &texts.quality},
        {"CombiInk", &texts.ink_set}})
    if (ChoiceFor(ppd, keyword, *text) != nullptr) ppdMarkOption(ppd, keyword, text->c_str());
  cups_page_header2_t made{};
  if (cupsRasterInterpretPPD(&made, ppd, 0, nullptr, nullptr) != 0) return settings;
  const ppd_choice_t* ink = ChoiceFor(ppd, "Ink", texts.ink);
  if (CodeSets(ink, "cupsColorSpace")) {
    settings.ink = Named(*ink);
    settings.color_space = static_cast<int>(Raw(made.cupsColorSpace));
  }
  const ppd_choice_t* quality = ChoiceFor(ppd, "Quality", texts.quality);
  if (CodeSets(quality, "HWResolution")) {
    settings.quality = Named(*quality);
    settings.resolution[0] = made.HWResolution[0];
    settings.resolution[1] = made.HWResolution[1];
  }
  return settings;
}

namespace {

// The option's marked choice when a constraint on `choice` holds for it: the
// choice itself, or with none named any choice but those that mean "not".
const ppd_choice_t* ConstrainedChoice(ppd_file_t* ppd, const char* keyword, const char* choice) {
  const ppd_choice_t* marked = ppdFindMarkedChoice(ppd, keyword);
  if (marked == nullptr || marked->option == nullptr) return nullptr;
  if (choice[0] != '\0') return std::strcmp(marked->choice, choice) == 0 ? marked : nullptr;
  for (const char* off : {"None", "False", "Off"})
    if (strcasecmp(marked->choice, off) == 0) return nullptr;
  return marked;
}

}  // namespace

std::string CheckConflicts(ppd_file_t* ppd) {
  if (ppd == nullptr || ppdConflicts(ppd) == 0) return "";
  for (int i = 0; i < ppd->num_consts; ++i) {
    const ppd_const_t& rule = ppd->consts[i];
    const ppd_choice_t* first = ConstrainedChoice(ppd, rule.option1, rule.choice1);
    const ppd_choice_t* second = ConstrainedChoice(ppd, rule.option2, rule.choice2);
    if (first == nullptr || second == nullptr) continue;
    return "The " + NameOf(*first->option) + " " + OneLine(Named(*first)) + " and the " +
           NameOf(*second->option) + " " + OneLine(Named(*second)) + " cannot be used together.";
  }
  // Constraints of a kind the list above does not hold.
  return "The PPD forbids the chosen options together.";
}

std::string CheckSettings(const cups_page_header2_t& page, const PageSettings& settings) {
  const unsigned space = Raw(page.cupsColorSpace);
  if (settings.color_space >= 0 &&
      ChannelsOf(space) != ChannelsOf(static_cast<unsigned>(settings.color_space)))
    return "the page is " + SpaceName(space) + ", but the ink " + settings.ink + " takes " +
           SpaceName(static_cast<unsigned>(settings.color_space));
  if (settings.resolution[0] != 0 && (page.HWResolution[0] != settings.resolution[0] ||
                                      page.HWResolution[1] != settings.resolution[1]))
    return "the page is of " + Number(page.HWResolution[0]) + " x " + Number(page.HWResolution[1]) +
           " dpi, but the print quality " + settings.quality + " takes " +
           Number(settings.resolution[0]) + " x " + Number(settings.resolution[1]) + " dpi";
  return "";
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

namespace {

// The rest of a pipe or socket the job comes in, read and dropped: the
// program that writes it would otherwise fail on the broken pipe, and its
// error would follow ours in the job's messages as if it were the cause.
void DrainInput(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  static char block[1 << 16];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR)) {
  }
}

int RunJob(int argc, char** argv, const std::string& print_filter, void (*stop_print_job)()) {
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
  texts.queue = argv[0];
  if (!ReadJobOptions(argv[5], &texts)) {
    say(kOptionError);
    return kFailure;
  }
  ppd_file_t* ppd = OpenPpd(argv[0]);
  PageSettings settings;
  const int settled = [&] {
    if (!FillFromPpd(ppd, argv[5], &texts)) {
      say(kPpdError);
      return kFailure;
    }
    if (!TextsAreValues(texts)) {
      say(kOptionError);
      return kFailure;
    }
    // The print filter's own refusal would only break the pipe.
    const std::vector<std::string> wrong = CheckChoices(ppd, texts);
    for (const std::string& w : wrong)
      say(w);
    if (!wrong.empty()) return kFailure;
    for (const std::string& w : ChoosePaperSource(ppd, &texts))
      warn(w);
    settings = SettingsOf(ppd, texts);
    const std::string conflict = CheckConflicts(ppd);
    if (!conflict.empty()) {
      say(conflict);
      return kFailure;
    }
    return kSuccess;
  }();
  if (ppd != nullptr) ppdClose(ppd);
  if (settled != kSuccess) return settled;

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
  // Why the print filter stopped taking lines, said after its own reason.
  int refused = 0;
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
    std::string unfit = CheckSettings(page, settings);
    if (unfit.empty()) unfit = CheckPage(page, texts.ink);
    if (unfit.empty() && filter.running()) unfit = CheckSameGeometry(first, page);
    if (!unfit.empty()) {
      say("Unsupported CUPS raster page: " + unfit + ".");
      status = kFailure;
      break;
    }
    if (!filter.running()) {
      first = page;
      if (!filter.Start(print_filter, PrintFilterArgs(texts, page.cupsWidth, page.cupsHeight),
                        &error)) {
        say("popen: cannot start " + print_filter + ": " + std::strerror(error));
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
        refused = error;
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
    if (status != kSuccess) break;
    // The page counts once its bytes have gone out of the print filter,
    // which has all its lines now; CUPS made the job's copies before this
    // filter, so each page goes once.
    if (!filter.Flush(&error)) {
      refused = error;
      status = kLineRefused;
      break;
    }
    filter.out().PageHanded();
  }
  cupsRasterClose(raster);
  if (input != STDIN_FILENO) close(input);

  if (!filter.running()) {
    if (status == kSuccess) {
      say("No pages were found.");
      status = kFailure;
    }
    return status;
  }
  // The printer is left within a page; what the print filter started may
  // still be sending it more.
  if (status == kLineRefused && stop_print_job != nullptr) stop_print_job();
  const int wait_status = filter.Finish();
  // Its own reason is the job's when it failed or stopped taking lines; the
  // lines it wrote after a broken raster are only what followed from that.
  const bool failed = status == kSuccess && wait_status != 0;
  const bool its_failure = status == kLineRefused || failed;
  // Its reason first, then how it ended: CUPS keeps a job's first error line
  // as its state message.
  const std::string errors = filter.Errors();
  for (std::size_t at = 0; at < errors.size();) {
    std::size_t end = errors.find('\n', at);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (its_failure) {
      say(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
  }
  if (failed) {
    if (WIFSIGNALED(wait_status))
      say("The print filter was stopped by signal " + Number(WTERMSIG(wait_status)) + ".");
    else
      say("The print filter failed with status " + Number(WEXITSTATUS(wait_status)) + ".");
    status = kFailure;
  }
  if (status == kLineRefused) report("fwrite", refused);
  if (status == kSuccess && filter.out_error() != 0) {
    say(std::string("The printer stream did not go out whole: ") +
        std::strerror(filter.out_error()) + ".");
    status = kFailure;
  }
  // The job is done once the daemon has its bytes, not while they wait in
  // its FIFO for a printer that is off (CUPS takes a job for printed once
  // its filters end); a daemon that stops meanwhile leaves the job to be
  // restarted, not done.
  if (status == kSuccess && AwaitRead(STDOUT_FILENO, 100, 0) == Taken::kReaderGone) {
    say("The daemon zutd stopped before it had the whole job; restart the job once it runs "
        "again.");
    status = kFailure;
  }
  if (status == kSuccess) filter.out().CountUnfollowed();
  return status;
}

}  // namespace

int Run(int argc, char** argv, const std::string& print_filter, void (*stop_print_job)()) {
  const int status = RunJob(argc, argv, print_filter, stop_print_job);
  if (status != kSuccess && argc != 7) DrainInput(STDIN_FILENO);
  return status;
}

}  // namespace rastertovexa
