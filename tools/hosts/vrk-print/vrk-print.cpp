// vrk-print: a host of the driver library, in place of the outside print
// filter. It drives the driver built into it, or with --library a driver
// library loaded from its file, builds the option list from keywords and
// id=value pairs, feeds each image as one page, band by band, and writes
// the printer command stream to a file or to standard output. Every call
// that fails is reported with its result.
//
// Usage: vrk-print [options] [id=value...] image...
//        vrk-print [options] [id=value...] (--pattern | --chart)
//
// Keyword options are checked against the keywords the driver knows before
// the job starts, so that a typing error is told by option and value.
// Images are read row by row as their bands go to the driver, so a page
// costs one band of memory besides the driver's own.
//
// With VRK_PRINT_TIME set to seconds since the epoch, the built-in driver
// sees that time (in UTC) instead of the clock, so the same job gives the
// same bytes.

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "tools/hosts/driver-library/driver-library.h"
#include "tools/hosts/vrk-print/chart.h"
#include "tools/hosts/vrk-print/option-list.h"
#include "vexa/context_node.h"

namespace {

const char* g_program = "vrk-print";

// --- the driver -----------------------------------------------------------------

using driverlib::DriverLibrary;

// The driver linked into this program.
void use_built_in(DriverLibrary* d) {
  d->open = OpenDriver;
  d->start_job = StartJob;
  d->start_page = StartPage;
  d->band_output = BandOutput;
  d->end_page = EndPage;
  d->end_job = EndJob;
  d->close = CloseDriver;
}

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
    FlushBands();
    if (result == kDriverOk) return true;
    std::fprintf(stderr, "%s: %s: %d (%s)\n", g_program, call, result, result_text(result));
    failed_ = true;
    return false;
  }
  void Band(int first, int last, int result) {
    if (result == kDriverOk) return FlushBands();
    failed_ = true;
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
    runFirst_ = last + 1;
    runLast_ = last;
  }
  void FlushBands() {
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
  std::vector<const char*> words;
};

const std::vector<Keywords>& keyword_options() {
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
  const int r = std::atoi(o->Get(kCapInputResolution).c_str());
  const std::string size = o->Get(kCapPaperSize);
  for (const Paper& p : kPapers) {
    if (size != p.keyword || r <= 0) continue;
    const long width = std::lround(p.width_mm * r / 25.4);
    const long length = std::lround(p.length_mm * r / 25.4);
    const long border = 42L * r / 360;
    const std::pair<int, long> sizes[] = {{kCapPaperWidth, width},
                                          {kCapPaperLength, length},
                                          {kCapPrintableWidth, width - 2 * border},
                                          {kCapPrintableLength, length - 2 * border}};
    for (auto [id, v] : sizes)
      if (!o->Has(id)) o->Set(id, std::to_string(v));
  }
}

// --- pages ---------------------------------------------------------------------

bool fail(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", g_program, path.c_str(), why.c_str());
  return false;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A page's rows from the top down: 1 (grey) or 3 (R,G,B) bytes a pixel.
class PageSource {
 public:
  virtual ~PageSource() = default;
  int width() const { return width_; }
  int height() const { return height_; }
  // The next `lines` rows; false, with the reason told, when they cannot be
  // had.
  virtual bool Next(int lines, std::uint8_t* out) = 0;

 protected:
  explicit PageSource(int channels) : channels_(channels) {}
  int width_ = 0, height_ = 0, channels_;
};

// One pixel of `in` values (grey, grey and alpha, R,G,B or R,G,B and alpha)
// as `out` bytes. Alpha lays the pixel on white paper; grey from colour
// weighs R, G and B by 299, 587 and 114.
void put_pixel(long v[4], int in, int out, std::uint8_t* to) {
  if (in == 2 || in == 4) {
    const long a = v[in - 1];
    for (int c = 0; c < in - 1; ++c)
      v[c] = (v[c] * a + 255 * (255 - a) + 127) / 255;
    --in;
  }
  if (out == 1) {
    to[0] =
        static_cast<std::uint8_t>(in == 1 ? v[0] : (299 * v[0] + 587 * v[1] + 114 * v[2]) / 1000);
    return;
  }
  for (int c = 0; c < 3; ++c)
    to[c] = static_cast<std::uint8_t>(v[in == 1 ? 0 : c]);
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
    if (v > 1L << 24) return false;
    c = std::fgetc(f);
  }
  *value = v;
  return true;  // the one blank after the number has been read
}

