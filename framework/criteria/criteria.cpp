// Criteria trees: the builders the parser calls, binding leaves to a table's columns,
// evaluation against one row, and freeing.
#include <corbel/criteria.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

#include <corbel/dictionary.h>
#include <corbel/strings.h>

#include "framework/criteria/criteria_eval.h"

namespace {

// The node made last by the builders; the parse result. Guarded by the store lock.
CriteriaNode *g_lastNode = nullptr;

template <uint8_t Op, typename T>
bool Compare(T a, T b) {
  switch (Op) {
    case CRITERIA_LT: return a < b;
    case CRITERIA_GT: return a > b;
    case CRITERIA_LE: return a <= b;
    case CRITERIA_GE: return a >= b;
    case CRITERIA_EQ: return a == b;
    case CRITERIA_NE: return a != b;
    default: return false;
  }
}

// The number a leaf's value text stands for. A quoted value loses its quotes, as SQL reads
// '5' under a number column; anything but a complete number gives nothing, so the leaf
// matches no row instead of comparing with 0.
std::string_view NumberText(const char *text) {
  std::string_view t(text);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.substr(1, t.size() - 2);
  // from_chars takes no plus sign; a sign must still be followed by the number itself.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  return t;
}

template <typename T>
std::optional<T> WholeNumber(std::string_view t) {
  T value{};
  if (t.empty() || t.front() == '+') return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    // Digits and a point only (no exponent, no "inf" or "nan"), as number texts are written.
    std::string_view digits = t.front() == '-' ? t.substr(1) : t;
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos)
      return std::nullopt;
  }
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace

