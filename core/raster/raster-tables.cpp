// Bounded readers of the model tables.

#include "core/raster/raster-tables.h"

#include "core/port/port.h"

namespace raster_tables {

View::View(int type, void* provider) : provider_(provider) {
  data_ = os_get_model_table(type, provider, &size_);
  // With the size forced to 0, has(0) is false and at() returns its fallback, so a failed lookup
  // acts like an empty table.
  if (!data_) size_ = 0;
}

View::~View() {
  if (data_) os_release_model_table(data_, provider_);
}

// Scans in table order, so the first of duplicate keys wins; the outputs are written only on a
// match.
bool View::find_sequence(int key, std::size_t* values, int* n) const {
  if (!ok() || !has(0)) return false;
  const int count = data_[0];
  std::size_t at = 1;
  for (int r = 0; r < count; ++r) {
    if (!has(at, 2)) return false;
    const int id = data_[at];
    const int len = data_[at + 1];
    // The sign test must come first, since a negative len would become a huge std::size_t.
    if (len < 0 || !has(at + 2, static_cast<std::size_t>(len))) return false;
    if (id == key) {
      *values = at + 2;
      *n = len;
      return true;
    }
    at += 2 + static_cast<std::size_t>(len);
  }
  return false;
}

bool View::find_nozzle_index(int key, std::size_t* pairs, int* n, int* total) const {
  if (!ok() || !has(0)) return false;
  const int count = data_[0];
  std::size_t at = 1;
  for (int r = 0; r < count; ++r) {
    if (!has(at, 3)) return false;
    const int id = data_[at];
    const int len = data_[at + 1];
    // Each entry is a pair, so with at = 1 and len = 4 the pairs fill offsets 4 to 11 and the next
    // record starts at 12.
    if (len < 0 || !has(at + 3, 2 * static_cast<std::size_t>(len))) return false;
    if (id == key) {
      *pairs = at + 3;
      *n = len;
      *total = data_[at + 2];
      return true;
    }
    at += 3 + 2 * static_cast<std::size_t>(len);
  }
  return false;
}

bool View::find_six_region(int key, std::size_t* rows) const {
  if (!ok()) return false;
  std::size_t at = 0;
  // A negative key or the table's end stops the scan, so a negative search key never matches.
  while (has(at) && data_[at] >= 0) {
    if (!has(at, kSixRecordLength)) return false;
    // Every record is {key, 6, 15, ...}; anything else is a broken table.
    if (data_[at + 1] != 6 || data_[at + 2] != kSixRowLength) return false;
    if (data_[at] == key) {
      *rows = at + 3;
      return true;
    }
    at += kSixRecordLength;
  }
  return false;
}

}  // namespace raster_tables
