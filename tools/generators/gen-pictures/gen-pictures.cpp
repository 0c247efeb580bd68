// gen-pictures: draws the navigator's pictures as small XPM pictograms into
// a directory, one file "<name>.xpm" for every picture the adjustment
// pages name: a printer with the sheet, cartridge, cover or progress that
// the page is about, the frames of a step drawn one stage apart.
//
// Usage: gen-pictures DIR
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 72;

// The palette: key and colour.
const char* const kColours[][2] = {
    {" ", "#FFFFFF"},  // background
    {".", "#000000"},  // outlines and printed marks
    {"+", "#A8A8A8"},  // printer body
    {"@", "#F4F4F4"},  // paper
    {"k", "#303030"},  // black cartridge
    {"c", "#00B0C0"},  // colour cartridge
    {"r", "#D00000"},  // arrows and highlights
};

class Picture {
 public:
  Picture() : rows_(kHeight, std::string(kWidth, ' ')) {}
  void Fill(int x, int y, int w, int h, char c) {
    for (int yy = std::max(0, y); yy < std::min(kHeight, y + h); ++yy)
      for (int xx = std::max(0, x); xx < std::min(kWidth, x + w); ++xx)
        rows_[yy][xx] = c;
  }
  void Box(int x, int y, int w, int h, char fill) {
    Fill(x, y, w, h, '.');
    Fill(x + 1, y + 1, w - 2, h - 2, fill);
  }
  // An arrow pointing down (dy > 0) or up, its tip at (x, y).
  void Arrow(int x, int y, int dy) {
    const int dir = dy > 0 ? 1 : -1;
    for (int i = 0; i < 6; ++i)
      Fill(x - i, y - dir * i, 2 * i + 1, 1, 'r');
    Fill(x - 1, dir > 0 ? y - dy : y + 6, 3, dy > 0 ? dy - 5 : -dy - 5, 'r');
  }
  void Printer() {
    Box(8, 36, 80, 28, '+');
    Fill(20, 44, 56, 3, '.');  // the paper slot
  }
  bool Write(const std::string& path, const std::string& name) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const int colours = sizeof kColours / sizeof kColours[0];
    std::fprintf(f, "/* XPM */\nstatic char *%s[] = {\n\"%d %d %d 1\",\n", name.c_str(), kWidth,
                 kHeight, colours);
    for (const auto& c : kColours)
      std::fprintf(f, "\"%s c %s\",\n", c[0], c[1]);
    for (int y = 0; y < kHeight; ++y)
      std::fprintf(f, "\"%s\"%s\n", rows_[y].c_str(), y + 1 < kHeight ? "," : "};");
    return std::fclose(f) == 0;
  }

 private:
  std::vector<std::string> rows_;
};

// A sheet standing in the printer's feeder, `up` pixels out of it.
void sheet(Picture* p, int up, bool printed) {
  p->Box(30, 36 - up, 36, up + 2, '@');
  if (printed)
    for (int x = 34; x < 62; x += 4)
      p->Fill(x, 40 - up, 1, std::min(10, up - 6), '.');
}

// A cartridge of either kind in the open printer, `lift` pixels above its seat.
void cartridge(Picture* p, int x, char ink, int lift, bool highlight) {
  if (highlight) p->Fill(x - 2, 28 - lift, 20, 24, 'r');
  p->Box(x, 30 - lift, 16, 20, ink);
}

void cover_open(Picture* p, int stage) {
  // The cover turns up about its back edge, one stage at a time.
  const int rise = 4 + 6 * stage;
  p->Fill(8, 36 - rise, 80, 3, '.');
  p->Fill(8, 39 - rise, 2, rise, '.');
}

struct Scene {
  const char* name;
  void (*draw)(Picture*, int frame);
  int frame;
};