namespace corbel::store {

namespace {

using Node = PreparedCriteria::Node;
using Test = PreparedCriteria::Test;

template <typename C>
C Bound(const Node &n) {
  if constexpr (std::is_same_v<C, int64_t>)
    return n.i;
  else if constexpr (std::is_same_v<C, uint64_t>)
    return n.u;
  else if constexpr (std::is_same_v<C, float>)
    return n.f;
  else
    return n.d;
}

// A value of the column's own type V, compared as C with the leaf's converted value.
template <typename V, typename C, uint8_t Op>
bool NumberTest(const Node &n, const void *value) {
  V x;
  std::memcpy(&x, value, sizeof x);
  return Compare<Op>(static_cast<C>(x), Bound<C>(n));
}

// Equality of texts, byte by byte up to the terminating 0 (as strcmp), without a call.
template <bool Equal>
bool TextEqualityTest(const Node &n, const void *value) {
  const auto *s = static_cast<const unsigned char *>(value);
  const auto *t = reinterpret_cast<const unsigned char *>(n.text.c_str());
  while (*s == *t) {
    if (*s == 0) return Equal;
    ++s;
    ++t;
  }
  return !Equal;
}

template <uint8_t Op>
bool TextOrderTest(const Node &n, const void *value) {
  return Compare<Op>(
      static_cast<int>(CompareString(static_cast<const char *>(value), n.text.c_str())), 0);
}

template <bool Result>
bool ConstantTest(const Node &, const void *) {
  return Result;
}

// The test of operator `op` for template T<Op>, or a test that fails for an unknown operator.
template <template <uint8_t> class Of>
Test ForOperator(uint8_t op) {
  switch (op) {
    case CRITERIA_LT:
      return Of<CRITERIA_LT>::test;
    case CRITERIA_GT:
      return Of<CRITERIA_GT>::test;
    case CRITERIA_LE:
      return Of<CRITERIA_LE>::test;
    case CRITERIA_GE:
      return Of<CRITERIA_GE>::test;
    case CRITERIA_EQ:
      return Of<CRITERIA_EQ>::test;
    case CRITERIA_NE:
      return Of<CRITERIA_NE>::test;
    default:
      return ConstantTest<false>;
  }
}

template <typename V, typename C>
struct Number {
  template <uint8_t Op>
  struct Of {
    static constexpr Test test = NumberTest<V, C, Op>;
  };
};

template <uint8_t Op>
struct TextOrder {
  static constexpr Test test = TextOrderTest<Op>;
};

template <typename V, typename C>
Test NumberTestFor(uint8_t op) {
  return ForOperator<Number<V, C>::template Of>(op);
}

// The test of a signed or unsigned integer column of `type`, compared in 64 bits as C.
template <typename C>
Test IntegerTestFor(uint8_t type, uint8_t op) {
  switch (type) {
    case ZEL_SQL_TINYINT:
      return NumberTestFor<int8_t, C>(op);
    case ZEL_SQL_SMALLINT:
      return NumberTestFor<int16_t, C>(op);
    case ZEL_SQL_INT:
      return NumberTestFor<int32_t, C>(op);
    case ZEL_SQL_BIGINT:
      return NumberTestFor<int64_t, C>(op);
    case ZEL_SQL_UNSIGNED_TINYINT:
      return NumberTestFor<uint8_t, C>(op);
    case ZEL_SQL_UNSIGNED_SMALLINT:
      return NumberTestFor<uint16_t, C>(op);
    case ZEL_SQL_UNSIGNED_INT:
      return NumberTestFor<uint32_t, C>(op);
    default:
      return NumberTestFor<uint64_t, C>(op);
  }
}

}  // namespace

PreparedCriteria::PreparedCriteria(const CriteriaNode *tree) {
  if (tree != nullptr) entry_ = Link(Add(tree), kTrue, kFalse);
}

int32_t PreparedCriteria::Link(int32_t at, int32_t whenTrue, int32_t whenFalse) {
  Node &n = nodes_[static_cast<std::size_t>(at)];
  switch (n.kind) {
    case Kind::Leaf:
      n.onTrue = whenTrue;
      n.onFalse = whenFalse;
      return at;
    case Kind::And: {
      // A missing subtree counts as true, as a NULL tree does.
      const int32_t left = n.left, right = n.right;
      int32_t then = right < 0 ? whenTrue : Link(right, whenTrue, whenFalse);
      return left < 0 ? then : Link(left, then, whenFalse);
    }
    case Kind::Or: {
      const int32_t left = n.left, right = n.right;
      if (left < 0) return whenTrue;
      int32_t otherwise = right < 0 ? whenTrue : Link(right, whenTrue, whenFalse);
      return Link(left, whenTrue, otherwise);
    }
    default:
      return whenFalse;
  }
}

int32_t PreparedCriteria::Add(const CriteriaNode *node) {
  int32_t at = static_cast<int32_t>(nodes_.size());
  nodes_.emplace_back();
  Node n;
  if (node->columnName == nullptr || node->valueText == nullptr) {
    n.kind = node->op == CRITERIA_AND ? Kind::And : node->op == CRITERIA_OR ? Kind::Or : Kind::False;
    if (node->left != nullptr) n.left = Add(node->left);
    if (node->right != nullptr) n.right = Add(node->right);
    nodes_[at] = std::move(n);
    return at;
  }
  // A leaf whose value does not convert under its column's type stays False: it matches
  // no row.
  const uint8_t op = node->op;
  n.column = node->columnIndex;
  const char *text = node->valueText;
  switch (node->columnType) {
    case ZEL_SQL_TINYINT:
    case ZEL_SQL_SMALLINT:
    case ZEL_SQL_INT:
    case ZEL_SQL_BIGINT:
      // Compared in 64 bits: a criteria value wider than the column is not cut down to it.
      if (auto v = WholeNumber<int64_t>(NumberText(text))) {
        n.test = IntegerTestFor<int64_t>(node->columnType, op);
        n.i = *v;
      }
      break;
    case ZEL_SQL_UNSIGNED_TINYINT:
    case ZEL_SQL_UNSIGNED_SMALLINT:
    case ZEL_SQL_UNSIGNED_INT:
    case ZEL_SQL_UNSIGNED_LONG_INT: {
      std::string_view number = NumberText(text);
      if (!number.empty() && number.front() == '-') {
        // A negative criteria value lies below every unsigned value.
        auto v = WholeNumber<int64_t>(number);
        if (v && *v < 0)
          n.test = op == CRITERIA_GT || op == CRITERIA_GE || op == CRITERIA_NE
                       ? ConstantTest<true>
                       : ConstantTest<false>;
        if (v && *v == 0) n.test = IntegerTestFor<uint64_t>(node->columnType, op);
      } else if (auto v = WholeNumber<uint64_t>(number)) {
        n.test = IntegerTestFor<uint64_t>(node->columnType, op);
        n.u = *v;
      }
      break;
    }
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL:
      // Rounded to float from the double, as values of the column are converted.
      if (auto v = WholeNumber<double>(NumberText(text))) {
        n.test = NumberTestFor<float, float>(op);
        n.f = static_cast<float>(*v);
      }
      break;
    case ZEL_SQL_DOUBLE:
      if (auto v = WholeNumber<double>(NumberText(text))) {
        n.test = NumberTestFor<double, double>(op);
        n.d = *v;
      }
      break;
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
    case ZEL_SQL_TEXT: {
      std::size_t len = std::strlen(text);
      if (len >= 2 && text[0] == '\'' && text[len - 1] == '\'')
        n.text.assign(text + 1, len - 2);
      else
        n.text.assign(text, len);
      if (op == CRITERIA_EQ)
        n.test = TextEqualityTest<true>;
      else if (op == CRITERIA_NE)
        n.test = TextEqualityTest<false>;
      else
        n.test = ForOperator<TextOrder>(op);
      break;
    }
    default:
      break;
  }
  if (n.test != nullptr) n.kind = Kind::Leaf;
  nodes_[at] = std::move(n);
  return at;
}

}  // namespace corbel::store

