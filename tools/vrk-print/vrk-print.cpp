// vrk-print: a host of the driver library, in place of the outside print
// filter. It loads libvrk5120.so.1, builds the option list from keywords and
// id=value pairs, feeds each image as one page, band by band, and writes
// the printer command stream to a file or to standard output. Every call
// that fails is reported with its result.
//
// Usage: vrk-print [options] [id=value...] image...
//        vrk-print [options] [id=value...] (--pattern | --chart)
//
// Keyword options are checked against the keywords the driver knows before
// the job starts, so that a typing error is told by option and value.
//
// With VRK_PRINT_TIME set to seconds since the epoch, the library sees that
// time (in UTC) instead of the clock, so the same job gives the same bytes.

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/job/driver.h"
#include "tools/vrk-print/chart.h"
#include "tools/vrk-print/option-list.h"
#include "vexa/context_node.h"

// The library reads the clock through time(); this one, exported from the
// program, takes its place when VRK_PRINT_TIME fixes the time.
extern "C" std::time_t time(std::time_t* out) noexcept {
  // The environment is read once, on the first call, and the pointer is kept, so a later change to
  // which variable is set has no effect.
  static const char* fixed = std::getenv("VRK_PRINT_TIME");
  std::time_t now;
  // An empty variable counts as unset and leaves the real clock in use. Text without a leading
  // number makes strtoll give 0, which is the epoch itself.
  if (fixed && *fixed) {
    now = static_cast<std::time_t>(std::strtoll(fixed, nullptr, 10));
  } else {
    // The clock is read through clock_gettime because a call to time() here would come back to
    // this same function and recurse without end.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out) *out = now;
  return now;
}

namespace {

const char* g_program = "vrk-print";

// --- the driver -----------------------------------------------------------------

struct Driver {
  // The pointers are null until Load fills them, so Load must have returned true before any of
  // them is called. Nothing here calls dlclose: the library stays mapped until the process ends.
  void* so = nullptr;
  OpenDriverFn open = nullptr;
  StartJobFn startJob = nullptr;
  StartPageFn startPage = nullptr;
  BandOutputFn bandOutput = nullptr;
  EndPageFn endPage = nullptr;
  EndJobFn endJob = nullptr;
  CloseDriverFn close = nullptr;

  // RTLD_NOW makes unresolved symbols fail here, with a dlerror text, rather than in the middle of
  // a job. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later. The chain
  // of && stops at the first missing entry point, so one name is reported and false is returned.
  bool Load(const char* path) {
    so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!so) {
      std::fprintf(stderr, "%s: %s\n", g_program, dlerror());
      return false;
    }
    return Resolve(open, "OpenDriver") && Resolve(startJob, "StartJob") &&
           Resolve(startPage, "StartPage") && Resolve(bandOutput, "BandOutput") &&
           Resolve(endPage, "EndPage") && Resolve(endJob, "EndJob") &&
           Resolve(close, "CloseDriver");
  }

 private:
  // Fn is deduced from the member passed in, so the cast takes its type from the field. The entry
  // point's name must match that field, since the compiler cannot check what dlsym returns.
  template <class Fn>
  bool Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(so, name));
    if (!fn) std::fprintf(stderr, "%s: the library has no %s\n", g_program, name);
    return fn != nullptr;
  }
};

const char* result_text(int r) {
  switch (r) {
    case kDriverOk:
      return "success";
    case kDriverNoMemory:
      return "out of memory";
    case kDriverBadOption:
      return "bad or unsupported option";
    case kDriverOutOfOrder:
      return "call out of order";
    default:
      return "other failure";
  }
}

