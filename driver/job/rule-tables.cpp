// Rule-table reader and its parameter list and key.

#include "driver/job/rule-tables.h"

#include <initializer_list>

#include "core/port/job-error.h"
#include "core/port/port.h"
#include "driver/job/rule-ids.h"

namespace job {
namespace {

constexpr int kTableArgument = 3000;  // the porting layer does not look at it
constexpr int kMaxLookupDepth = 16;   // nested index references
constexpr int kMaxChainLength = 256;  // chain records in one evaluation

// One table as the porting layer gives it; every read is checked.
class Table {
 public:
  explicit Table(int id) : data_(os_get_resource_index(id, kTableArgument, &size_)) {}
  bool present() const { return data_ != nullptr; }
  std::size_t size() const { return size_; }
  bool Read(std::size_t i, std::uint16_t* out) const {
    if (!data_ || i >= size_) return false;
    *out = data_[i];
    return true;
  }

 private:
  std::size_t size_ = 0;
  const std::uint16_t* data_;
};

std::int16_t as_value(std::uint16_t word) {
  return static_cast<std::int16_t>(word);  // 65535 becomes -1
}

}  // namespace

// --- ParamList --------------------------------------------------------------

ParamList::ParamList(int capacity)
    : pairs_(capacity > 0 && capacity <= kMaxCapacity
                 ? static_cast<Pair*>(os_calloc(static_cast<long>(capacity) * sizeof(Pair)))
                 : nullptr),
      capacity_(pairs_ ? static_cast<std::int16_t>(capacity) : 0) {}

ParamList::~ParamList() {
  os_free(pairs_);
}

bool ParamList::Append(std::int16_t id, std::int16_t value) {
  if (count_ >= capacity_) return false;
  pairs_[count_].id = id;
  pairs_[count_].value = value;
  ++count_;
  return true;
}

std::int16_t ParamList::Get(int id) const {
  for (int i = 0; i < count_; ++i)
    if (pairs_[i].id == id) return pairs_[i].value;
  return -1;
}

bool ParamList::Has(int id) const {
  for (int i = 0; i < count_; ++i)
    if (pairs_[i].id == id) return true;
  return false;
}

bool ParamList::Next() {
  if (cursor_ < count_) ++cursor_;
  return cursor_ < count_;
}

std::int16_t ParamList::IdAt(int i) const {
  return i >= 0 && i < count_ ? pairs_[i].id : -1;
}

std::int16_t ParamList::ValueAt(int i) const {
  return i >= 0 && i < count_ ? pairs_[i].value : -1;
}

// --- RuleKey ----------------------------------------------------------------

int RuleKey::HighSlot(int attribute) {
  for (int i = 0; i < kHighCount; ++i)
    if (kHighIds[i] == attribute) return i;
  return -1;
}

void RuleKey::Reset() {
  for (auto& v : low_)
    v = -1;
  for (auto& v : high_)
    v = -1;
  // The flag attributes start as off.
  for (int a :
       {kAttrTray, kAttrRuleSettingOff, kAttrRuleSettingOn, kAttrWeaveOption, kAttrColorForced})
    low_[a] = 0;
  high_[HighSlot(kPRasterExtra)] = 0;
}

void RuleKey::ResetIdentityBytes() {
  for (int a = kAttrIdentityBytes; a < kAttrIdentityBytes + kIdentityByteCount; ++a)
    low_[a] = -1;
}

std::int16_t RuleKey::Get(int attribute) const {
  if (attribute >= 0 && attribute < kLowCount) return low_[attribute];
  const int slot = HighSlot(attribute);
  return slot >= 0 ? high_[slot] : -1;
}

void RuleKey::Set(int attribute, std::int16_t value) {
  if (attribute >= 0 && attribute < kLowCount) {
    low_[attribute] = value;
    return;
  }
  const int slot = HighSlot(attribute);
  if (slot >= 0) high_[slot] = value;
}

// --- RuleTableReader --------------------------------------------------------

std::uint16_t RuleTableReader::LookupIndexTable(int id, const RuleKey& key) const {
  return Lookup(id, key, 0, nullptr);
}

// `path` holds the ids of the lookups this one is nested in; coming back to
// one of them would never end, as the key does not change.
std::uint16_t RuleTableReader::Lookup(int id, const RuleKey& key, int depth,
                                      const int* path) const {
  for (int i = 0; i < depth; ++i)
    if (path[i] == id) return rule::kNotFound;
  if (depth >= kMaxLookupDepth) return rule::kNotFound;

  const Table t(id);
  if (!t.present()) return rule::kNotFound;

  std::uint16_t fallback = 0, dims = 0;
  if (!t.Read(0, &fallback) || !t.Read(1, &dims)) return rule::kNotFound;

  std::size_t pos = 2;
  std::size_t index[2] = {0, 0};
  std::size_t extent[2] = {0, 0};
  for (unsigned d = 0; d < dims; ++d) {
    std::uint16_t attribute = 0, n = 0;
    if (!t.Read(pos, &attribute) || !t.Read(pos + 1, &n)) return rule::kNotFound;
    pos += 2;
    const std::uint16_t want = static_cast<std::uint16_t>(key.Get(attribute));
    std::size_t found = n;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t v = 0;
      if (!t.Read(pos + i, &v)) return rule::kNotFound;
      if (v == want) {
        found = i;
        break;
      }
    }
    if (found == n) return fallback;  // no values, or the value is not there
    if (d < 2) {
      index[d] = found;
      extent[d] = n;
    }
    pos += n;
  }

