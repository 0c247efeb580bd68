// The jobs the driver interface builds: its print modes and the job block it
// fills from the host's choices, for tests of the settings and sequences
// against the built-in rule tables.
#ifndef VRK_TOOLS_TESTING_DRIVER_JOBS_H
#define VRK_TOOLS_TESTING_DRIVER_JOBS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "core/port/job-params.h"

namespace testjobs {

// One row of the driver's print-mode lists (the constant columns left out:
// page flags 2, no forced colour, any ink set).
struct PrintMode {
  int media;
  int inputRes;
  int printResX;
  int printResY;
  int microWeave;
  int quality;
  int highSpeedKind;  // 0 high speed OFF only, 1 ON only, 2 either
  int bitsPerDot;
};

inline const std::vector<PrintMode>& ColorModes() {
  static const std::vector<PrintMode> rows = {
      {1, 120, 360, 120, 0, 0, 1, 2},    {1, 360, 360, 360, 0, 1, 2, 2},
      {1, 360, 360, 720, 1, 2, 2, 2},    {1, 720, 720, 720, 1, 3, 2, 2},
      {352, 720, 1440, 720, 1, 4, 2, 2}, {352, 720, 2880, 1440, 1, 7, 2, 2},
      {272, 360, 360, 720, 1, 2, 2, 2},  {272, 720, 720, 720, 1, 3, 2, 2},
      {272, 720, 1440, 720, 1, 4, 2, 2}, {272, 720, 2880, 1440, 1, 7, 2, 2},
      {359, 360, 360, 720, 1, 2, 2, 2},  {359, 720, 720, 720, 1, 3, 2, 2},
      {359, 720, 1440, 720, 1, 4, 2, 2}, {359, 720, 2880, 1440, 1, 7, 2, 2},
      {275, 360, 360, 720, 1, 2, 2, 2},  {275, 720, 720, 720, 1, 3, 2, 2},
      {275, 720, 1440, 720, 1, 4, 2, 2}, {275, 720, 2880, 1440, 1, 7, 2, 2},
      {271, 720, 720, 720, 1, 3, 2, 2},  {271, 720, 1440, 720, 1, 4, 2, 2},
      {353, 360, 360, 360, 1, 1, 0, 2},  {353, 720, 360, 720, 1, 2, 0, 2},
  };
  return rows;
}

inline const std::vector<PrintMode>& MonoModes() {
  static const std::vector<PrintMode> rows = {
      {1, 120, 360, 120, 0, 0, 1, 2},   {1, 360, 360, 360, 0, 1, 2, 2},
      {1, 360, 720, 720, 1, 2, 2, 1},   {1, 720, 1440, 720, 1, 3, 2, 1},
      {271, 720, 720, 720, 1, 3, 2, 2}, {271, 720, 1440, 720, 1, 4, 2, 2},
      {353, 360, 360, 360, 1, 1, 0, 2}, {353, 720, 720, 720, 1, 2, 0, 1},
  };
  return rows;
}

// Keyword codes of the driver's tables.
inline const std::vector<int>& InkSetCodes() {
  static const std::vector<int> codes = {1, 3, 4, 6, 100, 101};
  return codes;
}
inline const std::vector<int>& PaperSizeCodes() {
  static const std::vector<int> codes = {260, 11,  9,  13, 5,  1,   281, 284, 266,
                                         267, 268, 20, 27, 31, 271, 285, 306};
  return codes;
}
// The keyword of a media code and of a quality code of the print modes;
// "?" for any other.
inline const char* MediaKeyword(int code) {
  switch (code) {
    case 1:
      return "BASIC";
    case 271:
      return "QVDULL";
    case 272:
      return "QVIMAGE";
    case 275:
      return "QVSATN";
    case 352:
      return "QVLUXE";
    case 353:
      return "MAILER";
    case 359:
      return "QVSHINE";
  }
  return "?";
}
inline const char* QualityKeyword(int code) {
  static const char* const texts[] = {"DRAFT",     "STD360",     "FINE720",    "SFINE720",
                                      "PHOTO1440", "SPHOTO1440", "SPHOTO2880", "SPHOTO5760"};
  return code >= 0 && code < 8 ? texts[code] : "?";
}

inline constexpr int kSourceAuto = 7;
inline constexpr int kSourceT4Auto = 259;
inline constexpr int kHighSpeedOff = 0;
inline constexpr int kHighSpeedOn = 4;

// What the host chose, as keyword codes and pixel counts.
struct JobChoice {
  bool colorInk = true;  // ink "COLOR", else "MONO"
  bool bkSave = false;   // media "BASIC_BKSAVE" (media code 1)
  int media = 1;
  int inputRes = 120;
  int quality = 0;
  int highSpeed = kHighSpeedOn;
  int microWeave = 0;  // OFF and NONE 0, ON 1, SUPER 2
  int inkSet = 1;
  int paperSize = 9;  // A4
  int paperSource = kSourceAuto;
  bool bottomMargin = false;
  // Options 49 to 52, 16 and 17; negative paper values: A4 at the input
  // resolution with a 3 mm border.
  int paperWidth = -1;
  int paperLength = -1;
  int printableWidth = -1;
  int printableLength = -1;
  int leftMargin = 0;
  int topMargin = 0;
};

// Every choice of the host that selects the row: each high speed and micro
// weave it allows, and on BASIC also BASIC_BKSAVE with either ink.
inline std::vector<JobChoice> ChoicesOf(const PrintMode& m, bool colorList) {
  std::vector<JobChoice> out;
  std::vector<int> speeds;
  if (m.highSpeedKind != 1) speeds.push_back(kHighSpeedOff);
  if (m.highSpeedKind != 0) speeds.push_back(kHighSpeedOn);
  const std::vector<int> weaves = m.microWeave ? std::vector<int>{1, 2} : std::vector<int>{0};
  // BASIC_BKSAVE prints from the colour list with either ink.
  std::vector<std::pair<bool, bool>> inks;  // (colour ink, BKSAVE)
  if (colorList) {
    inks.push_back({true, false});
    if (m.media == 1) {
      inks.push_back({true, true});
      inks.push_back({false, true});
    }
  } else {
    inks.push_back({false, false});
  }
  for (int speed : speeds)
    for (int weave : weaves)
      for (auto [colorInk, bkSave] : inks) {
        JobChoice c;
        c.colorInk = colorInk;
        c.bkSave = bkSave;
        c.media = m.media;
        c.inputRes = m.inputRes;
        c.quality = m.quality;
        c.highSpeed = speed;
        c.microWeave = weave;
        out.push_back(c);
      }
  return out;
}

// The job block with the tray-size block it may point to.
struct DriverJob {
  job::JobParams job{};
  job::TraySizeBlock tray{};
  const PrintMode* mode = nullptr;