// Reports failed calls; a run of bands with the same result is told once.
class Report {
 public:
  // True for success.
  bool Call(const char* call, int result) {
    // Any held-back band summary is printed first, so messages come out in the order of the driver
    // calls.
    FlushBands();
    if (result == kDriverOk) return true;
    std::fprintf(stderr, "%s: %s: %d (%s)\n", g_program, call, result, result_text(result));
    // The flag is not cleared again; one failed call anywhere makes main exit with 1, even when
    // later calls succeed.
    failed_ = true;
    return false;
  }
  // The first failed band is printed at once and later ones are only counted. With 64-row bands
  // failing alike, rows 0-63 are printed, then 64-127 and 128-191 raise run_ to 3, and the flush
  // prints rows 64-191 as the same for 2 more bands.
  void Band(int first, int last, int result) {
    if (result == kDriverOk) return FlushBands();
    failed_ = true;
    // A band joins the run when it has the same result and starts right after the last row of the
    // run. A different result, or a new page starting again at row 0, begins a new message.
    if (run_ > 0 && result == runResult_ && first == runLast_ + 1) {
      runLast_ = last;
      ++run_;
      return;
    }
    FlushBands();
    std::fprintf(stderr, "%s: BandOutput rows %d-%d: %d (%s)\n", g_program, first, last, result,
                 result_text(result));
    run_ = 1;
    runResult_ = result;
    // The summary covers the bands after the one just printed, so its first row is the row after
    // this band.
    runFirst_ = last + 1;
    runLast_ = last;
  }
  void FlushBands() {
    // A run of 1 has already been printed in full by Band, so there is nothing to add.
    if (run_ > 1)
      std::fprintf(stderr, "%s: BandOutput rows %d-%d: the same for %d more bands\n", g_program,
                   runFirst_, runLast_, run_ - 1);
    run_ = 0;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
  int run_ = 0, runResult_ = 0, runFirst_ = 0, runLast_ = 0;
};

// --- options ---------------------------------------------------------------------

struct Paper {
  const char* keyword;
  // Sheet size in millimetres; fill_paper turns it into pixels at the input resolution.
  double width_mm, length_mm;
};

const Paper kPapers[] = {
    {"A6", 105, 148},       {"A5", 148, 210},
    {"A4", 210, 297},       {"B5", 182, 257},
    {"LGL", 215.9, 355.6},  {"LT", 215.9, 279.4},
    {"L", 89, 127},         {"2L", 127, 178},
    {"HLT", 139.7, 215.9},  {"INDEX5", 127, 203.2},
    {"INDEX8", 203.2, 254}, {"ENV10", 104.8, 241.3},
    {"ENVDL", 110, 220},    {"ENVC6", 114, 162},
    {"ENV5X8", 127, 203.2}, {"4X6FULL", 101.6, 152.4},
    {"4X7", 101.6, 177.8},
};

// The long options that name an option id.
struct Named {
  // The flag is compared whole with the argument, dashes included. option_name also searches this
  // table backwards, from id to flag, for error messages.
  const char* flag;
  int id;
};

const Named kNamed[] = {
    {"--paper", kCapPaperSize},
    {"--source", kCapPaperSource},
    {"--bottom-margin", kCapBottomMargin},
    {"--media", kCapMediaType},
    {"--resolution", kCapInputResolution},
    {"--quality", kCapQuality},
    {"--halftone", kCapHalftone},
    {"--weave", kCapMicroWeave},
    {"--high-speed", kCapHighSpeed},
    {"--ink", kCapInk},
    {"--left", kCapLeftMargin},
    {"--top", kCapTopMargin},
    {"--color-mode", kCapColorMode},
    {"--brightness", kCapBrightness},
    {"--contrast", kCapContrast},
    {"--saturation", kCapSaturation},
    {"--cyan", kCapCyan},
    {"--magenta", kCapMagenta},
    {"--yellow", kCapYellow},
    {"--ink-set", kCapInkSet},
    {"--paper-width", kCapPaperWidth},
    {"--paper-length", kCapPaperLength},
    {"--printable-width", kCapPrintableWidth},
    {"--printable-length", kCapPrintableLength},
};

// The keywords the driver knows, by option id.
struct Keywords {
  int id;
  // The words must match exactly, including case; parse prints them in this order when a value is
  // unknown.
  std::vector<const char*> words;
};

const std::vector<Keywords>& keyword_options() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<Keywords> k = [] {
    std::vector<Keywords> list = {
        {kCapInk, {"COLOR", "MONO"}},
        {kCapInkSet, {"DEFAULT", "CMYK", "CMYKcm", "CMYKcmDY", "CMYKcmLk", "CMYcmMkLk", "CMYcmMk"}},
        {kCapInputResolution, {"120", "360", "720"}},
        {kCapMediaType,
         {"BASIC", "QVDULL", "QVSATN", "QVIMAGE", "BASIC_BKSAVE", "QVLUXE", "MAILER", "MISC_SHT",
          "QVSHINE"}},
        {kCapColorMode, {"PHOTO", "GRAPH", "AUTO", "NONE"}},
        {kCapHalftone, {"ED"}},
        {kCapHighSpeed, {"OFF", "ON"}},
        {kCapPaperSource, {"AUTO", "T4AUTO"}},
        {kCapQuality,
         {"DRAFT", "STD360", "FINE720", "SFINE720", "PHOTO1440", "SPHOTO1440", "SPHOTO2880",
          "SPHOTO5760"}},
        {kCapMicroWeave, {"OFF", "ON", "SUPER", "NONE"}},
        {kCapBottomMargin, {"OFF", "ON"}},
        {kCapPaperSize, {}},
    };
    // The paper keywords go into the last entry through list.back(), so kCapPaperSize must stay at
    // the end of the list above. Taking them from kPapers means a new paper size is added in one
    // place and is accepted by the check at once.
    for (const Paper& p : kPapers)
      list.back().words.push_back(p.keyword);
    return list;
  }();
  return k;
}

