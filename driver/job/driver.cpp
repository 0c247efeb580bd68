// The exported driver interface: option texts become codes, the print mode
// is chosen, the job, page and band records are filled and the job
// interface is called; its codes become the five results.

#include "driver/job/driver.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <memory>

#include "core/port/pixel-layout.h"
#include "core/port/port.h"
#include "driver/job/driver-private.h"
#include "driver/job/job-interface.h"

namespace job {
namespace {

// Sizes and margins are pixels at the input resolution; none may exceed
// this many inches, which keeps every buffer and command value in range.
constexpr std::int64_t kMaxInches = 64;

// Paper sources besides AUTO and T4AUTO (the only ones a keyword gives):
// the geometry rules name them by the part they play.
// Where the 3 mm bottom margin counts from the paper's end.
constexpr std::int32_t kBottomMarginSources[] = {kSourceAuto, 4, 271, 273};
// Where the paper is placed without a left offset.
constexpr std::int32_t kNoLeftOffsetSources[] = {257, 258, kSourceT4Auto, 268, 270, 274};
// Where printing may start at the paper's top edge.
constexpr std::int32_t kNoTopMinimumSources[] = {256, 257};

// Paper sizes, no keyword's, that start printing lower on the page.
constexpr std::int32_t kSizeTopAt396 = 272;  // 396/360 inch from the top
constexpr std::int32_t kSizeTopAt297 = 273;  // 297/360 inch from the top

// The tray's auto-size codes a T4AUTO job takes a tray-size block for.
constexpr std::int32_t kTrayCodeFirst = 1;
constexpr std::int32_t kTrayCodeLast = 41;

// The target gamma of every page, in per cent.
constexpr std::int32_t kTargetGamma = 180;

template <std::size_t N>
bool one_of(const std::int32_t (&codes)[N], std::int32_t code) {
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

DriverHandle* as_handle(void* handle) {
  return static_cast<DriverHandle*>(handle);
}

// Decimal text as the host writes it: leading blanks and a sign, then digits
// up to the first non-digit; a text without digits is 0. False when the
// number does not fit 32 bits (the value is then the nearest that does).
bool parse_decimal(const char* text, std::int32_t* value) {
  *value = 0;
  if (!text) return true;
  while (std::isspace(static_cast<unsigned char>(*text)))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t n = 0;
  bool fits = true;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + (*text - '0');
    if (n > kLimit) {
      n = kLimit;
      fits = false;
    }
  }
  if (negative) n = -n;
  if (n > std::numeric_limits<std::int32_t>::max()) {
    n = std::numeric_limits<std::int32_t>::max();
    fits = false;
  }
  *value = static_cast<std::int32_t>(n);
  return fits;
}

// A tone option: missing is 0, and a number beyond 32 bits is held at the
// nearest one, for the engine to judge.
std::int32_t tone_option(const ContextNode* list, int id) {
  std::int32_t v = 0;
  parse_decimal(find_option(list, id), &v);
  return v;
}

std::int32_t negate(std::int32_t v) {
  return v == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                       : -v;
}

// The option texts of one job start.
struct JobOptionTexts {
  const char* ink;
  const char* inkSet;
  const char* inputRes;
  const char* quality;
  const char* media;
  const char* paperSize;
  const char* highSpeed;
  const char* microWeave;
  const char* paperSource;
  const char* bottomMargin;
};

struct FreeScratch {
  void operator()(JobOptionTexts* p) const { os_free(p); }
};

// The sizes of a job start, pixels at the input resolution.
struct JobSizes {
  std::int32_t paperWidth;       // 49
  std::int32_t paperLength;      // 50
  std::int32_t printableWidth;   // 51
  std::int32_t printableLength;  // 52
  std::int32_t leftMargin;       // 16
  std::int32_t topMargin;        // 17
};

// Reads a size option; false when it is out of range. `required` sizes
// must be given and positive. Margins may be missing (0) or negative: the
// geometry takes a margin below the minimum as the minimum.
bool size_option(const ContextNode* list, int id, bool required, std::int64_t limit,
                 std::int32_t* value) {
  const char* text = find_option(list, id);
  if (!text) {
    *value = 0;
    return !required;
  }
  if (!parse_decimal(text, value)) return false;
  if (*value > limit || *value < (required ? 0 : -limit)) return false;
  return !required || *value > 0;
}

bool read_sizes(const ContextNode* list, std::int32_t resolution, JobSizes* s) {
  const std::int64_t limit = kMaxInches * resolution;
  return size_option(list, kCapPaperWidth, true, limit, &s->paperWidth) &&
         size_option(list, kCapPaperLength, true, limit, &s->paperLength) &&
         size_option(list, kCapPrintableWidth, true, limit, &s->printableWidth) &&
         size_option(list, kCapPrintableLength, true, limit, &s->printableLength) &&
         size_option(list, kCapLeftMargin, false, limit, &s->leftMargin) &&
         size_option(list, kCapTopMargin, false, limit, &s->topMargin);
}

bool ink_set_fits(int rule, std::int32_t inkSet) {
  switch (rule) {
    case 0:
    case 3:
      return inkSet == 3;
    case 1:
    case 2:
      return true;
    case 4:
      return inkSet == 6;
    case 5:
      return inkSet == 100;
    case 6:
      return inkSet == 101;
    case 7:
      return inkSet == 102;
    case 8:
      return inkSet == 103;
    default:
      return false;
  }
}

bool speed_fits(int kind, int highSpeed) {
  switch (kind) {
    case 0:
      return highSpeed == 0;
    case 1:
      return highSpeed != 0;
    case 2:
      return true;
    default:
      return false;
  }
}

void read_option_texts(const ContextNode* list, JobOptionTexts* t) {
  t->ink = find_option(list, kCapInk);
  t->inkSet = find_option(list, kCapInkSet);
  t->inputRes = find_option(list, kCapInputResolution);
  t->quality = find_option(list, kCapQuality);
  t->media = find_option(list, kCapMediaType);
  t->paperSize = find_option(list, kCapPaperSize);
  t->highSpeed = find_option(list, kCapHighSpeed);
  t->microWeave = find_option(list, kCapMicroWeave);
  t->paperSource = find_option(list, kCapPaperSource);
  t->bottomMargin = find_option(list, kCapBottomMargin);
}

// The codes of one job start's keywords.
struct JobCodes {
  std::int32_t pixelFormat;
  std::int32_t colorCode;
  std::int32_t inkSet;
  std::int32_t inputRes;
  std::int32_t media;
  std::int32_t paperSize;
  std::int32_t highSpeed;
  std::int32_t microWeave;
  std::int32_t paperSource;
  std::int32_t quality;  // -1 when unknown: no print mode takes it
  std::uint32_t jobFlags;
  std::uint32_t weave;
  bool blackSaving;  // media BASIC_BKSAVE
  bool monoInk;
};

// False when a keyword the job needs is unknown or missing.
bool decode_options(const JobOptionTexts& t, JobCodes* c) {
  c->pixelFormat = lookup_keyword(kColorModeKeywords, t.ink);
  c->colorCode = lookup_keyword(kColorCodeKeywords, t.ink);
  c->inkSet = lookup_keyword(kInkSetKeywords, t.inkSet);
  c->inputRes = lookup_keyword(kInputResolutionKeywords, t.inputRes);
  c->media = lookup_keyword(kMediaKeywords, t.media);
  c->paperSize = lookup_keyword(kPaperSizeKeywords, t.paperSize);
  c->highSpeed = lookup_keyword(kHighSpeedKeywords, t.highSpeed);
  c->microWeave = lookup_keyword(kMicroWeaveKeywords, t.microWeave);
  c->paperSource = lookup_keyword(kPaperSourceKeywords, t.paperSource);
  const std::int32_t sourceFlags = lookup_keyword(kPaperSourceFlagKeywords, t.paperSource);
  const std::int32_t mediaFlags = lookup_keyword(kMediaFlagKeywords, t.media);
  const std::int32_t marginFlags = lookup_keyword(kBottomMarginKeywords, t.bottomMargin);
  c->blackSaving = t.media && std::strcmp(t.media, "BASIC_BKSAVE") == 0;
  c->monoInk = t.ink && std::strcmp(t.ink, "MONO") == 0;
  // Black saving prints mono pages with the colour code.
  if (c->blackSaving && c->monoInk) c->colorCode = lookup_keyword(kColorCodeKeywords, "COLOR");

  for (std::int32_t code :
       {c->pixelFormat, c->colorCode, c->inkSet, c->inputRes, c->media, c->paperSize, c->highSpeed,
        c->microWeave, c->paperSource, sourceFlags, mediaFlags, marginFlags})
    if (code == -1) return false;
  c->jobFlags = static_cast<std::uint32_t>(sourceFlags) | static_cast<std::uint32_t>(mediaFlags) |
                static_cast<std::uint32_t>(marginFlags);
  c->quality = lookup_keyword(kQualityKeywords, t.quality);
  return true;
}

// Where the page lies on the paper, pixels at the input resolution.
struct PageOffsets {
  std::int64_t marginLength;  // printable length with the bottom margin
  std::int64_t left;
  std::int64_t top;
};

// False when the top margin leaves no room above the bottom margin.
bool page_offsets(const JobCodes& c, const JobSizes& s, PageOffsets* o) {
  const std::int64_t r = c.inputRes;
  const std::int64_t m = 42 * r / 360;  // 3 mm
  o->marginLength =
      one_of(kBottomMarginSources, c.paperSource) && (c.jobFlags & job_flag(kJobBottomMargin))
          ? s.paperLength - (m + s.topMargin)
          : s.printableLength;
  if (o->marginLength <= 0) return false;

  o->left = 0;
  if (!one_of(kNoLeftOffsetSources, c.paperSource) && s.leftMargin != 0 && s.leftMargin >= m)
    o->left = s.leftMargin - m;

  std::int64_t topMinimum = m;
  if (one_of(kNoTopMinimumSources, c.paperSource))
    topMinimum = 0;
  else if (c.paperSource != kSourceT4Auto && c.paperSize == kSizeTopAt396)
    topMinimum = 396 * r / 360;
  else if (c.paperSource != kSourceT4Auto && c.paperSize == kSizeTopAt297)
    topMinimum = 297 * r / 360;
  o->top = s.topMargin != 0 && s.topMargin >= topMinimum ? s.topMargin : topMinimum;
  return true;
}

// The weave word and what the chosen mode forces.
void apply_print_mode(const PrintMode& mode, JobCodes* c) {
  c->weave = static_cast<std::uint32_t>(c->highSpeed + c->microWeave) |
             static_cast<std::uint32_t>(mode.microWeave);
  if (c->blackSaving) {
    c->weave |= weave_flag(kWeaveBlackSaving);
    if (c->monoInk) c->jobFlags |= job_flag(kJobColorForced);
  }
  if (mode.forceColor == 1) {
    c->jobFlags |= job_flag(kJobColorForced);
    c->colorCode = lookup_keyword(kColorCodeKeywords, "COLOR");
  }
}

void fill_job_block(const JobCodes& c, const PrintMode& mode, const JobSizes& s,
                    const PageOffsets& o, JobParams* job) {
  job->version = 8;
  job->pixelFormat = c.pixelFormat;
  job->colorCode = c.colorCode;
  job->inputResX = job->inputResY = c.inputRes;
  job->printResX = mode.printResX;
  job->printResY = mode.printResY;
  job->paperWidth = s.paperWidth;
  job->paperLength = s.paperLength;
  job->areaWidth = s.printableWidth;
  job->areaLength = c.paperSource == kSourceT4Auto ? s.paperLength : s.printableLength;
  job->marginAreaWidth = s.printableWidth;
  job->marginAreaLength = static_cast<std::int32_t>(o.marginLength);
  job->leftOffset = static_cast<std::int32_t>(o.left);
  job->topOffset = static_cast<std::int32_t>(o.top);
  job->mediaCode = c.media;
  job->bitsPerDot = mode.bitsPerDot;
  job->weaveFlags = c.weave;
  job->jobFlags = c.jobFlags;
  job->paperSource = c.paperSource;
  job->paperSize = c.paperSize;
  job->rasterSelector = JobParams::kNoRasterSelector;
  job->inkSet = c.inkSet;
}

// The tray's own printable area for paper it knows by size: true when the
// job takes a tray-size block.
bool fill_tray_block(const char* paperSize, const JobCodes& c, const JobSizes& s,
                     TraySizeBlock* tray) {
  const std::int32_t trayCode = lookup_keyword(kTrayAutoSizeKeywords, paperSize);
  if (c.paperSource != kSourceT4Auto || trayCode < kTrayCodeFirst || trayCode > kTrayCodeLast)
    return false;
  const std::int64_t r = c.inputRes;
  tray->version = 1;
  tray->printableWidth = s.printableWidth;
  tray->printableLength = s.paperLength;
  tray->marginPrintableWidth = s.printableWidth;
  tray->marginPrintableLength = static_cast<std::int32_t>(s.printableLength + 113 * r / 360);
  tray->trayParamA = 0;
  tray->trayParamB = static_cast<std::int32_t>((42 - trayCode) * r / 360);
  return true;
}

// True when a plane holds `lines` rows of `rowBytes` bytes each, `stride`
// apart, within a span that 32-bit offsets can address.
bool plane_fits(const BandBuffer* plane, std::int64_t rowBytes, std::int64_t lines) {
  if (!plane || !plane->data || plane->stride < rowBytes) return false;
  const std::int64_t span = plane->stride * (lines - 1) + rowBytes;
  return span <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// --- helpers ------------------------------------------------------------------

const char* find_option(const ContextNode* list, int id) {
  for (const ContextNode* n = list; n; n = n->next)
    if (n->id == id) return n->value;
  return nullptr;
}

std::int32_t lookup_keyword(int k, const char* text) {
  if (!text || k < 0 || k >= kKeywordTableCount) return -1;
  for (const Keyword* row = KeywordTables[k]; row->keyword; ++row)
    if (std::strcmp(row->keyword, text) == 0) return row->code;
  return -1;
}

int map_job_result(int code) {
  switch (code) {
    case kJobOk:
      return kDriverOk;
    case kErrOrder:
      return kDriverOutOfOrder;
    case kErrNoMemory:
      return kDriverNoMemory;
    default:
      return kDriverFailed;
  }
}

int write_to_stream(void* context, const std::uint8_t* data, unsigned length) {
  auto* out = static_cast<std::FILE*>(context);
  if (length == 0) return 1;
  if (std::fwrite(data, 1, length, out) != length) return 0;
  return std::ferror(out) ? 0 : 1;
}

void GetLocalTime(std::uint16_t time[8]) {
  std::tm now{};
  os_local_time(&now);
  time[0] = static_cast<std::uint16_t>(now.tm_year + 1900);
  time[1] = static_cast<std::uint16_t>(now.tm_mon + 1);
  time[2] = static_cast<std::uint16_t>(now.tm_wday);
  time[3] = static_cast<std::uint16_t>(now.tm_mday);
  time[4] = static_cast<std::uint16_t>(now.tm_hour);
  time[5] = static_cast<std::uint16_t>(now.tm_min);
  time[6] = static_cast<std::uint16_t>(now.tm_sec);
  time[7] = 0;
}

const PrintMode* select_print_mode(const PrintMode* list, int media, int inputRes, int quality,
                                   int microWeave, int highSpeed, std::int32_t* inkSet) {
  for (const PrintMode* m = list; m->media >= 0; ++m) {
    if (m->media != media || m->inputRes != inputRes || m->quality != quality) continue;
    if ((m->microWeave != 0) != (microWeave != 0)) continue;
    if (!speed_fits(m->highSpeedKind, highSpeed)) continue;
    if (!ink_set_fits(m->inkSetRule, *inkSet)) continue;
    if (m->inkSetRule == 1) *inkSet = 3;
    return m;
  }
  return nullptr;
}

}  // namespace job

using namespace job;

// --- exported functions ---------------------------------------------------------

int OpenDriver(void** handle) {
  if (!handle) return kDriverFailed;
  void* h = os_calloc(sizeof(DriverHandle));
  if (!h) return kDriverNoMemory;
  *handle = h;
  return kDriverOk;
}

int StartJob(void* handle, ContextNode* options, std::FILE* out) {
  DriverHandle* d = as_handle(handle);
  if (!d || !out) return kDriverFailed;
  // One job at a time: a second start would lose the running job.
  if (d->job) return kDriverOutOfOrder;

  std::unique_ptr<JobOptionTexts, FreeScratch> texts(
      static_cast<JobOptionTexts*>(os_calloc(sizeof(JobOptionTexts))));
  if (!texts) return kDriverNoMemory;
  read_option_texts(options, texts.get());
  JobCodes codes{};
  if (!decode_options(*texts, &codes)) return kDriverBadOption;
  JobSizes sizes{};
  if (!read_sizes(options, codes.inputRes, &sizes)) return kDriverBadOption;
  const PrintMode* mode = select_print_mode(
      codes.colorCode != 0 ? PrintModeTable.color : PrintModeTable.mono, codes.media,
      codes.inputRes, codes.quality, codes.microWeave, codes.highSpeed, &codes.inkSet);
  if (!mode) return kDriverBadOption;
  PageOffsets offsets{};
  if (!page_offsets(codes, sizes, &offsets)) return kDriverBadOption;

  d->mode = mode;
  apply_print_mode(*mode, &codes);
  JobParams job{};
  fill_job_block(codes, *mode, sizes, offsets, &job);
  TraySizeBlock tray{};
  if (fill_tray_block(texts->paperSize, codes, sizes, &tray)) job.traySize = &tray;

  const OutputTarget target = {nullptr, write_to_stream, out};
  const int rc = JobCreate(&d->job, &job, &target);
  if (rc == kJobOk) {
    d->out = out;
    d->pixelBytes = bytes_per_pixel(codes.pixelFormat);
  }
  return map_job_result(rc);
}

int StartPage(void* handle, ContextNode* options) {
  DriverHandle* d = as_handle(handle);
  if (!d) return kDriverFailed;

  PageParams page{};
  page.version = 1;
  bool imageModeKnown = true;
  const char* ink = find_option(options, kCapInk);
  if (ink && std::strcmp(ink, "COLOR") == 0) {
    page.imageMode = lookup_keyword(kImageModeKeywords, find_option(options, kCapColorMode));
    imageModeKnown = page.imageMode != -1;
  }
  page.halftone = lookup_keyword(kHalftoneKeywords, find_option(options, kCapHalftone));
  page.brightness = tone_option(options, kCapBrightness);
  page.contrast = tone_option(options, kCapContrast);
  page.saturation = tone_option(options, kCapSaturation);
  page.cyanBalance = negate(tone_option(options, kCapCyan));
  page.magentaBalance = negate(tone_option(options, kCapMagenta));
  page.yellowBalance = negate(tone_option(options, kCapYellow));
  page.renderParam1 = kTargetGamma;

  if (!d->mode) return kDriverFailed;
  // The mode's page flags have one bit per halftone code it allows; the
  // codes are 0, 1 and 3.
  const int halftone = page.halftone;
  if (halftone != 0 && halftone != 1 && halftone != 3) return kDriverBadOption;
  if (!(d->mode->pageFlags & (1 << halftone))) return kDriverBadOption;
  // A colour-management text that is no keyword is as bad as any other.
  if (!imageModeKnown) return kDriverBadOption;

  d->nextLine = 0;
  return map_job_result(JobStartPage(d->job, &page));
}

int BandOutput(void* handle, int width, int lines, BandBuffer* first, BandBuffer* second) {
  DriverHandle* d = as_handle(handle);
  if (!d) return kDriverFailed;
  if (!d->job) return map_job_result(kErrNoJob);

  // The band's records are the host's: they are checked against the band's
  // size before anything reads through them.
  if (width < 0 || lines < 0) return kDriverBadOption;
  if (std::int64_t{d->nextLine} + lines > std::numeric_limits<std::int32_t>::max())
    return kDriverBadOption;
  BandBuffer plane{};
  BandBuffer attributes{};
  BandBuffer* plane2 = nullptr;
  if (width > 0 && lines > 0) {
    if (!plane_fits(first, std::int64_t{width} * d->pixelBytes, lines)) return kDriverBadOption;
    plane = *first;
    if (second && second->data) {
      if (!plane_fits(second, width, lines)) return kDriverBadOption;
      attributes = *second;
      plane2 = &attributes;
    }
  } else if (first) {
    plane = *first;
  }

  const BandRect band = {0, 0, width, lines};
  const BandRect page = {0, d->nextLine, width, d->nextLine + lines};
  d->nextLine += lines;
  return map_job_result(JobBandOutput(d->job, &band, &plane, plane2, &page, nullptr));
}

int EndPage(void* handle, int flag) {
  DriverHandle* d = as_handle(handle);
  if (!d) return kDriverFailed;
  const PageEndParams end = {1, flag != 0 ? 1 : 0};
  return map_job_result(JobEndPage(d->job, &end));
}

int EndJob(void* handle) {
  DriverHandle* d = as_handle(handle);
  if (!d) return kDriverFailed;
  const bool running = d->job != nullptr;
  int result = map_job_result(JobEnd(d->job));
  d->job = nullptr;
  if (running) {
    // The job's last bytes may still wait in the stream's buffer; a stream
    // that cannot take them fails the job end.
    std::FILE* out = d->out;
    d->out = nullptr;
    if ((std::fflush(out) != 0 || std::ferror(out)) && result == kDriverOk) result = kDriverFailed;
  }
  return result;
}

int CloseDriver(void* handle) {
  DriverHandle* d = as_handle(handle);
  if (!d) return kDriverFailed;
  const int result = d->job ? EndJob(handle) : kDriverOk;
  os_free(d);
  return result;
}