  DriverJob() = default;
  DriverJob(const DriverJob&) = delete;
  DriverJob& operator=(const DriverJob&) = delete;
};

// Picks the first print mode as the driver's job start does; null when the
// start would refuse the choice.
inline const PrintMode* SelectMode(const JobChoice& c, bool colorList) {
  for (const PrintMode& m : colorList ? ColorModes() : MonoModes()) {
    if (m.media != c.media || m.inputRes != c.inputRes || m.quality != c.quality) continue;
    if ((m.microWeave != 0) != (c.microWeave != 0)) continue;
    if (m.highSpeedKind == 0 && c.highSpeed != kHighSpeedOff) continue;
    if (m.highSpeedKind == 1 && c.highSpeed != kHighSpeedOn) continue;
    return &m;
  }
  return nullptr;
}

// Fills the job block (version 8) the way the driver's job start does.
inline bool BuildDriverJob(const JobChoice& c, DriverJob* out) {
  // "BASIC_BKSAVE" with "MONO" still prints from the colour list.
  const int colorCode = c.colorInk || c.bkSave ? 1 : 0;
  const PrintMode* mode = SelectMode(c, colorCode != 0);
  if (!mode) return false;

  const int r = c.inputRes;
  const int m = 42 * r / 360;  // 3 mm
  const int paperWidth = c.paperWidth >= 0 ? c.paperWidth : 827 * r / 100;
  const int paperLength = c.paperLength >= 0 ? c.paperLength : 1169 * r / 100;
  const int printableWidth = c.printableWidth >= 0 ? c.printableWidth : paperWidth - 2 * m;
  const int printableLength = c.printableLength >= 0 ? c.printableLength : paperLength - 2 * m;
  const bool t4 = c.paperSource == kSourceT4Auto;

  std::uint32_t jobFlags = t4 ? 0x80010010u : 0x80000000u;
  if (c.bottomMargin) jobFlags |= 0x10u;
  std::uint32_t weave = static_cast<std::uint32_t>(c.highSpeed + c.microWeave) |
                        static_cast<std::uint32_t>(mode->microWeave);
  if (c.bkSave) {
    weave |= 8;
    if (!c.colorInk) jobFlags |= 0x40000u;
  }

  job::JobParams& j = out->job;
  j = job::JobParams{};
  j.version = 8;
  j.pixelFormat = c.colorInk ? 1 : 0;
  j.colorCode = colorCode;
  j.inputResX = j.inputResY = r;
  j.printResX = mode->printResX;
  j.printResY = mode->printResY;
  j.paperWidth = paperWidth;
  j.paperLength = paperLength;
  j.areaWidth = printableWidth;
  j.areaLength = t4 ? paperLength : printableLength;
  j.marginAreaWidth = printableWidth;
  j.marginAreaLength = printableLength;
  if (c.paperSource == kSourceAuto && (jobFlags & 0x10u))
    j.marginAreaLength = paperLength - (m + c.topMargin);
  j.leftOffset = t4 || c.leftMargin == 0 || c.leftMargin < m ? 0 : c.leftMargin - m;
  const int topMinimum = t4                   ? m
                         : c.paperSize == 272 ? 396 * r / 360
                         : c.paperSize == 273 ? 297 * r / 360
                                              : m;
  j.topOffset = c.topMargin != 0 && c.topMargin >= topMinimum ? c.topMargin : topMinimum;
  j.mediaCode = c.media;
  j.bitsPerDot = mode->bitsPerDot;
  j.weaveFlags = weave;
  j.jobFlags = jobFlags;
  j.paperSource = c.paperSource;
  j.paperSize = c.paperSize;
  j.rasterSelector = 65535;
  j.inkSet = c.inkSet;

  // T4AUTO with a size the tray knows by its auto-size code.
  const int trayCode = c.paperSize == 281 || c.paperSize == 285 ? 19 : -1;
  if (t4 && trayCode >= 1 && trayCode <= 41) {
    out->tray = {
        1, printableWidth,           paperLength, printableWidth, printableLength + 113 * r / 360,
        0, (42 - trayCode) * r / 360};
    j.traySize = &out->tray;
  }
  out->mode = mode;
  return true;
}

// The draft job: colour, BASIC, 120 dpi input, DRAFT, high speed ON, micro
// weave OFF, AUTO; A4 as 992 x 1403 pixels with a printable area of 960 x
// 1370 (a 360 x 120 dpi job of 2 bits a dot, 14 rows from the top).
inline JobChoice DraftChoice() {
  JobChoice c;
  c.paperWidth = 992;
  c.paperLength = 1403;
  c.printableWidth = 960;
  c.printableLength = 1370;
  return c;
}

}  // namespace testjobs

#endif  // VRK_TOOLS_TESTING_DRIVER_JOBS_H