// The options given as whole numbers.
const int kNumberOptions[] = {kCapLeftMargin,  kCapTopMargin,      kCapBrightness,
                              kCapContrast,    kCapSaturation,     kCapCyan,
                              kCapMagenta,     kCapYellow,         kCapPaperWidth,
                              kCapPaperLength, kCapPrintableWidth, kCapPrintableLength};

// How the user names an option: its flag, with the id.
std::string option_name(int id) {
  for (const Named& n : kNamed)
    if (n.id == id) return std::string(n.flag) + " (option " + std::to_string(id) + ")";
  return "option " + std::to_string(id);
}

using vrkprint::OptionList;

// Fills the paper options that were not given from the paper keyword, at
// the input resolution, with a 3 mm border on every side.
void fill_paper(OptionList* o) {
  // Text that is not a number gives 0, and the loop then fills nothing. An unknown paper keyword
  // also fills nothing; the keyword check in parse, which runs afterwards, reports either one.
  const int r = std::atoi(o->Get(kCapInputResolution).c_str());
  const std::string size = o->Get(kCapPaperSize);
  for (const Paper& p : kPapers) {
    if (size != p.keyword || r <= 0) continue;
    // A4 at 360 dpi gives 210 * 360 / 25.4 = 2976 pixels of width and 297 * 360 / 25.4 = 4209 of
    // length, rounded to the nearest pixel.
    const long width = std::lround(p.width_mm * r / 25.4);
    const long length = std::lround(p.length_mm * r / 25.4);
    // The border is 42 pixels at 360 dpi and scales with the resolution: 14 at 120, 84 at 720. A4
    // at 360 dpi thus has a printable area of 2976 - 84 = 2892 by 4209 - 84 = 4125.
    const long border = 42L * r / 360;
    const std::pair<int, long> sizes[] = {{kCapPaperWidth, width},
                                          {kCapPaperLength, length},
                                          {kCapPrintableWidth, width - 2 * border},
                                          {kCapPrintableLength, length - 2 * border}};
    for (auto [id, v] : sizes)
      if (!o->Has(id)) o->Set(id, std::to_string(v));
  }
}

// --- images ----------------------------------------------------------------------

// A page image: rows of 1 (grey) or 3 (R,G,B) bytes a pixel.
struct Image {
  int width = 0, height = 0, channels = 0;
  // Rows are packed from the top without padding, width * channels bytes each; PageSource::Rows
  // relies on this to find a row.
  std::vector<std::uint8_t> pixels;
};

// Returns false so that a reader can report and give up in one return statement.
bool fail(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", g_program, path.c_str(), why.c_str());
  return false;
}

