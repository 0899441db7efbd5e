// A criteria tree prepared for evaluation over many rows: every leaf's value text is
// converted once, under the type its column was bound to, instead of once per row. The
// comparisons are those of EvaluateCriteria, which is built on this.
#pragma once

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

  bool Matches(const RowObject *row) const { return nodes_.empty() || Evaluate(row->values); }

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
    Test test = nullptr;            // leaves
    int64_t i = 0;                  // signed integer columns
    uint64_t u = 0;                 // unsigned integer columns
    float f = 0;                    // float columns, rounded as their values are
    double d = 0;                   // double columns
    std::string text;               // text columns, without the quotes
  };

 private:
  int32_t Add(const CriteriaNode *node);
  bool Evaluate(void *const *values) const;

  std::vector<Node> nodes_;
};

}  // namespace corbel::store