// A binary PGM or PPM file of 8 or 16 bits a sample.
class PnmPage : public PageSource {
 public:
  PnmPage(File file, int channels) : PageSource(channels), file_(std::move(file)) {}

  bool Open(const std::string& path) {
    path_ = path;
    std::FILE* f = file_.get();
    char magic[2];
    if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6'))
      return fail(path, "not a binary PGM or PPM file");
    in_ = magic[1] == '6' ? 3 : 1;
    long w = 0, h = 0, maxval = 0;
    if (!pnm_number(f, &w) || !pnm_number(f, &h) || !pnm_number(f, &maxval) || w <= 0 || h <= 0 ||
        maxval <= 0 || maxval > 65535)
      return fail(path, "bad PNM header");
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    sample_ = maxval > 255 ? 2 : 1;
    // A file shorter than its header says fails before the job starts.
    struct stat st {};
    const long start = std::ftell(f);
    const long long need = static_cast<long long>(w) * h * in_ * sample_;
    if (start >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size - start < need)
      return fail(path, "the image data ends early");
    // Every sample value scaled to 0..255 once, not per sample.
    scale_.resize(std::size_t{1} << (8 * sample_));
    for (std::size_t v = 0; v < scale_.size(); ++v)
      scale_[v] = static_cast<long>(v) * 255 / maxval;
    raw_.resize(static_cast<std::size_t>(w) * in_ * sample_);
    return true;
  }

  bool Next(int lines, std::uint8_t* out) override {
    for (int i = 0; i < lines; ++i) {
      if (std::fread(raw_.data(), 1, raw_.size(), file_.get()) != raw_.size())
        return fail(path_, "the image data ends early");
      for (int x = 0; x < width_; ++x) {
        long v[4];
        for (int c = 0; c < in_; ++c) {
          const std::size_t at = static_cast<std::size_t>(x) * in_ + c;
          v[c] = scale_[sample_ == 2 ? (raw_[2 * at] << 8 | raw_[2 * at + 1]) : raw_[at]];
        }
        put_pixel(v, in_, channels_, out);
        out += channels_;
      }
    }
    return true;
  }

 private:
  File file_;
  std::string path_;
  int in_ = 1, sample_ = 1;
  std::vector<long> scale_;
  std::vector<std::uint8_t> raw_;
};

// A PNG file, read row by row; an interlaced one is read whole, as its
// rows come in passes over the image.
class PngPage : public PageSource {
 public:
  PngPage(File file, int channels) : PageSource(channels), file_(std::move(file)) {}
  ~PngPage() override { png_destroy_read_struct(&png_, &info_, nullptr); }

  bool Open(const std::string& path) {
    path_ = path;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) return fail(path, "out of memory");
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports its errors by longjmp
    if (setjmp(png_jmpbuf(png_))) return fail(path, error_);
    png_init_io(png_, file_.get());
    png_read_info(png_, info_);
    // Palettes, small greys and transparency become 8-bit grey or R,G,B,
    // with alpha where the file has any.
    png_set_expand(png_);
    png_set_strip_16(png_);
    const bool interlaced = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    if (interlaced) png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    width_ = static_cast<int>(png_get_image_width(png_, info_));
    height_ = static_cast<int>(png_get_image_height(png_, info_));
    in_ = png_get_channels(png_, info_);
    row_.resize(png_get_rowbytes(png_, info_));
    if (interlaced) {
      // Members only below the jump point: a longjmp skips destructors.
      whole_.resize(row_.size() * height_);
      rowPointers_.resize(height_);
      for (int y = 0; y < height_; ++y)
        rowPointers_[y] = &whole_[row_.size() * y];
      png_read_image(png_, rowPointers_.data());
    }
    return true;
  }

  bool Next(int lines, std::uint8_t* out) override {
    // NOLINTNEXTLINE(cert-err52-cpp): libpng reports its errors by longjmp
    if (setjmp(png_jmpbuf(png_))) return fail(path_, error_);
    // Nothing that lives across the jump changes after it: the position in
    // the band is worked out from the line and column each time.
    const std::size_t line_bytes = static_cast<std::size_t>(width_) * channels_;
    for (int i = 0; i < lines; ++i, ++y_) {
      const std::uint8_t* row = row_.data();
      if (whole_.empty())
        png_read_row(png_, row_.data(), nullptr);
      else
        row = &whole_[row_.size() * y_];
      std::uint8_t* line = out + line_bytes * i;
      for (int x = 0; x < width_; ++x) {
        long v[4];
        for (int c = 0; c < in_; ++c)
          v[c] = row[x * in_ + c];
        put_pixel(v, in_, channels_, line + static_cast<std::size_t>(x) * channels_);
      }
    }
    return true;
  }

 private:
  static void on_error(png_structp png, png_const_charp message) {
    static_cast<PngPage*>(png_get_error_ptr(png))->error_ = message;
    longjmp(png_jmpbuf(png), 1);  // NOLINT(cert-err52-cpp): libpng's way out of an error
  }
  static void on_warning(png_structp, png_const_charp) {}

  File file_;
  std::string path_, error_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  int in_ = 1, y_ = 0;
  std::vector<std::uint8_t> row_, whole_;
  std::vector<png_bytep> rowPointers_;
};

