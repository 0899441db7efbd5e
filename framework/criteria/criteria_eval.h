// A criteria tree prepared for evaluation over many rows: every leaf's value text is
// converted once, under the type its column was bound to, instead of once per row. The
// comparisons are those of EvaluateCriteria, which is built on this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

  // The prepared nodes; public for the comparison functions that serve the leaves.
  enum class Kind : uint8_t { False, And, Or, Leaf };
  struct Node;
  // A leaf's comparison, chosen once for its column's type, its operator and the kind of
  // value it converted to; called with the row's non-null value.
  using Test = bool (*)(const Node &, const void *value);
  struct Node {
    Kind kind = Kind::False;
    uint8_t column = 0;
    int32_t left = -1, right = -1;  // inner nodes: positions in nodes_
    // Leaves: where the walk goes when the comparison holds or fails (a leaf's position in
    // nodes_, or kTrue / kFalse for the answer).
    int32_t onTrue = -1, onFalse = -1;
    Test test = nullptr;  // leaves
    int64_t i = 0;        // signed integer columns
    uint64_t u = 0;       // unsigned integer columns
    float f = 0;          // float columns, rounded as their values are
    double d = 0;         // double columns
    std::string text;     // text columns, without the quotes
  };

  static constexpr int32_t kTrue = -1;
  static constexpr int32_t kFalse = -2;

 private:
  int32_t Add(const CriteriaNode *node);
  // Links the leaves of the subtree at `at` so that its answer leads to `whenTrue` or
  // `whenFalse`; returns where its evaluation starts (a leaf, or one of the two targets when
  // the subtree's answer is fixed).
  int32_t Link(int32_t at, int32_t whenTrue, int32_t whenFalse);

  std::vector<Node> nodes_;
  int32_t entry_ = kTrue;  // the first leaf to test, or the answer of a tree without leaves
};

}  // namespace corbel::store
