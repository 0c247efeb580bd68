// Drawing of the synthetic alignment sheets.
#include "tools/generators/gen-patterns/patterns.h"

#include <algorithm>
#include <cstdio>

#include "tools/generators/font5x7/font5x7.h"

namespace patterns {

namespace {

constexpr int kNumberScale = 4;  // digits under the patterns: 20 x 28 pixels
constexpr int kLabelScale = 5;   // set labels "#1".."#5"

// The patch sheet: squares of vertical line pairs.
constexpr int kPatchTop = 60;
constexpr int kPatchLabelX = 40;
// The widest row holds nine squares and ends at 240 + 8 * 290 + 200 = 2760, inside the 2892-pixel
// sheet.
constexpr int kPatchLeft = 240;
constexpr int kPatchPitch = 290;
constexpr int kPatchSquare = 200;
constexpr int kPatchHeight = 160;
// A square, the gap and its number take 160 + 20 + 28 = 208 pixels, leaving 52 free before the
// next row.
constexpr int kPatchRow = 260;
constexpr int kPatchSets = 5;
// The alignment values of the choices, as in the library's value tables.
const int kMonoValues[7] = {-3, -2, -1, 0, 1, 2, 3};
// Six is the largest offset that fits. The second line of a pair then starts 2 or 14 pixels into
// the 16-pixel period, touching a neighbouring black line without covering it.
const int kColourValues[9] = {-6, -4, -2, -1, 0, 1, 2, 4, 6};

// The band sheets: blocks of horizontal lines whose right half is stepped.
constexpr int kBandTop = 60;
constexpr int kBandLeft = 40;
constexpr int kBandPitch = 401;
constexpr int kBandWidth = 320;
constexpr int kBandHeight = 240;
constexpr int kBandCount = 7;

constexpr int kGap = 20;  // between a pattern and its number

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kSetColours[kPatchSets] = {
    {0, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 255}};
constexpr Rgb kBandColour{0, 255, 255};

// Starts as white paper. Text draws through Fill, so clipping and the choice between grey and RGB
// are handled in one place.
class Canvas {
 public:
  Canvas(int width, int height, int channels) {
    image_.width = width;
    image_.height = height;
    image_.channels = channels;
    image_.pixels.assign(static_cast<std::size_t>(width) * height * channels, 255);
  }
  void Fill(int x, int y, int w, int h, Rgb c) {
    // Clips to the image, so a rectangle partly or wholly outside it is cut or dropped and no
    // write leaves the buffer.
    for (int yy = std::max(y, 0); yy < std::min(y + h, image_.height); ++yy)
      for (int xx = std::max(x, 0); xx < std::min(x + w, image_.width); ++xx) {
        std::uint8_t* p =
            &image_.pixels[(static_cast<std::size_t>(yy) * image_.width + xx) * image_.channels];
        if (image_.channels == 1) {
          // The weights add up to 1000, so black stays 0 and white stays 255.
          p[0] = static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b) / 1000);
        } else {
          p[0] = c.r;
          p[1] = c.g;
          p[2] = c.b;
        }
      }
  }
  // A text of digits and "#" with its top left corner at (x, y).
  void Text(const std::string& text, int x, int y, int scale) {
    for (char ch : text) {
      // A character with null rows draws nothing but still advances x. In each row, bit 4 is the
      // leftmost column.
      const std::uint8_t* rows = font5x7::Rows(ch);
      for (int row = 0; rows != nullptr && row < font5x7::kRows; ++row)
        for (int col = 0; col < font5x7::kColumns; ++col)
          if (rows[row] >> (4 - col) & 1)
            Fill(x + col * scale, y + row * scale, scale, scale, kBlack);
      x += 6 * scale;
    }
  }
  // Moves the pixels out, so this must be the last call on the canvas.
  Image Take() { return std::move(image_); }

 private:
  Image image_;
};

// Each character advances six columns, five of glyph and one blank; the last blank is taken off.
// Two digits at scale 4 give 2 * 24 - 4 = 44.
int text_width(const std::string& text, int scale) {
  return static_cast<int>(text.size()) * 6 * scale - scale;
}

// The number of a pattern, centred under it.
void number_under(Canvas* c, const Rect& r, int n) {
  const std::string text = std::to_string(n);
  c->Text(text, r.x + (r.w - text_width(text, kNumberScale)) / 2, r.bottom() + kGap, kNumberScale);
}

// These counts must match the lengths of kMonoValues and kColourValues, which draw indexes by
// position in the set.
int patches_in_set(int set) {
  return set == 0 ? 7 : 9;
}

}  // namespace