// Opens an image page: PNG by its signature, else PNM.
std::unique_ptr<PageSource> open_image(const std::string& path, int channels) {
  File f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    fail(path, std::strerror(errno));
    return nullptr;
  }
  unsigned char head[8] = {};
  const bool png = std::fread(head, 1, sizeof head, f.get()) == 8 && !png_sig_cmp(head, 0, 8);
  std::rewind(f.get());
  if (png) {
    auto page = std::make_unique<PngPage>(std::move(f), channels);
    if (!page->Open(path)) return nullptr;
    return page;
  }
  auto page = std::make_unique<PnmPage>(std::move(f), channels);
  if (!page->Open(path)) return nullptr;
  return page;
}

// A test page of the printable area: colour ramps across, grey down.
class PatternPage : public PageSource {
 public:
  PatternPage(int width, int height, int channels) : PageSource(channels) {
    width_ = width;
    height_ = height;
  }
  bool Next(int lines, std::uint8_t* out) override {
    for (int i = 0; i < lines; ++i, ++y_)
      for (int x = 0; x < width_; ++x, out += channels_) {
        const int across = x * 255 / (width_ > 1 ? width_ - 1 : 1);
        const int down = y_ * 255 / (height_ > 1 ? height_ - 1 : 1);
        if (channels_ == 3) {
          out[0] = static_cast<std::uint8_t>(across);
          out[1] = static_cast<std::uint8_t>(down);
          out[2] = static_cast<std::uint8_t>(255 - across);
        } else {
          out[0] = static_cast<std::uint8_t>((across + down) / 2);
        }
      }
    return true;
  }

 private:
  int y_ = 0;
};

// The built-in chart, made row by row.
class ChartPage : public PageSource {
 public:
  ChartPage(int width, int height, int channels) : PageSource(channels), chart_(width, height) {
    width_ = width;
    height_ = height;
  }
  bool Next(int lines, std::uint8_t* out) override {
    for (int i = 0; i < lines; ++i, ++y_)
      chart_.Row(y_, out + static_cast<std::size_t>(width_) * channels_ * i, channels_);
    return true;
  }

 private:
  chart::Chart chart_;
  int y_ = 0;
};

// --- the run -----------------------------------------------------------------------

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: %s [options] [id=value...] (image... | --pattern | --chart)\n"
               "  -o, --output FILE     command stream (default: standard output)\n"
               "  -l, --library PATH    driver library (default: the built-in driver)\n"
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
               g_program);
}

struct Run {
  std::string library;  // empty: the built-in driver
  std::string output;
  int bandRows = 64;
  bool testPattern = false;
  bool chart = false;
  std::vector<std::string> images;
  OptionList options;
};