bool read_png(const std::string& path, int channels, Image* out) {
  png_image image{};
  // libpng checks the version field, so it must be set before the read begins; the rest of the
  // structure must start as zero.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return fail(path, image.message);
  // The format must be chosen before the size is taken, because PNG_IMAGE_SIZE depends on it.
  // libpng then converts whatever the file holds to RGB or grey bytes.
  image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  const std::size_t size = PNG_IMAGE_SIZE(image);
  out->pixels.resize(size);
  // Transparent parts print as paper.
  const png_color white = {255, 255, 255};
  // A row stride of 0 asks libpng for packed rows, the layout Image needs.
  if (!png_image_finish_read(&image, &white, out->pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail(path, why);
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->channels = channels;
  return true;
}

// The next header number of a PNM file, after blanks and comments.
bool pnm_number(std::FILE* f, long* value) {
  int c = std::fgetc(f);
  for (;;) {
    while (c != EOF && std::isspace(c))
      c = std::fgetc(f);
    if (c != '#') break;
    while (c != EOF && c != '\n')
      c = std::fgetc(f);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  long v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + (c - '0');
    // The limit of 16777216 is checked after each digit, so v cannot overflow however long the
    // digit string is.
    if (v > 1L << 24) return false;
    c = std::fgetc(f);
  }
  *value = v;
  // For the last header number this leaves the file exactly at the first byte of image data, so no
  // further byte may be skipped before the pixels are read.
  return true;  // the one blank after the number has been read
}

bool read_pnm(const std::string& path, int channels, Image* out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return fail(path, std::strerror(errno));
  char magic[2];
  if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' ||
      (magic[1] != '5' && magic[1] != '6'))
    return fail(path, "not a binary PGM or PPM file");
  const int in = magic[1] == '6' ? 3 : 1;
  long w = 0, h = 0, maxval = 0;
  if (!pnm_number(f.get(), &w) || !pnm_number(f.get(), &h) || !pnm_number(f.get(), &maxval) ||
      w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535)
    return fail(path, "bad PNM header");
  // Samples take two bytes, high byte first, as soon as maxval is above 255.
  const int sample = maxval > 255 ? 2 : 1;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(w) * h * in * sample);
  // The output image is filled in only after all the data has been read, so a short file leaves it
  // untouched.
  if (std::fread(raw.data(), 1, raw.size(), f.get()) != raw.size())
    return fail(path, "the image data ends early");

  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->channels = channels;
  out->pixels.resize(static_cast<std::size_t>(w) * h * channels);
  // Gives sample i scaled to 0-255, rounded down. With a maxval of 1023, a sample of 512 becomes
  // 512 * 255 / 1023 = 127.
  const auto value = [&](std::size_t i) -> long {
    const long v = sample == 2 ? (raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    return v * 255 / maxval;
  };
  for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p) {
    long rgb[3];
    // A grey input gives the same sample for all three colours, so the code below handles both
    // file kinds alike.
    for (int c = 0; c < 3; ++c)
      rgb[c] = value(p * in + (in == 3 ? c : 0));
    if (channels == 3) {
      for (int c = 0; c < 3; ++c)
        out->pixels[p * 3 + c] = static_cast<std::uint8_t>(rgb[c]);
    } else {
      // The weights add up to 1000, so white stays 255 and a grey input keeps its value. Pure
      // green becomes 587 * 255 / 1000 = 149.
      out->pixels[p] =
          static_cast<std::uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000);
    }
  }
  return true;
}

bool read_image(const std::string& path, int channels, Image* out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  // A file that cannot be opened is reported here, before either reader is tried.
  if (!f) return fail(path, std::strerror(errno));
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f.get());
  // The file is closed after the look at its head; both readers open it again by path and start
  // from the first byte.
  f.reset();
  // png_sig_cmp returns 0 on a match. A file shorter than 8 bytes goes to the PNM reader, which
  // names the problem.
  if (n == 8 && !png_sig_cmp(head, 0, 8)) return read_png(path, channels, out);
  return read_pnm(path, channels, out);
}

// A test page of the printable area: colour ramps across, grey down.
Image pattern(int width, int height, int channels) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * channels];
      // Dividing by width - 1 makes the ramp end at exactly 255 in the last column; a width of 1
      // divides by 1 instead of 0. At a width of 511, column 255 gives 255 * 255 / 510 = 127.
      const int across = x * 255 / (width > 1 ? width - 1 : 1);
      const int down = y * 255 / (height > 1 ? height - 1 : 1);
      if (channels == 3) {
        p[0] = static_cast<std::uint8_t>(across);
        p[1] = static_cast<std::uint8_t>(down);
        p[2] = static_cast<std::uint8_t>(255 - across);
      } else {
        p[0] = static_cast<std::uint8_t>((across + down) / 2);
      }
    }
  return img;
}

