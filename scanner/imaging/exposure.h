// Inside libtovan: the exposure analysis and the tone tables. Plain
// functions over one process-wide unit: histograms, the analysed area,
// working levels and tuning values. One analysis or table build runs at a
// time (AE_Mutex); the tuning persists for the process.
#ifndef VRK_SCANNER_IMAGING_EXPOSURE_H
#define VRK_SCANNER_IMAGING_EXPOSURE_H

#include <cstddef>
#include <cstdint>
#include <mutex>

// --- records ----------------------------------------------------------------------

struct COORDINATE {
  std::int32_t x, y;  // column, row
};

// Leftmost, topmost, rightmost and bottommost corner. An axis-aligned
// rectangle has corners 0 and 1 equal (left-top) and 2 and 3 equal
// (right-bottom); any other valid quadrilateral is rotated.
struct AREA {
  COORDINATE corner[4];
};

struct AE_BmpInfo {
  unsigned char* pixels;  // row 0
  std::int32_t width, height, rowBytes;
  std::int32_t bits;  // only 24 is analysed
  AREA area;
  std::int16_t Order;  // 0: bytes R, G, B; 1: B, G, R
};

// The flat image of AE_AnalyzeFlat and AE_HistogramRect.
struct FIT_Bitmap {
  std::int16_t width, height, rowBytes;
  std::int16_t left, right, top, bottom;  // inclusive
  std::uint8_t reserved[18];
  unsigned char* pixels;
};
static_assert(offsetof(FIT_Bitmap, bottom) == 12);
static_assert(offsetof(FIT_Bitmap, pixels) == 32);

// The exposure parameters the analysis fits and the tone tables consume.
struct AE_PARA {
  double ChGamma[3];         // channel curve gamma; negative for a falling curve
  double ChOffset[3];        // channel curve offset, stops
  double ChCast[3];          // colour cast, stops, relative to channel 1
  std::int16_t Gamma100;     // overall gamma x 100
  std::int16_t Exposure;     // tenths of a stop, -10..20, tied to Highlight
  std::int16_t Highlight;    // input level that maps to 245
  std::int16_t Shadow;       // input level that maps to 8 (0: none)
  std::int16_t CastPercent;  // share of ChCast the tables remove
  std::int16_t Mode;         // tone mode 0..3
  std::int16_t Margin;       // 1: the analysis leaves a margin
  double BaseGamma;
  double TargetGamma;
  const unsigned char* CommonLut;   // 256 entries for every channel, or null
  const unsigned char* ChannelLut;  // 3 x 256 entries, or null
  bool AltTuning;
};
static_assert(offsetof(AE_PARA, Gamma100) == 72);
static_assert(offsetof(AE_PARA, Margin) == 84);
static_assert(offsetof(AE_PARA, BaseGamma) == 88);
static_assert(offsetof(AE_PARA, CommonLut) == 104);
static_assert(offsetof(AE_PARA, AltTuning) == 120);

// A control point of a user curve.
struct GAMMAPOINT {
  std::int16_t x, y;
  std::int32_t used;
};
static_assert(sizeof(GAMMAPOINT) == 8);

// --- unit state -------------------------------------------------------------------
//
// Counts are 64-bit so that no image the records can describe overflows
// them.

extern std::int64_t AE_Hist[3][256];  // channel 0 is red
extern std::int64_t AE_SumHist[768];  // R + G + B, from AE_HistogramArea only
extern std::int64_t AE_HistCount;
extern std::int64_t AE_WindowCount[3];
extern bool AE_Rotated;
extern std::int32_t AE_AreaBounds[4];  // first, last column; first, last row (inclusive)
extern double AE_EdgeLines[4][2];      // slope, intercept: 0-1, 1-2, 3-2, 0-3
extern double AE_ShadowLevels[3];
extern double AE_HighLevels[3];
extern double AE_NegHigh1[3];
extern double AE_NegHigh2[3];
extern double AE_SumHigh;
extern std::int64_t AE_SumCount;
extern double AE_GreyLog[3];
extern double AE_HighLog[3];
extern double AE_ShadowLog[3];

// Work values, reset by AE_ResetWork.
extern double AE_ShadowStart[3];
extern std::int16_t AE_ShadowBound;
extern std::int16_t AE_HighBound;
extern std::int16_t AE_PeakBound;
extern std::int16_t AE_FixedBound;
extern double AE_FixedLow;

// Tuning that persists once changed.
extern std::int16_t AE_HighFloor;
extern double AE_NegShadowRatio;
extern double AE_NegShadowRatio2;
extern double AE_NegShadowRatio3;
extern double AE_FixedShadowRatio;
extern int AE_ShadowLevel;  // 8; 16 after a table build with AltTuning

constexpr int AE_MarginPercent = 10;
constexpr int AE_WindowUnit = 10000;
constexpr int AE_LowestStart = 25;
constexpr std::int16_t AE_RefHighlight = 245;
constexpr std::int16_t AE_RefShadow = 8;

constexpr double AE_NegGammaSpread = 0.6;
constexpr double AE_NegGammaScale = 1.0;
constexpr double AE_FixedGammaScale = 1.2;
constexpr double AE_ToeHeight = 32.0;
constexpr double AE_ToePower = 2.0;
constexpr int AE_ShadowFloor = 0;
constexpr int AE_ShadowPower = 2;
constexpr int AE_ShoulderStart = 208;
constexpr int AE_ShoulderTop = 253;
constexpr double AE_ShoulderPower = 6.0;

