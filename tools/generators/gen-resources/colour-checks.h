// What the levels of a colour table print, by the printer model they were
// chosen with, and the rules every table is held to before it is written.
//
// The print of a node is the soft proof's: each ink's volume, over the
// volume that fills the paper, gains dots as the media spreads them, the
// inks' band densities add, and the light left is judged as CIELAB (D65).
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_COLOUR_CHECKS_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_COLOUR_CHECKS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/generators/gen-resources/dot-weights.h"

namespace rscgen {

struct Lab {
  double L = 100, a = 0, b = 0;
};

// CIELAB of linear sRGB light.
Lab lab_of_linear(double r, double g, double b);

// Grid positions of the tables' axes.
extern const std::array<std::uint8_t, 17> kTableGrid;

class PrintModel {
 public:
  // Band densities (R, G, B) of cyan, magenta, yellow and black at full
  // coverage on this media, its dot gain, the set that lays the levels and
  // the ink volume that fills the paper (an amount of 1).
  PrintModel(const std::array<std::array<double, 3>, 4>& bands, double gain, const InkResponse& set,
             double full);

  // Levels may lie between whole levels (a table interpolated between its
  // nodes): volumes and dotted shares follow linearly.
  Lab Print(const std::array<double, 4>& levels) const;
  // Share of the dot positions a level dots.
  double Dotted(double level) const;

 private:
  double Volume(double level) const;

  std::array<std::array<double, 3>, 4> bands_;
  double gain_;
  const InkResponse& set_;
  double full_;
};

// What the rules ask of one table beyond what holds for all.
struct TableRules {
  // Colours lighter than this (proof L*) take at most kLightBlack of the
  // positions with black.
  double blackFreeAbove = 70;
  // Greys of this input level and darker dot black on at least as many
  // positions as each colour ink; 0 for none.
  int blackCarriesGreysFrom = 0;
  // Solid black is black ink alone.
  bool blackAlone = false;
};

constexpr double kLightBlack = 0.03;

// Empty when the table of 17 x 17 x 17 nodes of 4 levels (cyan, magenta,
// yellow, black; red slowest) keeps every rule, else the first it breaks:
// over every node, no colour lighter than the rule's L* with more black
// than kLightBlack and none darker than black; along the ramps from white
// to each primary and secondary colour and on to black, and from white to
// black, lightness never rising, the same two rules between the nodes, the
// greys neutral (|a*| and |b*| at most 3) and, where the table asks, black
// carrying the dark greys; solid black as the table asks.
std::string rule_fault(const PrintModel& model, const std::vector<std::uint8_t>& lut,
                       const TableRules& rules);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_COLOUR_CHECKS_H