// --- the run -----------------------------------------------------------------------

void usage(std::FILE* to) {
  // Help goes to stdout and usage errors to stderr, because stdout carries the command stream when
  // no output file is named.
  std::fprintf(to,
               "usage: %s [options] [id=value...] (image... | --pattern | --chart)\n"
               "  -o, --output FILE     command stream (default: standard output)\n"
               "  -l, --library PATH    driver library (default: %s)\n"
               "  --band ROWS           rows a band (default 64)\n"
               "  --pattern             print a test page of the printable area\n"
               "  --chart               print the built-in test chart on the printable area\n"
               "  --paper --source --bottom-margin --media --resolution --quality\n"
               "  --halftone --weave --high-speed --ink --ink-set --color-mode KEYWORD\n"
               "  --left --top --brightness --contrast --saturation --cyan --magenta\n"
               "  --yellow --paper-width --paper-length --printable-width\n"
               "  --printable-length NUMBER\n"
               "  id=value              any option by its id, e.g. 4=BASIC\n"
               "Images are PNG, PGM or PPM, one page each.\n",
               g_program, VRK_DEFAULT_LIBRARY);
}

struct Run {
  std::string library = VRK_DEFAULT_LIBRARY;
  std::string output;
  // Rows handed to the driver in one BandOutput call; parse keeps it above 0, without which the
  // loop in print_page would not advance.
  int bandRows = 64;
  bool testPattern = false;
  bool chart = false;
  std::vector<std::string> images;
  OptionList options;
};

// 0: go on, else the exit status.
int parse(int argc, char** argv, Run* run) {
  OptionList& o = run->options;
  // Defaults are set before the arguments are read, so a choice from the command line comes after
  // them. The four paper and printable sizes are left out on purpose: fill_paper supplies those
  // that are still missing.
  o.Set(kCapInk, "COLOR");
  o.Set(kCapInkSet, "DEFAULT");
  o.Set(kCapInputResolution, "360");
  o.Set(kCapQuality, "STD360");
  o.Set(kCapMediaType, "BASIC");
  o.Set(kCapPaperSize, "A4");
  o.Set(kCapPaperSource, "AUTO");
  o.Set(kCapBottomMargin, "OFF");
  o.Set(kCapHighSpeed, "OFF");
  o.Set(kCapMicroWeave, "OFF");
  o.Set(kCapHalftone, "ED");
  o.Set(kCapColorMode, "PHOTO");

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the current one and moves i past it, so the loop does not read it
    // again. The value is taken as it is, even when it starts with a dash.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", g_program, a.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      // A negative result means stop without error; main turns it into exit status 0.
      return -1;
    }
    if (a == "-o" || a == "--output" || a == "-l" || a == "--library" || a == "--band") {
      const char* v = value();
      if (!v) return 2;
      if (a == "--band") {
        // Text that is not a number becomes 0 and is refused by the same test as 0 and negative
        // counts.
        run->bandRows = std::atoi(v);
        if (run->bandRows <= 0) {
          std::fprintf(stderr, "%s: --band needs a positive number of rows\n", g_program);
          return 2;
        }
      } else {
        (a[1] == 'o' || a == "--output" ? run->output : run->library) = v;
      }
      continue;
    }
    if (a == "--pattern" || a == "--chart") {
      (a == "--chart" ? run->chart : run->testPattern) = true;
      continue;
    }
    bool named = false;
    for (const Named& n : kNamed)
      if (a == n.flag) {
        const char* v = value();
        if (!v) return 2;
        o.Set(n.id, v);
        named = true;
      }
    if (named) continue;
    const std::size_t eq = a.find('=');
    // Everything before the equals sign must be digits, and at least one is needed. 4=BASIC sets
    // option 4, while a=b.png falls through and is taken as an image path.
    if (eq != std::string::npos && eq > 0 && a.find_first_not_of("0123456789") == eq) {
      o.Set(std::atoi(a.substr(0, eq).c_str()), a.substr(eq + 1));
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "%s: unknown option %s\n", g_program, a.c_str());
      usage(stderr);
      return 2;
    }
    run->images.push_back(a);
  }
  if (run->images.empty() && !run->testPattern && !run->chart) {
    usage(stderr);
    return 2;
  }
  // This has to wait until all arguments are read, because the sizes depend on the final paper and
  // resolution, in whatever order they were given. It also comes before the checks, so the
  // filled-in sizes pass through them too.
  fill_paper(&o);
  for (const Keywords& k : keyword_options()) {
    if (!o.Has(k.id)) continue;
    const std::string v = o.Get(k.id);
    if (std::any_of(k.words.begin(), k.words.end(), [&](const char* w) { return v == w; }))
      continue;
    std::string known;
    for (const char* w : k.words)
      known += std::string(known.empty() ? "" : ", ") + w;
    std::fprintf(stderr, "%s: %s: unknown value \"%s\" (known: %s)\n", g_program,
                 option_name(k.id).c_str(), v.c_str(), known.c_str());
    return 2;
  }
  for (int id : kNumberOptions) {
    if (!o.Has(id)) continue;
    const std::string v = o.Get(id);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value must be
    // removed first.
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    // The whole text must be used up: 12x stops at the x and is refused. Empty text needs its own
    // test, since strtol then leaves end at the terminating zero, just as after a good number.
    if (v.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
      std::fprintf(stderr, "%s: %s: \"%s\" is not a whole number\n", g_program,
                   option_name(id).c_str(), v.c_str());
      return 2;
    }
  }
  return 0;
}

