// Bounded text copies and rounding.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/utils/utils-private.h"

extern "C" {

char* str_clone(const char* text, int n) {
  if (text == nullptr || n <= 0) return nullptr;
  std::size_t size = static_cast<std::size_t>(n) + 1;
  // Sized past int for n = INT_MAX, so the wrapper's own size cannot wrap.
  auto copy = static_cast<char*>(std::calloc(1, size));
  if (copy == nullptr) err_system("mem_malloc");
  std::strncpy(copy, text, static_cast<std::size_t>(n));
  return copy;
}

int Round_Off(double x) {
  double rounded = std::trunc(x + 0.5);
  // Out of range and NaN have no int; the nearest one stands in.
  if (!(rounded >= static_cast<double>(INT_MIN))) return std::isnan(x) ? 0 : INT_MIN;
  if (rounded > static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(rounded);
}

}  // extern "C"