extern "C" {

CriteriaNode *CreateCriteriaLeaf(char *columnName, uint8_t op, char *valueText) {
  auto *node = static_cast<CriteriaNode *>(std::calloc(1, sizeof(CriteriaNode)));
  if (node == nullptr) return nullptr;
  node->columnName = columnName;
  node->valueText = valueText;
  node->op = op;
  g_lastNode = node;
  return node;
}

CriteriaNode *CreateCriteriaNode(CriteriaNode *left, CriteriaNode *right, uint8_t op) {
  auto *node = static_cast<CriteriaNode *>(std::calloc(1, sizeof(CriteriaNode)));
  if (node == nullptr) return nullptr;
  node->left = left;
  node->right = right;
  node->op = op;
  if (left != nullptr) left->parent = node;
  if (right != nullptr) right->parent = node;
  g_lastNode = node;
  return node;
}

CriteriaNode *GetLastCriteriaNode(void) { return g_lastNode; }

void ClearLastCriteriaNode(void) { g_lastNode = nullptr; }

bool ResolveCriteriaColumns(Vector *columns, CriteriaNode *tree) {
  if (tree == nullptr) return true;
  ResolveCriteriaColumns(columns, tree->left);
  tree->columnIndex = 0;
  tree->columnType = 0;
  if (tree->columnName != nullptr && columns != nullptr) {
    int32_t position = 0;
    for (VectorNode *n = ElementAt(columns, 0); n != nullptr; n = n->next, ++position) {
      const auto *column = static_cast<const ColumnDefn *>(n->element);
      if (column != nullptr && CompareStringNoCase(column->name, tree->columnName) == 0) {
        // Positions beyond the 8-bit field stay unbound rather than wrap onto another column.
        if (position <= UINT8_MAX) {
          tree->columnIndex = static_cast<uint8_t>(position);
          tree->columnType = column->type;
        }
        break;
      }
    }
  }
  ResolveCriteriaColumns(columns, tree->right);
  return true;
}

bool EvaluateCriteria(const RowObject *row, const CriteriaNode *tree) {
  if (tree == nullptr) return true;
  if (row == nullptr) return false;
  try {
    return corbel::store::PreparedCriteria(tree).Matches(row);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

void FreeCriteriaTree(CriteriaNode *tree) {
  if (tree == nullptr) return;
  FreeCriteriaTree(tree->left);
  std::free(tree->columnName);
  std::free(tree->valueText);
  FreeCriteriaTree(tree->right);
  if (g_lastNode == tree) g_lastNode = nullptr;
  std::free(tree);
}

}  // extern "C"