// Tells which choices found no print mode when the driver refuses them.
void explain_no_mode(const OptionList& o) {
  std::fprintf(stderr,
               "%s: no print mode for quality %s on media %s at %s dpi input "
               "(ink %s, micro weave %s, high speed %s)\n",
               g_program, o.Get(kCapQuality).c_str(), o.Get(kCapMediaType).c_str(),
               o.Get(kCapInputResolution).c_str(), o.Get(kCapInk).c_str(),
               o.Get(kCapMicroWeave).c_str(), o.Get(kCapHighSpeed).c_str());
}

// A page: an image read whole, or the chart made row by row.
struct PageSource {
  Image image;
  // When set, the page comes from the chart and image stays empty; when null, the image is used.
  // The unique_ptr makes a page movable but not copyable, hence the std::move calls in main.
  std::unique_ptr<chart::Chart> chart;
  // Must equal image.channels for an image page, since the row size is worked out from this field.
  int channels = 3;

  int width() const { return chart ? chart->width() : image.width; }
  int height() const { return chart ? chart->height() : image.height; }
  // The caller keeps y + lines within height() and gives room for lines packed rows in out;
  // nothing is checked here.
  void Rows(int y, int lines, std::uint8_t* out) const {
    const std::size_t rowBytes = static_cast<std::size_t>(width()) * channels;
    for (int i = 0; i < lines; ++i) {
      if (chart) {
        chart->Row(y + i, out + rowBytes * i, channels);
      } else {
        std::memcpy(out + rowBytes * i, &image.pixels[rowBytes * (y + i)], rowBytes);
      }
    }
  }
};