  std::size_t entry;
  if (dims == 1) {
    entry = index[0];
  } else if (dims == 2) {
    entry = index[1] * extent[0] + index[0];
  } else {
    return rule::kNoValue;
  }
  std::uint16_t v = 0;
  if (!t.Read(pos + entry, &v)) return rule::kNotFound;
  if (!rule::IsReference(v)) return v;

  int inner[kMaxLookupDepth];
  for (int i = 0; i < depth; ++i)
    inner[i] = path[i];
  inner[depth] = id;
  return Lookup(v, key, depth + 1, inner);
}

RuleTableReader::Selection RuleTableReader::SelectRow(int id, const RuleKey& key,
                                                      ParamListPtr* out) const {
  // A missing table selects nothing, like one whose rows all miss.
  const Table t(id);
  if (!t.present()) return Selection::kNoRow;

  std::uint16_t rows = 0, keys = 0, values = 0;
  if (!t.Read(2, &rows) || !t.Read(3, &keys) || !t.Read(4, &values)) return Selection::kFailed;
  const std::size_t width = std::size_t{keys} + values;
  const std::size_t first_row = 5 + width;
  // The whole table must be there before any row is trusted.
  if (t.size() < first_row + std::size_t{rows} * width) return Selection::kFailed;

  std::size_t row = rows;
  for (std::size_t r = 0; r < rows && row == rows; ++r) {
    bool match = true;
    for (std::size_t k = 0; k < keys && match; ++k) {
      std::uint16_t attribute = 0, cell = 0;
      t.Read(5 + k, &attribute);
      t.Read(first_row + r * width + k, &cell);
      match = cell == rule::kAny || cell == static_cast<std::uint16_t>(key.Get(attribute));
    }
    if (match) row = r;
  }
  if (row == rows) return Selection::kNoRow;

  auto list = std::make_unique<ParamList>(values);
  if (values > 0 && !list->ok()) {
    // A row wider than a list can be is a malformed table; otherwise the
    // room was not had.
    if (values > ParamList::kMaxCapacity) return Selection::kFailed;
    throw JobError(JobMessage::kMemoryAllocation);
  }
  for (std::size_t v = 0; v < values; ++v) {
    std::uint16_t param = 0, cell = 0;
    t.Read(5 + keys + v, &param);
    t.Read(first_row + row * width + keys + v, &cell);
    if (rule::IsReference(cell)) {
      cell = LookupIndexTable(cell, key);
      if (cell == rule::kNotFound) return Selection::kNoRow;  // the row gives nothing usable
    }
    list->Append(as_value(param), as_value(cell));
  }
  *out = std::move(list);
  return Selection::kRow;
}

ParamListPtr RuleTableReader::EvaluateDecisionTable(int id, const RuleKey& key) const {
  ParamListPtr list;
  return SelectRow(id, key, &list) == Selection::kRow ? std::move(list) : nullptr;
}

ParamListPtr RuleTableReader::Evaluate(int id, const RuleKey& key) const {
  auto list = std::make_unique<ParamList>(kListRoom);
  if (!list->ok()) throw JobError(JobMessage::kMemoryAllocation);

  auto append = [&](std::int16_t p, std::int16_t v) {
    return list->count() < kMaxPairs && list->Append(p, v);
  };

  int visited[kMaxChainLength];
  int steps = 0;
  for (int next = id;;) {
    // A record met again would repeat the chain for ever.
    for (int i = 0; i < steps; ++i)
      if (visited[i] == next) return nullptr;
    if (steps == kMaxChainLength) return nullptr;
    visited[steps++] = next;

    const Table t(next);
    std::uint16_t p = 0, v = 0, following = 0;
    if (!t.Read(0, &p) || !t.Read(1, &v) || !t.Read(2, &following)) return nullptr;

    if (p != 0) {
      if (rule::IsReference(v)) {
        v = LookupIndexTable(v, key);
        if (v == rule::kNotFound) return nullptr;
      }
      if (!append(as_value(p), as_value(v))) return nullptr;
    } else {
      if (!rule::IsReference(v)) return nullptr;
      // A table that selects nothing (missing, no matching row, a lookup
      // that finds nothing usable) adds nothing; a malformed one fails the
      // chain.
      ParamListPtr row;
      switch (SelectRow(v, key, &row)) {
        case Selection::kFailed:
          return nullptr;
        case Selection::kNoRow:
          break;
        case Selection::kRow:
          for (int i = 0; i < row->count(); ++i)
            if (!append(row->IdAt(i), row->ValueAt(i))) return nullptr;
          break;
      }
    }
    if (following == rule::kEndOfChain) return list;
    next = following;
  }
}

}  // namespace job