void alignment(Picture* p, int) {
  p->Printer();
  sheet(p, 26, true);
}
void load_sheet(Picture* p, int) {
  p->Printer();
  sheet(p, 18, false);
  p->Arrow(48, 40, 14);
}
void reload_sheet(Picture* p, int) {
  p->Printer();
  sheet(p, 18, true);
  p->Arrow(48, 40, 14);
}
void both(Picture* p, int which) {
  p->Printer();
  cover_open(p, 2);
  cartridge(p, 28, 'k', 0, which == 1);
  cartridge(p, 52, 'c', 0, which == 2);
}
void open_cover(Picture* p, int frame) {
  p->Printer();
  cover_open(p, frame);
}
// The stages of a cartridge change: out of its seat, a new one, into it.
void lift_out(Picture* p, int frame, char ink) {
  p->Printer();
  cover_open(p, 2);
  cartridge(p, ink == 'k' ? 28 : 52, ink, 6 * frame, false);
  p->Arrow(ink == 'k' ? 36 : 60, 8, -10);
}
void new_cartridge(Picture* p, int frame, char ink) {
  p->Box(40, 20, 16, 20, ink);
  p->Fill(40 - 6 * frame, 16, 16, 4, 'r');  // the tape seal coming off
}
void put_in(Picture* p, int frame, char ink) {
  p->Printer();
  cover_open(p, 2);
  cartridge(p, ink == 'k' ? 28 : 52, ink, 18 - 4 * frame, false);
  p->Arrow(ink == 'k' ? 36 : 60, 12 + 4 * frame, 10);
}
void charging(Picture* p, int) {
  p->Printer();
  p->Box(20, 12, 56, 10, ' ');
  p->Fill(21, 13, 30, 8, 'c');
}

const Scene kScenes[] = {
    {"S1901", alignment, 0},
    {"A0101", load_sheet, 0},
    {"A0201", reload_sheet, 0},
    {"R01B01", both, 0},
    {"R01K01", both, 1},
    {"R01C01", both, 2},
    {"R0201", open_cover, 0},
    {"R0202", open_cover, 1},
    {"R0203", open_cover, 2},
    {"R0301", [](Picture* p, int f) { lift_out(p, f, 'k'); }, 0},
    {"R0302", [](Picture* p, int f) { lift_out(p, f, 'k'); }, 1},
    {"R0303", [](Picture* p, int f) { lift_out(p, f, 'k'); }, 2},
    {"R0401", [](Picture* p, int f) { new_cartridge(p, f, 'k'); }, 0},
    {"R0402", [](Picture* p, int f) { new_cartridge(p, f, 'k'); }, 1},
    {"R0403", [](Picture* p, int f) { new_cartridge(p, f, 'k'); }, 2},
    {"R0404", [](Picture* p, int f) { new_cartridge(p, f, 'k'); }, 3},
    {"R0501", [](Picture* p, int f) { put_in(p, f, 'k'); }, 0},
    {"R0502", [](Picture* p, int f) { put_in(p, f, 'k'); }, 1},
    {"R0503", [](Picture* p, int f) { put_in(p, f, 'k'); }, 2},
    {"R0504", [](Picture* p, int f) { put_in(p, f, 'k'); }, 3},
    {"R0701", [](Picture* p, int f) { lift_out(p, f, 'c'); }, 0},
    {"R0702", [](Picture* p, int f) { lift_out(p, f, 'c'); }, 1},
    {"R0703", [](Picture* p, int f) { lift_out(p, f, 'c'); }, 2},
    {"R0801", [](Picture* p, int f) { new_cartridge(p, f, 'c'); }, 0},
    {"R0802", [](Picture* p, int f) { new_cartridge(p, f, 'c'); }, 1},
    {"R0803", [](Picture* p, int f) { new_cartridge(p, f, 'c'); }, 2},
    {"R0804", [](Picture* p, int f) { new_cartridge(p, f, 'c'); }, 3},
    {"R0901", [](Picture* p, int f) { put_in(p, f, 'c'); }, 0},
    {"R0902", [](Picture* p, int f) { put_in(p, f, 'c'); }, 1},
    {"R0903", [](Picture* p, int f) { put_in(p, f, 'c'); }, 2},
    {"R0904", [](Picture* p, int f) { put_in(p, f, 'c'); }, 3},
    {"R0905", [](Picture* p, int f) { put_in(p, f, 'c'); }, 4},
    {"R1001", charging, 0},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen-pictures DIR\n");
    return 2;
  }
  for (const Scene& s : kScenes) {
    Picture p;
    s.draw(&p, s.frame);
    const std::string path = std::string(argv[1]) + "/" + s.name + ".xpm";
    if (!p.Write(path, s.name)) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