// Feeds one page, band by band.
void print_page(const Driver& drv, void* handle, OptionList& o, const PageSource& page,
                int bandRows, Report* report) {
  // When StartPage fails, neither bands nor EndPage are sent for this page, and main goes on to
  // the next one.
  if (!report->Call("StartPage", drv.startPage(handle, o.Nodes()))) return;
  const std::size_t rowBytes = static_cast<std::size_t>(page.width()) * page.channels;
  std::vector<std::uint8_t> band;
  // Image mode AUTO chooses a colour context per pixel from a second plane
  // of attribute bytes; every pixel is given 0.
  const bool attributes = page.channels == 3 && o.Get(kCapColorMode) == "AUTO";
  // Sized for a full band once, which also covers a shorter last band.
  std::vector<std::uint8_t> attr(attributes ? static_cast<std::size_t>(page.width()) * bandRows
                                            : 0);
  for (int y = 0; y < page.height(); y += bandRows) {
    // The last band may be shorter: 200 rows in bands of 64 give three full bands and one of 8
    // rows.
    const int lines = std::min(bandRows, page.height() - y);
    // The driver converts the rows in place, so each band gets its own copy.
    band.resize(rowBytes * lines);
    page.Rows(y, lines, band.data());
    job::BandBuffer plane{static_cast<std::int32_t>(rowBytes), band.data()};
    job::BandBuffer attrPlane{page.width(), attr.data()};
    // A failed band does not stop the page: the remaining bands and EndPage are still sent, and
    // Report gathers the repeated failures.
    report->Band(
        y, y + lines - 1,
        drv.bandOutput(handle, page.width(), lines, &plane, attributes ? &attrPlane : nullptr));
  }
  report->Call("EndPage", drv.endPage(handle, 0));
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  const int status = parse(argc, argv, &run);
  // Bad options end the program here with status 2, before the library is loaded or any file is
  // opened.
  if (status) return status < 0 ? 0 : status;

  Driver drv;
  if (!drv.Load(run.library.c_str())) return 1;

  // MONO ink gives one grey byte a pixel, every other ink choice three. All pages share this
  // number of channels.
  const int channels = run.options.Get(kCapInk) == "MONO" ? 1 : 3;
  std::vector<PageSource> pages;
  for (const std::string& path : run.images) {
    PageSource page;
    page.channels = channels;
    if (!read_image(path, channels, &page.image)) return 1;
    pages.push_back(std::move(page));
  }
  if (run.testPattern || run.chart) {
    const int w = std::atoi(run.options.Get(kCapPrintableWidth).c_str());
    const int h = std::atoi(run.options.Get(kCapPrintableLength).c_str());
    // The product is taken in 64 bits because two large int values could overflow. The limit of
    // 200 million pixels leaves ample room: A4 at 720 dpi has 5785 * 8251, about 48 million.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 200000000LL) {
      std::fprintf(stderr, "%s: no printable area for the test page\n", g_program);
      return 2;
    }
    // With both flags given, the pattern page comes before the chart page, and both follow the
    // images.
    if (run.testPattern) {
      PageSource page;
      page.channels = channels;
      page.image = pattern(w, h, channels);
      pages.push_back(std::move(page));
    }
    if (run.chart) {
      PageSource page;
      page.channels = channels;
      page.chart = std::make_unique<chart::Chart>(w, h);
      pages.push_back(std::move(page));
    }
  }

  std::FILE* out = stdout;
  if (!run.output.empty() && run.output != "-") {
    // The output is opened only after all pages are ready, because opening with wb empties an
    // existing file; an unreadable image therefore leaves the old output alone.
    out = std::fopen(run.output.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "%s: %s: %s\n", g_program, run.output.c_str(), std::strerror(errno));
      return 1;
    }
  }

  Report report;
  void* handle = nullptr;
  // The calls are nested in pairs: CloseDriver follows every successful OpenDriver, even when
  // StartJob failed, while EndJob is called only for a job that started, even when some of its
  // pages failed.
  if (report.Call("OpenDriver", drv.open(&handle))) {
    // The result is kept so that a refused option can be explained in terms of the user's choices
    // before the general failure message.
    const int started = drv.startJob(handle, run.options.Nodes(), out);
    if (started == kDriverBadOption) explain_no_mode(run.options);
    if (report.Call("StartJob", started)) {
      for (const PageSource& page : pages)
        print_page(drv, handle, run.options, page, run.bandRows, &report);
      report.Call("EndJob", drv.endJob(handle));
    }
    report.Call("CloseDriver", drv.close(handle));
  }
  // The stream was handed to the driver, so it may be closed only after CloseDriver. The result of
  // fclose matters because buffered data may be written only now, and a full disk can first show
  // up here.
  if (out != stdout && std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", g_program, run.output.c_str(), std::strerror(errno));
    return 1;
  }
  // Standard output is flushed here for the same reason, so that a failed write changes the exit
  // status.
  if (out == stdout && std::fflush(stdout) != 0) return 1;
  return report.failed() ? 1 : 0;
}