Layout layout(Sheet sheet) {
  Layout l;
  l.width = kSheetWidth;
  if (sheet == Sheet::kPatch) {
    for (int s = 0; s < kPatchSets; ++s) {
      std::vector<Rect> row;
      row.reserve(patches_in_set(s));
      for (int i = 0; i < patches_in_set(s); ++i)
        row.push_back(
            {kPatchLeft + i * kPatchPitch, kPatchTop + s * kPatchRow, kPatchSquare, kPatchHeight});
      l.sets.push_back(row);
    }
    l.height = kPatchTop + kPatchSets * kPatchRow;
  } else {
    std::vector<Rect> row;
    row.reserve(kBandCount);
    for (int i = 0; i < kBandCount; ++i)
      row.push_back({kBandLeft + i * kBandPitch, kBandTop, kBandWidth, kBandHeight});
    l.sets.push_back(row);
    // The 7 is the digit height in font rows: 60 + 240 + 20 + 28 + 60 = 408.
    l.height = kBandTop + kBandHeight + kGap + 7 * kNumberScale + kBandTop;
  }
  return l;
}

Image draw(Sheet sheet) {
  const Layout l = layout(sheet);
  Canvas c(l.width, l.height, in_colour(sheet) ? 3 : 1);
  if (sheet == Sheet::kPatch) {
    // Pairs of 2-pixel lines 16 pixels apart: the second line of a pair is
    // moved by the pattern's value, in the set's colour.
    for (int s = 0; s < kPatchSets; ++s) {
      const Rect& first = l.sets[s].front();
      c.Text("#" + std::to_string(s + 1), kPatchLabelX, first.y + (first.h - 7 * kLabelScale) / 2,
             kLabelScale);
      for (std::size_t i = 0; i < l.sets[s].size(); ++i) {
        const Rect& r = l.sets[s][i];
        const int value = s == 0 ? kMonoValues[i] : kColourValues[i];
        // Only whole periods are drawn: 12 pairs in a 200-pixel square, the last at x = 176.
        for (int x = 0; x + 16 <= r.w; x += 16) {
          c.Fill(r.x + x, r.y, 2, r.h, kBlack);
          // With value 0 the line sits midway between two black ones, which makes the evenly
          // spaced pattern.
          c.Fill(r.x + x + 8 + value, r.y, 2, r.h, kSetColours[s]);
        }
        number_under(&c, r, static_cast<int>(i) + 1);
      }
    }
  } else {
    // 3-pixel lines 12 pixels apart; the right half's lines are moved down
    // by the pattern's step (twice as far on the colour sheet).
    const bool colour = sheet == Sheet::kBandColor;
    for (int i = 0; i < kBandCount; ++i) {
      const Rect& r = l.sets[0][i];
      // Runs from -3 to 3, or -6 to 6 in colour. The fourth band has shift 0, so its two halves
      // join into straight lines.
      const int shift = (i - 3) * (colour ? 2 : 1);
      // Starting at 8 leaves room for the largest upward shift. The last line, at y = 224, ends at
      // 233 of 240 when moved down by 6.
      for (int y = 8; y + 12 <= r.h; y += 12) {
        c.Fill(r.x, r.y + y, r.w / 2, 3, kBlack);
        c.Fill(r.x + r.w / 2, r.y + y + shift, r.w / 2, 3, colour ? kBandColour : kBlack);
      }
      number_under(&c, r, i + 1);
    }
  }
  return c.Take();
}

// The bounds start inverted, so the first inked pixel sets all four; x1 still at -1 means a blank
// image, which gives an all-zero Rect.
Rect ink_box(const Image& image) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p =
          &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * image.channels];
      // One channel below 255 is enough to count as ink; yellow differs from paper only in blue.
      bool paper = true;
      for (int c = 0; c < image.channels; ++c)
        paper = paper && p[c] == 255;
      if (paper) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  return x1 < 0 ? Rect{} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

const char* image_name(Sheet sheet) {
  switch (sheet) {
    case Sheet::kPatch:
      return "patch.ppm";
    case Sheet::kBand:
      return "band.pgm";
    case Sheet::kBandColor:
      return "band-color.ppm";
  }
  return "";
}

// The patch sheet counts as colour although its first set is black. draw takes the channel count
// from here, and it must agree with the extension in image_name.
bool in_colour(Sheet sheet) {
  return sheet != Sheet::kBand;
}

bool write_pnm(const Image& image, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P%c\n%d %d\n255\n", image.channels == 3 ? '6' : '5', image.width, image.height);
  const bool ok =
      std::fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  // fclose comes first so the file is closed even after a short write. Its result counts because
  // buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace patterns