// Held by every entry that reads or writes the unit; recursive, as the
// entries call one another.
std::recursive_mutex& AE_Mutex();

// --- arithmetic ---------------------------------------------------------------------

// lg(v) = log10(v) x 3.321928095.
double AE_Lg(double v);
// trunc(v) as a 16-bit value: NaN gives 0, values beyond the range its end.
std::int16_t AE_Short(double v);
// num / den with a denominator that cannot reach 0.
double AE_Div(double num, double den);

// --- entries and unit (exposure analysis) -----------------------------------------------

bool AE_Analyze(AE_BmpInfo* image, AE_PARA* p);
void AE_AnalyzeFlat(float gamma[3], float offset[3], short* highlight, short* shadow,
                    float* overall_gamma, float cast[3], FIT_Bitmap const* image, short mode,
                    float base_gamma, float target_gamma);
void AE_SetTuning(short v);
void AE_ResetWork();
void AE_HistogramRect(FIT_Bitmap* image);
short SplitTokens(unsigned char const* text, short n, unsigned char** out);

// Area.
bool AE_ClassifyArea(const AREA* area);
bool AE_SetArea(const AREA* area, int margin);
bool AE_InArea(int x, int y);
bool AE_EdgeLine(double px, double py, double qx, double qy, double* line);
void AE_Rotate(double x, double y, double c, double s, double* rx, double* ry);

// Histograms over the image's area (margin in percent).
bool AE_HistogramArea(const AE_BmpInfo* image, int margin);
bool AE_HistogramAveraged(const AE_BmpInfo* image, int margin);
bool AE_HistogramMixed(const AE_BmpInfo* image, const double mix[3][3]);

// Level searches.
void AE_CountWindow(const short lo[3], short hi);
double AE_LevelFromTop(int c, double lo, int start, double ratio);
double AE_LevelFromBottom(int c, int start, int hi, double ratio);
void AE_TopLevels(double out[3], double ratio, const double lo[3], short hi);
void AE_TopLevelsShort(short out[3], double ratio, const short lo[3], short hi);
void AE_BottomLevels(double out[3], double ratio, const double start[3], short hi);
void AE_BottomLevelsShort(short out[3], double ratio, short start, short hi);
bool AE_WindowIsThin();
double AE_SortMin(double* v, int n);

// Level helpers.
short AE_LevelToExposure(short level);
short AE_ExposureToLevel(short step);
short AE_MaxLevel(short const* v, int n, int* index);
short AE_MinLevel(short const* v, int n, int* index);

// --- fits by tone mode -------------------------------------------------------------------

// False, the record's levels untouched, for a mode outside 0..3.
bool AE_Fit(AE_PARA* p);
void AE_NegPrepare(AE_BmpInfo* image);

void AE_LevelsPositive(short* hl, short* sh);
void AE_LevelsReflective(AE_PARA* p, short* hl, short* sh);
short AE_PeakHighlights(const short lo[3], short hi, short h[3]);
bool AE_ColourTest(short const v[3]);
void AE_RefineShadows(short s[3], short const h[3]);
void AE_SumHighlight(short top);
void AE_ShadowGamma(AE_PARA* p);
void AE_CastFromLevels(AE_PARA* p);
void AE_CastOffsets(AE_PARA* p, short const v[3]);
void AE_CastStrength(AE_PARA* p, short* hl);
void AE_NegRange();
void AE_FitNegative(AE_PARA* p);
void AE_LimitRange(double S[3], double H[3], double lim);
void AE_BalanceRange(double S[3], double H[3], double pos);
short AE_NegGamma(AE_PARA* p);
void AE_FitFixed(AE_PARA* p);
void AE_ChannelsFromLevels(AE_PARA* p, const double S[3], const double H[3]);
void AE_InitChannels(AE_PARA* p);
void AE_DefaultLevels(short* hl, short* sh);
void AE_ZeroCast(AE_PARA* p);

// --- tone tables ------------------------------------------------------------------------

void AE_BuildLut(AE_PARA* p, unsigned char* lut);
void AE_ShadowToe(double* curves);
void AE_NegShoulder(double* curves);
void AE_LutToBytes(double const* curves, unsigned char* lut);
unsigned char AE_Run(AE_BmpInfo* image, AE_PARA* p);
void AE_MakeLut(AE_PARA* p, unsigned char* lut);
double AE_PairMean(double const v[3]);
void AE_SyncExposure(AE_PARA* p, int direction);
void AE_SetLevelFromPicks(AE_PARA* p, short const levels[3], int which);
void AE_MapLevels(double const g[3], double const offset[3], double const cast[3],
                  short cast_percent, short const in[3], short out[3]);
short AE_ApplyGamma(double v, double g);

bool GammaSplineSolve(double const* x, double const* y, double* m, long n);
double GammaSplineEval(double const* x, double const* y, double const* m, long n, double at);
void GammaPointsToLut(GAMMAPOINT* points, unsigned char* lut);

#endif  // VRK_SCANNER_IMAGING_EXPOSURE_H
