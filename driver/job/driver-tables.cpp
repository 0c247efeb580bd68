// The driver interface's built-in keyword and print-mode tables.

#include "driver/job/driver-private.h"

namespace job {
namespace {

// Holds the constant data that turns option texts into codes, and codes into a print mode.
// lookup_keyword reaches a table through KeywordTables and scans it to the null keyword; StartJob
// then passes the codes to select_print_mode, which walks one list of PrintModeTable until a
// negative media. Both scans take the first match and know no length, so a table or list without
// its end row would be read past its end. Some tables are searched with the same option text and
// must keep the same keywords.
constexpr Keyword kEnd = {0, nullptr};

// Bit 31 makes the code negative, which is harmless: decode_options casts back to unsigned before
// combining flags, and refuses only -1.
constexpr std::int32_t code_of(std::uint32_t flags) {
  return static_cast<std::int32_t>(flags);
}

constexpr Keyword kColorMode[] = {{1, "COLOR"}, {0, "MONO"}, kEnd};
// Searched with the same text as kColorMode but kept apart, because black saving changes this code
// alone: MONO on BASIC_BKSAVE keeps pixel format 0 yet gets colour code 1.
constexpr Keyword kColorCode[] = {{1, "COLOR"}, {0, "MONO"}, kEnd};
constexpr Keyword kInkSet[] = {
    {1, "DEFAULT"},  {1, "CMYK"},        {3, "CMYKcm"},    {4, "CMYKcmDY"},
    {6, "CMYKcmLk"}, {100, "CMYcmMkLk"}, {101, "CMYcmMk"}, kEnd};
constexpr Keyword kPaperSize[] = {
    {260, "A6"},   {11, "A5"},    {9, "A4"},       {13, "B5"},       {5, "LGL"},      {1, "LT"},
    {281, "L"},    {284, "2L"},   {266, "HLT"},    {267, "INDEX5"},  {268, "INDEX8"}, {20, "ENV10"},
    {27, "ENVDL"}, {31, "ENVC6"}, {271, "ENV5X8"}, {285, "4X6FULL"}, {306, "4X7"},    kEnd};
// The code is the resolution itself and scales the geometry: the 3 mm margin, 42 * r / 360, is 14,
// 42 or 84 pixels.
constexpr Keyword kInputResolution[] = {{120, "120"}, {360, "360"}, {720, "720"}, kEnd};
constexpr Keyword kMedia[] = {
    {1, "BASIC"},    {271, "QVDULL"}, {275, "QVSATN"},   {272, "QVIMAGE"}, {1, "BASIC_BKSAVE"},
    {352, "QVLUXE"}, {353, "MAILER"}, {324, "MISC_SHT"}, {359, "QVSHINE"}, kEnd};
constexpr Keyword kImageMode[] = {{5, "PHOTO"}, {2, "GRAPH"}, {11, "AUTO"}, {4, "NONE"}, kEnd};
constexpr Keyword kHalftone[] = {{1, "ED"}, kEnd};
// The speed and weave codes are bits of the job's weave word, the flag codes
// bits of its job flags.
constexpr Keyword kHighSpeed[] = {{0, "OFF"}, {code_of(weave_flag(kWeaveHighSpeed)), "ON"}, kEnd};
constexpr Keyword kPaperSource[] = {{kSourceAuto, "AUTO"}, {kSourceT4Auto, "T4AUTO"}, kEnd};
// T4AUTO brings the bottom-margin bit itself, so the job flags hold it even when the bottom-margin
// option is OFF.
constexpr Keyword kPaperSourceFlag[] = {
    {code_of(job_flag(kJobPaperSourceGiven)), "AUTO"},  // 0x80000000
    {code_of(job_flag(kJobPaperSourceGiven) | job_flag(kJobAutomaticTray) |
             job_flag(kJobBottomMargin)),
     "T4AUTO"},  // 0x80010010
    kEnd};
// The zeros add no flag, but a kMedia keyword without a row here would look up as -1 and fail the
// job.
constexpr Keyword kMediaFlag[] = {
    {0, "BASIC"},  {0, "QVDULL"}, {0, "QVSATN"},   {0, "QVIMAGE"}, {0, "BASIC_BKSAVE"},
    {0, "QVLUXE"}, {0, "MAILER"}, {0, "MISC_SHT"}, {0, "QVSHINE"}, kEnd};
// Only a key into the mode rows, which set the real resolution: FINE720 on BASIC at input 360
// prints 360x720 in colour and 720x720 in mono.
constexpr Keyword kQuality[] = {{0, "DRAFT"},      {1, "STD360"},     {2, "FINE720"},
                                {3, "SFINE720"},   {4, "PHOTO1440"},  {5, "SPHOTO1440"},
                                {6, "SPHOTO2880"}, {7, "SPHOTO5760"}, kEnd};
// Mode selection only tests for nonzero, so ON and SUPER match the same rows; the differing bits
// survive in the weave word.
constexpr Keyword kMicroWeave[] = {{0, "OFF"},
                                   {code_of(weave_flag(kWeaveMicro)), "ON"},
                                   {code_of(weave_flag(kWeaveSuper)), "SUPER"},
                                   {0, "NONE"},
                                   kEnd};
// Fills indexes 14 to 16 so that 17 and 18 keep their places; any lookup here gives -1.
constexpr Keyword kNotConsulted[] = {kEnd};
constexpr Keyword kBottomMargin[] = {{0, "OFF"}, {code_of(job_flag(kJobBottomMargin)), "ON"}, kEnd};
// A miss is normal here: -1 lies outside the tray code range, so no tray block is made. Code 19
// gives trayParamB (42 - 19) * 720 / 360 = 46 at 720 dpi.
constexpr Keyword kTrayAutoSize[] = {{19, "L"}, {19, "4X6FULL"}, kEnd};

// A row of the lists below: every mode allows halftone code 1 (ED) only,
// never forces the colour code and accepts any ink set.
constexpr PrintMode mode(int media, int input, int x, int y, int weave, int quality, int speed,
                         int bits) {
  // The arguments end in quality, speed, bits, but the fields run bits, speed, quality. The first
  // fixed 2 is 1 << 1, the page flag for halftone code 1; the last is the ink-set rule.
  return {static_cast<std::int16_t>(media),
          static_cast<std::int16_t>(input),
          static_cast<std::int16_t>(x),
          static_cast<std::int16_t>(y),
          static_cast<std::int16_t>(weave),
          2,
          static_cast<std::int16_t>(bits),
          static_cast<std::int16_t>(speed),
          static_cast<std::int16_t>(quality),
          0,
          2};
}
constexpr PrintMode kListEnd = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// media, input dpi, print x and y dpi, micro weave, quality, high-speed
// kind, bits per dot.
constexpr PrintMode kColorModes[] = {
    mode(1, 120, 360, 120, 0, 0, 1, 2),
    mode(1, 360, 360, 360, 0, 1, 2, 2),
    mode(1, 360, 360, 720, 1, 2, 2, 2),
    mode(1, 720, 720, 720, 1, 3, 2, 2),
    mode(352, 720, 1440, 720, 1, 4, 2, 2),
    mode(352, 720, 2880, 1440, 1, 7, 2, 2),
    mode(272, 360, 360, 720, 1, 2, 2, 2),
    mode(272, 720, 720, 720, 1, 3, 2, 2),
    mode(272, 720, 1440, 720, 1, 4, 2, 2),
    mode(272, 720, 2880, 1440, 1, 7, 2, 2),
    mode(359, 360, 360, 720, 1, 2, 2, 2),
    mode(359, 720, 720, 720, 1, 3, 2, 2),
    mode(359, 720, 1440, 720, 1, 4, 2, 2),
    mode(359, 720, 2880, 1440, 1, 7, 2, 2),
    mode(275, 360, 360, 720, 1, 2, 2, 2),
    mode(275, 720, 720, 720, 1, 3, 2, 2),
    mode(275, 720, 1440, 720, 1, 4, 2, 2),
    mode(275, 720, 2880, 1440, 1, 7, 2, 2),
    mode(271, 720, 720, 720, 1, 3, 2, 2),
    mode(271, 720, 1440, 720, 1, 4, 2, 2),
    mode(353, 360, 360, 360, 1, 1, 0, 2),
    mode(353, 720, 360, 720, 1, 2, 0, 2),
    kListEnd,
};

// Only media 1, 271 and 353 have rows, so MONO with QVSHINE (359) ends in kDriverBadOption.
constexpr PrintMode kMonoModes[] = {
    mode(1, 120, 360, 120, 0, 0, 1, 2),
    mode(1, 360, 360, 360, 0, 1, 2, 2),
    mode(1, 360, 720, 720, 1, 2, 2, 1),
    mode(1, 720, 1440, 720, 1, 3, 2, 1),
    mode(271, 720, 720, 720, 1, 3, 2, 2),
    mode(271, 720, 1440, 720, 1, 4, 2, 2),
    mode(353, 360, 360, 360, 1, 1, 0, 2),
    mode(353, 720, 720, 720, 1, 2, 0, 1),
    kListEnd,
};

}  // namespace

// Position is the KeywordTableIndex value, so reordering entries would silently search the wrong
// table.
const Keyword* const KeywordTables[kKeywordTableCount + 1] = {
    kColorMode,       kColorCode,    kInkSet,       kPaperSize,    kInputResolution,
    kMedia,           kImageMode,    kHalftone,     kHighSpeed,    kPaperSource,
    kPaperSourceFlag, kMediaFlag,    kQuality,      kMicroWeave,   kNotConsulted,
    kNotConsulted,    kNotConsulted, kBottomMargin, kTrayAutoSize, nullptr,
};

// StartJob picks the list by colour code, not pixel format, so black-saving mono jobs use the
// colour list.
const PrintModeLists PrintModeTable = {kColorModes, kMonoModes};

}  // namespace job
