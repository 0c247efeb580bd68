// Rule tables: the printer model's built-in knowledge of which command
// parameters fit which job.
//
// A rule table is an array of 16-bit words that the porting layer returns by
// id. Three shapes exist, told apart by how they are referred to:
//   chain record    {parameter id, value, next id}; parameter id 0 makes the
//                   value the id of a decision table; next 65535 ends it;
//   decision table  {-, -, rows R, keys K, values V, K attribute ids,
//                   V parameter ids, R rows of K keys then V values};
//   index table     {default, dimensions D, per dimension {attribute id,
//                   N, N values}, data}, the first dimension varying fastest.
// In a value position 20001..65534 refers to an index table whose result
// replaces it; 65535 means "any" in a key and "no value" (-1) in a result.
//
// The reader trusts nothing in a table: every read is checked against the
// table's size, and a chain or lookup that comes back to a table it is
// already in fails instead of looping.
#ifndef VRK_DRIVER_JOB_RULE_TABLES_H
#define VRK_DRIVER_JOB_RULE_TABLES_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/job/rule-ids.h"

namespace job {

namespace rule {
inline constexpr std::uint16_t kAny = 65535;       // key: matches any value
inline constexpr std::uint16_t kNoValue = 65535;   // result: not given (-1)
inline constexpr std::uint16_t kNotFound = 65534;  // index lookup failed
inline constexpr std::uint16_t kFirstReference = 20001;
inline constexpr std::uint16_t kLastReference = 65534;
inline constexpr std::uint16_t kEndOfChain = 65535;

inline bool IsReference(std::uint16_t v) {
  return v >= kFirstReference && v <= kLastReference;
}
}  // namespace rule

// A fixed array of (parameter id, value) pairs with a cursor.
class ParamList {
 public:
  static constexpr int kMaxCapacity = 32767;

  // Room for `capacity` pairs (1 to kMaxCapacity); ok() tells whether the
  // room was had.
  explicit ParamList(int capacity);
  virtual ~ParamList();
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;

  bool ok() const { return pairs_ != nullptr; }
  int capacity() const { return capacity_; }
  int count() const { return count_; }

  // False when the list is full.
  bool Append(std::int16_t id, std::int16_t value);

  // The value of the first pair with that id; -1 when there is none.
  std::int16_t Get(int id) const;
  bool Has(int id) const;

  void ResetIndex() { cursor_ = 0; }
  bool HasMore() const { return cursor_ < count_; }
  // Moves to the next pair; true while the cursor stands on a pair.
  bool Next();
  // The pair at the cursor, or at i; -1 when there is none.
  std::int16_t CurrentId() const { return IdAt(cursor_); }
  std::int16_t CurrentValue() const { return ValueAt(cursor_); }
  std::int16_t IdAt(int i) const;
  std::int16_t ValueAt(int i) const;
  int cursor() const { return cursor_; }

 private:
  struct Pair {
    std::int16_t id;
    std::int16_t value;
  };
  Pair* pairs_;
  std::int16_t capacity_;
  std::int16_t count_ = 0;
  std::int16_t cursor_ = 0;
};

using ParamListPtr = std::unique_ptr<ParamList>;

// The job's attribute values by attribute id.
class RuleKey {
 public:
  RuleKey() { Reset(); }

  // Every attribute -1, except 13, 48, 51, 55, 56 and 11018, which are 0.
  void Reset();
  // Attributes 15 to 21 (the identity's rule bytes) back to -1.
  void ResetIdentityBytes();

  // -1 for an attribute the key does not hold.
  std::int16_t Get(int attribute) const;
  // Attributes the key does not hold are ignored.
  void Set(int attribute, std::int16_t value);

 private:
  static constexpr int kLowCount = kAttrColorForced + 1;  // attributes 0 to 56
  // The parameters that later tables key on.
  static constexpr int kHighIds[] = {kPMediaId,       kPDotConfig,  kPDotKey,     kPDotSize,
                                     kPRasterExtra,   kPLayoutKeyA, kPRemoteKey,  kPLayoutKeyB,
                                     kPPaperId,       kPRemoteKey1, kPRemoteKey2, kPRemoteKey3,
                                     kAttrRuleSetting};
  static constexpr int kHighCount = sizeof kHighIds / sizeof kHighIds[0];
  static int HighSlot(int attribute);

  std::int16_t low_[kLowCount];
  std::int16_t high_[kHighCount];
};

class RuleTableReader {
 public:
  static constexpr int kListRoom = 100;
  static constexpr int kMaxPairs = 99;  // the last place is never filled

  virtual ~RuleTableReader() = default;

  // The pairs of the chain that starts at `id`; null when it fails (a
  // missing or malformed table, a loop, a failed lookup, a 100th pair).
  // A list whose room cannot be had throws JobError
  // (kMemoryAllocation), here and in EvaluateDecisionTable.
  ParamListPtr Evaluate(int id, const RuleKey& key) const;

  // The pairs of the first matching row; null when no row matches or the
  // table cannot be used.
  ParamListPtr EvaluateDecisionTable(int id, const RuleKey& key) const;

  // The index table's entry for the key; rule::kNotFound when it fails.
  std::uint16_t LookupIndexTable(int id, const RuleKey& key) const;

  static void FreeList(ParamListPtr& list) { list.reset(); }

 private:
  enum class Selection { kRow, kNoRow, kFailed };
  Selection SelectRow(int id, const RuleKey& key, ParamListPtr* out) const;
  std::uint16_t Lookup(int id, const RuleKey& key, int depth, const int* path) const;
};

}  // namespace job

#endif  // VRK_DRIVER_JOB_RULE_TABLES_H