// 0: go on, else the exit status.
int parse(int argc, char** argv, Run* run) {
  OptionList& o = run->options;
  o = vrkprint::HostDefaults();

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", g_program, a.c_str());
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return -1;
    }
    if (a == "-o" || a == "--output" || a == "-l" || a == "--library" || a == "--band") {
      const char* v = value();
      if (!v) return 2;
      if (a == "--band") {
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
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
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

// Feeds one page, band by band; false when its rows cannot be had.
bool print_page(const DriverLibrary& drv, void* handle, OptionList& o, PageSource& page,
                int channels, int bandRows, Report* report) {
  if (!report->Call("StartPage", drv.start_page(handle, o.head()))) return true;
  const std::size_t rowBytes = static_cast<std::size_t>(page.width()) * channels;
  std::vector<std::uint8_t> band(rowBytes * std::min(bandRows, page.height()));
  // Image mode AUTO chooses a colour context per pixel from a second plane
  // of attribute bytes; every pixel is given 0.
  const bool attributes = channels == 3 && o.Get(kCapColorMode) == "AUTO";
  std::vector<std::uint8_t> attr(attributes ? static_cast<std::size_t>(page.width()) * bandRows
                                            : 0);
  bool read = true;
  for (int y = 0; y < page.height(); y += bandRows) {
    const int lines = std::min(bandRows, page.height() - y);
    // The driver converts the rows in place; each band is read afresh.
    if (!page.Next(lines, band.data())) {
      read = false;
      break;
    }
    BandBuffer plane{static_cast<std::int32_t>(rowBytes), band.data()};
    BandBuffer attrPlane{page.width(), attr.data()};
    report->Band(
        y, y + lines - 1,
        drv.band_output(handle, page.width(), lines, &plane, attributes ? &attrPlane : nullptr));
  }
  report->Call("EndPage", drv.end_page(handle, 0));
  return read;
}

// The time VRK_PRINT_TIME fixes: false when it is set but is no number.
bool fixed_time(std::time_t* at, bool* fixed) {
  const char* text = std::getenv("VRK_PRINT_TIME");
  *fixed = text && *text;
  if (!*fixed) return true;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *at = static_cast<std::time_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  const int status = parse(argc, argv, &run);
  if (status) return status < 0 ? 0 : status;

  std::time_t at = 0;
  bool fixed = false;
  if (!fixed_time(&at, &fixed)) {
    std::fprintf(stderr, "%s: VRK_PRINT_TIME is not a number of seconds\n", g_program);
    return 2;
  }
  DriverLibrary drv;
  if (run.library.empty()) {
    use_built_in(&drv);
  } else {
    // A loaded library reads its own clock, which this program cannot fix.
    if (fixed) {
      std::fprintf(stderr, "%s: VRK_PRINT_TIME fixes the built-in driver's clock, not --library\n",
                   g_program);
      return 2;
    }
    std::string why;
    if (!drv.Load(run.library, &why)) {
      std::fprintf(stderr, "%s: %s\n", g_program, why.c_str());
      return 1;
    }
  }
  std::unique_ptr<port::FixedClock> clock;
  if (fixed) clock = std::make_unique<port::FixedClock>(at);

  // Every page is opened, and its header checked, before the job starts.
  const int channels = run.options.Get(kCapInk) == "MONO" ? 1 : 3;
  std::vector<std::unique_ptr<PageSource>> pages;
  for (const std::string& path : run.images) {
    pages.push_back(open_image(path, channels));
    if (!pages.back()) return 1;
  }
  if (run.testPattern || run.chart) {
    const int w = std::atoi(run.options.Get(kCapPrintableWidth).c_str());
    const int h = std::atoi(run.options.Get(kCapPrintableLength).c_str());
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 200000000LL) {
      std::fprintf(stderr, "%s: no printable area for the test page\n", g_program);
      return 2;
    }
    if (run.testPattern) pages.push_back(std::make_unique<PatternPage>(w, h, channels));
    if (run.chart) pages.push_back(std::make_unique<ChartPage>(w, h, channels));
  }

  std::FILE* out = stdout;
  if (!run.output.empty() && run.output != "-") {
    out = std::fopen(run.output.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "%s: %s: %s\n", g_program, run.output.c_str(), std::strerror(errno));
      return 1;
    }
  }

  Report report;
  bool read = true;
  void* handle = nullptr;
  if (report.Call("OpenDriver", drv.open(&handle))) {
    const int started = drv.start_job(handle, run.options.head(), out);
    if (started == kDriverBadOption) explain_no_mode(run.options);
    if (report.Call("StartJob", started)) {
      for (std::size_t i = 0; read && i < pages.size(); ++i)
        read = print_page(drv, handle, run.options, *pages[i], channels, run.bandRows, &report);
      report.Call("EndJob", drv.end_job(handle));
    }
    report.Call("CloseDriver", drv.close(handle));
  }
  if (out != stdout && std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", g_program, run.output.c_str(), std::strerror(errno));
    return 1;
  }
  if (out == stdout && std::fflush(stdout) != 0) return 1;
  return report.failed() || !read ? 1 : 0;
}
