// A criteria tree prepared for evaluation over many rows: every leaf's value text is
// converted once, under the type its column was bound to, instead of once per row. The
// comparisons are those of EvaluateCriteria, which is built on this.
//
// Equality is also offered as hashes (EqualityHash, PreparedCriteria::PlanKey): two values
// that an equality leaf finds equal hash alike, so that a table can keep its rows by the
// hash of their key and find the candidates of a criteria that fixes the key in one probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corbel/criteria.h>

namespace corbel::store {

class PreparedCriteria {
 public:
  // Prepares a tree already bound to its table (ResolveCriteriaColumns). A NULL tree
  // matches every row. Throws std::bad_alloc only.
  explicit PreparedCriteria(const CriteriaNode *tree);

  // The leaves are tested one after another, left to right, each leading to the next leaf to
  // test or to the answer, so that a row costs no recursion and no call besides the leaves'
  // comparisons. The leaves tested and their order are those of the tree's short-circuit
  // evaluation.
  bool Matches(const RowObject *row) const {
    void *const *values = row->values;
    int32_t at = entry_;
    while (at >= 0) {
      const Node &n = nodes_[static_cast<std::size_t>(at)];
      // A null value satisfies no comparison.
      const void *value = values != nullptr ? values[n.column] : nullptr;
      at = value != nullptr && n.test(n, value) ? n.onTrue : n.onFalse;
    }
    return at == kTrue;
  }

  // One column of a key: its position in the table and its type code.
  struct KeyColumn {
    uint8_t position;
    uint8_t type;
  };
  // What the criteria say about a key. kScan: they do not fix every key column by an
  // equality leaf under the top-level ANDs (every row must be tested). kNothing: they fix
  // one to a value no row holds (they match no row). kProbe: every row they match has the
  // key hash *hash (KeyHash of its key values).
  enum class KeyPlan { kScan, kNothing, kProbe };
  KeyPlan PlanKey(const KeyColumn *keys, std::size_t count, uint64_t *hash) const;

  // The prepared nodes; public for the comparison functions that serve the leaves.
  enum class Kind : uint8_t { False, And, Or, Leaf };
  struct Node;
  // A leaf's comparison, chosen once for its column's type, its operator and the kind of
  // value it converted to; called with the row's non-null value.
  using Test = bool (*)(const Node &, const void *value);
  struct Node {
    Kind kind = Kind::False;
    uint8_t column = 0;
    uint8_t type = 0;  // leaves: the column's type code
    uint8_t op = 0;    // leaves: the CRITERIA_ operator
    int32_t left = -1, right = -1;  // inner nodes: positions in nodes_
    // Leaves: where the walk goes when the comparison holds or fails (a leaf's position in
    // nodes_, or kTrue / kFalse for the answer).
    int32_t onTrue = -1, onFalse = -1;
    Test test = nullptr;  // leaves
    int64_t i = 0;        // signed integer columns; decimal columns: power of ten of the first digit
    uint64_t u = 0;       // unsigned integer columns; decimal columns: 1 when negative
    float f = 0;          // float columns, rounded as their values are
    double d = 0;         // double columns
    std::string text;     // text columns, without the quotes; decimal columns: the digits
  };

  static constexpr int32_t kTrue = -1;
  static constexpr int32_t kFalse = -2;

 private:
  int32_t Add(const CriteriaNode *node);
  // Links the leaves of the subtree at `at` so that its answer leads to `whenTrue` or
  // `whenFalse`; returns where its evaluation starts (a leaf, or one of the two targets when
  // the subtree's answer is fixed).
  int32_t Link(int32_t at, int32_t whenTrue, int32_t whenFalse);
  // The first equality leaf on `column` among the leaves under the top-level ANDs of the
  // subtree at `at`, or NULL.
  const Node *EqualityOn(int32_t at, uint8_t column) const;

  std::vector<Node> nodes_;
  int32_t entry_ = kTrue;  // the first leaf to test, or the answer of a tree without leaves
};

// The hash of a non-null value of column type `type` as equality leaves compare it; nullopt
// for a value that equals nothing (not a number, a decimal text that is no number) and for
// the types whose leaves compare nothing.
std::optional<uint64_t> EqualityHash(uint8_t type, const void *value);

// Whether values of `type` have an EqualityHash.
bool HasEqualityHash(uint8_t type);

// The key hash of a row (or criteria) from the hashes of its key columns, in key order.
uint64_t CombineKeyHash(uint64_t hash, uint64_t column);
inline constexpr uint64_t kKeyHashSeed = 0x9e3779b97f4a7c15ULL;

// Three-way comparison of two decimal numbers written as texts (an optional sign, digits
// with an optional point, an optional exponent; blanks around), exactly: "0.1" and "0.10"
// are equal, "-1.5" is below "1". nullopt when either is not such a number.
std::optional<int> CompareDecimalTexts(std::string_view a, std::string_view b);

// Parses a criteria text with a line feed appended. NULL when it does not parse (the reason
// in GetCriteriaParseError on this thread) or memory runs out.
CriteriaNode *ParseCriteriaLine(std::string_view criteria);

// Parses `criteria`, binds it to `columns` (a Vector of ColumnDefn) and prepares it. NULL when
// the text does not parse (the reason in GetCriteriaParseError on this thread). Throws
// std::bad_alloc only.
std::unique_ptr<PreparedCriteria> PrepareCriteria(std::string_view criteria, Vector *columns);

}  // namespace corbel::store
