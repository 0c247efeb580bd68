// Threshold matrices: blue-noise rank orders by void and cluster.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_MATRICES_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_MATRICES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/generators/gen-resources/text-source.h"

namespace rscgen {

struct MatrixSpec {
  int id = 0;
  bool magicForm = false;  // false: byte-header form
  int width = 0;
  int height = 0;
  double xSpacing = 1;  // physical dot pitch along x and y, in units of
  double ySpacing = 1;  // the finer one (360 x 120 dpi: 1 and 3)
  double sigma = 1.5;   // of the Gaussian filter, in units of the mean pitch
  std::uint64_t seed = 1;
  double initialDensity = 0.1;
  std::uint32_t maximum = 0;  // magic form: largest cell value
};

// The rank of every cell, row by row: a permutation of 0 .. cells - 1 whose
// every leading set of ranks is spread as evenly as the filter can tell,
// also across the edges, so the matrix tiles without seams.
std::vector<std::uint32_t> void_and_cluster(const MatrixSpec& spec);

// The block of a matrix: byte-header form with the ranks as cells, or magic
// form with the ranks scaled to 0 .. maximum.
Bytes matrix_block(const MatrixSpec& spec, const std::vector<std::uint32_t>& ranks);

std::vector<MatrixSpec> read_matrix_specs(const std::string& path);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_MATRICES_H
