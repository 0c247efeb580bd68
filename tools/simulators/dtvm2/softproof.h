// Soft proof: what a printed page of the virtual printer would look like.
//
// The dots of each ink plane are gathered back onto the pixels of the input
// image (every input pixel covers a block of dot cells), as ink amounts: the
// drop volume of each dot relative to the volume a cell holds when the ink
// fills the paper at that resolution. A dot gain a + g a (1 - a) and a cap at
// 1 turn amounts into coverage, and the inks' band densities mix
// subtractively into R, G, B. The constants follow the printer model the
// colour tables are built for (plain paper), so a page the driver printed
// well comes back close to its input.
#ifndef VRK_TOOLS_SIMULATORS_DTVM2_SOFTPROOF_H
#define VRK_TOOLS_SIMULATORS_DTVM2_SOFTPROOF_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/printer.h"

namespace dtvm2 {

// Large drops a position of the three-size dot-weight sets at full ink.
constexpr double kThreeSizeFill = 0.96;

struct InkModel {
  // Drop volumes relative to the large drop, by 2-bit dot code; `single`
  // is the drop of a plane of one bit per dot.
  double small = 0.30, medium = 0.55, large = 1.0, single = 0.55;
  // Large drops per cell that fill the paper with one ink.
  double full = kThreeSizeFill;
  double gain = 0.26;     // mid-tone dot gain
  double density = 0.72;  // ink density of the media relative to glossy

  // The drop volume of a dot code of a plane of `bits` bits per dot.
  double volume(int code, int bits) const;
};

// The media groups of the colour tables.
enum class Media { kPlain, kMatte, kGlossy };

// The model for a print resolution, media group and ink use: the fill
// volumes of the dot-weight sets the driver's tables choose (black alone
// has sets of its own, binary ones at one bit a dot), the media's ink
// density and its dot gain, which finer dots raise.
InkModel ink_model_for(int x_dpi, int y_dpi, Media media = Media::kPlain, bool blackOnly = false);

// Where the input image lies on the dot planes.
struct ProofGrid {
  int dot_x_dpi = 720, dot_y_dpi = 720;  // grid of the planes
  int in_x_dpi = 720, in_y_dpi = 720;    // resolution of the input image
  long origin_row = 0, origin_col = 0;   // dot cell of input pixel (0, 0)
  long width = 0, height = 0;            // input pixels
  // The dot cells [first, last) that input column x or row y covers; where
  // the input is finer than the dots, several pixels share one cell.
  long col0(long x) const { return origin_col + x * dot_x_dpi / in_x_dpi; }
  long col1(long x) const {
    return std::max(col0(x) + 1, origin_col + (x + 1) * dot_x_dpi / in_x_dpi);
  }
  long row0(long y) const { return origin_row + y * dot_y_dpi / in_y_dpi; }
  long row1(long y) const {
    return std::max(row0(y) + 1, origin_row + (y + 1) * dot_y_dpi / in_y_dpi);
  }
};

// The dot cells that hold ink on any plane, as [row0, row1) x [col0, col1);
// empty (row1 <= row0) on a page without a dot.
struct Bounds {
  long row0 = 0, row1 = 0, col0 = 0, col1 = 0;
};
Bounds ink_bounds(const Page& page);

struct Rgb {
  std::uint8_t r, g, b;
};

// The inks of the proof in a fixed order, and their band densities (red,
// green, blue light) at full coverage on glossy media.
struct ProofInk {
  int colour;
  double bands[3];
};
const std::vector<ProofInk>& proof_inks();

class SoftProof {
 public:
  SoftProof(const Page& page, const ProofGrid& grid, const InkModel& model);

  // Ink amount (0 none, 1 a full fill, more where the dots give more) of
  // one ink at one input pixel, before dot gain.
  double amount(int colour, long x, long y) const;
  // Coverage after dot gain, at most 1.
  double coverage(int colour, long x, long y) const;
  // The mean amount of an ink over [x0, x1) x [y0, y1).
  double mean_amount(int colour, long x0, long y0, long x1, long y1) const;
  // The proof colour of an input pixel (ink spreads: the amounts of its
  // 3 x 3 neighbourhood), and of the mean amounts over a rectangle.
  Rgb colour(long x, long y) const;
  Rgb mean_colour(long x0, long y0, long x1, long y1) const;

  // Writes the proof as a PNG, the amounts of `shrink` input pixels to a
  // side averaged into one; false on a file error.
  bool WritePng(const std::string& path, int shrink) const;
  // Row `oy` of that picture.
  void PictureRow(long oy, int shrink, std::vector<Rgb>* out) const;

  const ProofGrid& grid() const { return grid_; }

 private:
  // Amounts of every proof ink along input row y.
  void Row(long y, std::vector<std::array<double, 8>>* out) const;
  Rgb Mix(const std::array<double, 8>& amounts) const;

  const Page& page_;
  ProofGrid grid_;
  InkModel model_;
};

// Grain of a proof: the standard deviation of the grey (luma) of the proof
// picture's pixels (`shrink` input pixels to a side, as WritePng draws
// them) about the mean of the 3 x 3 pixels around each. Smooth gradients
// leave it nearly alone; dots that stand out on the paper raise it. Over
// the picture pixels that lie in [x0, x1) x [y0, y1) of the input with
// their neighbours and whose middle (in input pixels) `counts` accepts
// (null: every one); 0 when fewer than two do.
constexpr int kGrainShrink = 4;  // as the demo draws its proof
double proof_grain(const SoftProof& proof, long x0, long y0, long x1, long y1,
                   bool (*counts)(double x, double y, const void* data) = nullptr,
                   const void* data = nullptr, int shrink = kGrainShrink);

// A preview of the dots as their ink colours and sizes, `shrink` dot cells
// to a side averaged into one pixel, of the cells [0, width) x [0, height)
// from `origin` on. False on a file error.
bool write_scaled_preview_png(const Page& page, long origin_row, long origin_col, long width,
                              long height, int shrink, const std::string& path);
// The mean colour of that preview over the dot cells [row0, row1) x
// [col0, col1).
Rgb mean_preview_colour(const Page& page, long row0, long col0, long row1, long col1);

}  // namespace dtvm2

#endif  // VRK_TOOLS_SIMULATORS_DTVM2_SOFTPROOF_H
