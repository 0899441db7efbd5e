// Criteria trees: the builders the parser calls, binding leaves to a table's columns,
// evaluation against one row, and freeing.
#include <corbel/criteria.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

#include <corbel/dictionary.h>
#include <corbel/strings.h>

#include "framework/criteria/criteria_eval.h"

namespace {

// The node made last by the builders on this thread: parses on different threads build
// their trees independently.
thread_local CriteriaNode *t_lastNode = nullptr;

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

// A decimal number read from its text, exactly: its sign, its significant digits (from
// `first` to `last`, a point between them skipped) and the power of ten of the first one.
// Zero has no significant digits.
struct Decimal {
  bool negative = false;
  bool zero = true;
  int64_t power = 0;
  const char *first = nullptr;
  const char *last = nullptr;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An optional sign, digits with at most one point (at least one digit), an optional exponent
// (e or E, an optional sign, up to nine digits); blanks around. Nothing else.
std::optional<Decimal> ReadDecimal(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) d.negative = t[i++] == '-';
  const std::size_t start = i;
  std::size_t point = std::string_view::npos;
  std::size_t digits = 0;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9')
      ++digits;
    else if (t[i] == '.' && point == std::string_view::npos)
      point = i;
    else
      break;
  }
  if (digits == 0) return std::nullopt;
  const std::size_t end = i;
  if (point == std::string_view::npos) point = end;
  int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativeExponent = t[i++] == '-';
    const std::size_t from = i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) exponent = exponent * 10 + (t[i] - '0');
    if (i == from || i - from > 9) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;
  // The power of ten of the digit at k: counted from the point.
  auto power = [point](std::size_t k) {
    return k < point ? static_cast<int64_t>(point - k) - 1 : static_cast<int64_t>(point) - static_cast<int64_t>(k);
  };
  for (std::size_t k = start; k < end; ++k) {
    if (t[k] == '.' || t[k] == '0') continue;
    if (d.zero) {
      d.zero = false;
      d.first = t.data() + k;
      d.power = power(k) + exponent;
    }
    d.last = t.data() + k;
  }
  if (d.zero) d.negative = false;
  return d;
}

// The next significant digit after `p` (a point skipped).
const char *NextDigit(const char *p) {
  ++p;
  return *p == '.' ? p + 1 : p;
}

int CompareDecimals(const Decimal &a, const Decimal &b) {
  const int sa = a.zero ? 0 : a.negative ? -1 : 1;
  const int sb = b.zero ? 0 : b.negative ? -1 : 1;
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int magnitude = 0;
  if (a.power != b.power) {
    magnitude = a.power > b.power ? 1 : -1;
  } else {
    const char *p = a.first, *q = b.first;
    for (;;) {
      if (*p != *q) {
        magnitude = *p > *q ? 1 : -1;
        break;
      }
      const bool endA = p == a.last, endB = q == b.last;
      // The last digits are significant (not 0): the number with more of them is larger.
      if (endA || endB) {
        magnitude = endA && endB ? 0 : endA ? -1 : 1;
        break;
      }
      p = NextDigit(p);
      q = NextDigit(q);
    }
  }
  return sa * magnitude;
}

// splitmix64's finaliser: every bit of the input reaches every bit of the hash.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint64_t HashText(std::string_view text) { return Mix(std::hash<std::string_view>{}(text)); }

uint64_t HashDecimal(const Decimal &d) {
  if (d.zero) return Mix(0);
  uint64_t h = Mix(static_cast<uint64_t>(d.power) ^ (d.negative ? 0x8000000000000000ULL : 0));
  for (const char *p = d.first;; p = NextDigit(p)) {
    h = (h ^ static_cast<uint64_t>(*p)) * 0x100000001b3ULL;
    if (p == d.last) break;
  }
  return Mix(h);
}

// A float or double as equality sees it: both zeros alike, not-a-number equal to nothing.
template <typename F>
std::optional<uint64_t> HashFloat(F x) {
  if (std::isnan(x)) return std::nullopt;
  if (x == 0) x = 0;
  using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
  return Mix(std::bit_cast<Bits>(x));
}

template <typename V>
V Read(const void *value) {
  V x;
  std::memcpy(&x, value, sizeof x);
  return x;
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

// A decimal leaf (its digits in n.text, its power in n.i, its sign in n.u) against the
// row's decimal text; a text that is no number satisfies no comparison, as a null does.
template <uint8_t Op>
bool DecimalTest(const Node &n, const void *value) {
  std::optional<Decimal> row = ReadDecimal(static_cast<const char *>(value));
  if (!row) return false;
  Decimal bound;
  if (!n.text.empty()) {
    bound.zero = false;
    bound.negative = n.u != 0;
    bound.power = n.i;
    bound.first = n.text.data();
    bound.last = n.text.data() + n.text.size() - 1;
  }
  return Compare<Op>(CompareDecimals(*row, bound), 0);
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

template <uint8_t Op>
struct DecimalOrder {
  static constexpr Test test = DecimalTest<Op>;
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
  n.type = node->columnType;
  n.op = op;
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
    case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC:
      // Compared as numbers, exactly: the leaf keeps its significant digits alone.
      if (auto v = ReadDecimal(NumberText(text))) {
        if (!v->zero)
          for (const char *p = v->first;; p = NextDigit(p)) {
            n.text.push_back(*p);
            if (p == v->last) break;
          }
        n.i = v->power;
        n.u = v->negative ? 1 : 0;
        n.test = ForOperator<DecimalOrder>(op);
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

const PreparedCriteria::Node *PreparedCriteria::EqualityOn(int32_t at, uint8_t column) const {
  if (at < 0) return nullptr;
  const Node &n = nodes_[static_cast<std::size_t>(at)];
  if (n.kind == Kind::And) {
    const Node *found = EqualityOn(n.left, column);
    return found != nullptr ? found : EqualityOn(n.right, column);
  }
  // A leaf whose value did not convert is kept as False with its operator: it fixes its
  // column to no value at all.
  if ((n.kind == Kind::Leaf || n.kind == Kind::False) && n.op == CRITERIA_EQ && n.column == column &&
      n.type != 0)
    return &n;
  return nullptr;
}

PreparedCriteria::KeyPlan PreparedCriteria::PlanKey(const KeyColumn *keys, std::size_t count,
                                                    uint64_t *hash) const {
  if (count == 0 || nodes_.empty()) return KeyPlan::kScan;
  uint64_t h = kKeyHashSeed;
  for (std::size_t k = 0; k < count; ++k) {
    const Node *leaf = EqualityOn(0, keys[k].position);
    if (leaf == nullptr || leaf->type != keys[k].type || !HasEqualityHash(leaf->type))
      return KeyPlan::kScan;
    if (leaf->kind != Kind::Leaf || leaf->test == ConstantTest<false>) return KeyPlan::kNothing;
    std::optional<uint64_t> column;
    switch (leaf->type) {
      case ZEL_SQL_TINYINT:
      case ZEL_SQL_SMALLINT:
      case ZEL_SQL_INT:
      case ZEL_SQL_BIGINT:
        column = Mix(static_cast<uint64_t>(leaf->i));
        break;
      case ZEL_SQL_UNSIGNED_TINYINT:
      case ZEL_SQL_UNSIGNED_SMALLINT:
      case ZEL_SQL_UNSIGNED_INT:
      case ZEL_SQL_UNSIGNED_LONG_INT:
        column = Mix(leaf->u);
        break;
      case ZEL_SQL_FLOAT:
      case ZEL_SQL_REAL:
        column = HashFloat(leaf->f);
        break;
      case ZEL_SQL_DOUBLE:
        column = HashFloat(leaf->d);
        break;
      case ZEL_SQL_DECIMAL:
      case ZEL_SQL_NUMERIC: {
        Decimal bound;
        if (!leaf->text.empty()) {
          bound.zero = false;
          bound.negative = leaf->u != 0;
          bound.power = leaf->i;
          bound.first = leaf->text.data();
          bound.last = leaf->text.data() + leaf->text.size() - 1;
        }
        column = HashDecimal(bound);
        break;
      }
      default:
        column = HashText(leaf->text);
        break;
    }
    if (!column) return KeyPlan::kNothing;
    h = CombineKeyHash(h, *column);
  }
  *hash = h;
  return KeyPlan::kProbe;
}

bool HasEqualityHash(uint8_t type) {
  // The numbers (1-13) and the texts that compare as texts (14, 15, 22).
  return (type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_VARCHAR) || type == ZEL_SQL_TEXT;
}

std::optional<uint64_t> EqualityHash(uint8_t type, const void *value) {
  switch (type) {
    case ZEL_SQL_TINYINT:
      return Mix(static_cast<uint64_t>(static_cast<int64_t>(Read<int8_t>(value))));
    case ZEL_SQL_SMALLINT:
      return Mix(static_cast<uint64_t>(static_cast<int64_t>(Read<int16_t>(value))));
    case ZEL_SQL_INT:
      return Mix(static_cast<uint64_t>(static_cast<int64_t>(Read<int32_t>(value))));
    case ZEL_SQL_BIGINT:
      return Mix(static_cast<uint64_t>(Read<int64_t>(value)));
    case ZEL_SQL_UNSIGNED_TINYINT:
      return Mix(Read<uint8_t>(value));
    case ZEL_SQL_UNSIGNED_SMALLINT:
      return Mix(Read<uint16_t>(value));
    case ZEL_SQL_UNSIGNED_INT:
      return Mix(Read<uint32_t>(value));
    case ZEL_SQL_UNSIGNED_LONG_INT:
      return Mix(Read<uint64_t>(value));
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL:
      return HashFloat(Read<float>(value));
    case ZEL_SQL_DOUBLE:
      return HashFloat(Read<double>(value));
    case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC: {
      std::optional<Decimal> d = ReadDecimal(static_cast<const char *>(value));
      if (!d) return std::nullopt;
      return HashDecimal(*d);
    }
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
    case ZEL_SQL_TEXT:
      return HashText(static_cast<const char *>(value));
    default:
      return std::nullopt;
  }
}

uint64_t CombineKeyHash(uint64_t hash, uint64_t column) {
  return Mix(hash ^ (column + kKeyHashSeed + (hash << 6) + (hash >> 2)));
}

std::optional<int> CompareDecimalTexts(std::string_view a, std::string_view b) {
  std::optional<Decimal> x = ReadDecimal(a), y = ReadDecimal(b);
  if (!x || !y) return std::nullopt;
  return CompareDecimals(*x, *y);
}

std::unique_ptr<PreparedCriteria> PrepareCriteria(std::string_view criteria, Vector *columns) {
  CriteriaNode *tree = ParseCriteriaLine(criteria);
  if (tree == nullptr) return nullptr;
  struct Free {
    void operator()(CriteriaNode *t) const { FreeCriteriaTree(t); }
  };
  std::unique_ptr<CriteriaNode, Free> owned(tree);
  ResolveCriteriaColumns(columns, tree);
  return std::make_unique<PreparedCriteria>(tree);
}

}  // namespace corbel::store

extern "C" {

CriteriaNode *CreateCriteriaLeaf(char *columnName, uint8_t op, char *valueText) {
  auto *node = static_cast<CriteriaNode *>(std::calloc(1, sizeof(CriteriaNode)));
  if (node == nullptr) return nullptr;
  node->columnName = columnName;
  node->valueText = valueText;
  node->op = op;
  t_lastNode = node;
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
  t_lastNode = node;
  return node;
}

CriteriaNode *GetLastCriteriaNode(void) { return t_lastNode; }

void ClearLastCriteriaNode(void) { t_lastNode = nullptr; }

bool ResolveCriteriaColumns(Vector *columns, CriteriaNode *tree) {
  if (tree == nullptr) return true;
  ResolveCriteriaColumns(columns, tree->left);
  tree->columnIndex = 0;
  tree->columnType = 0;
  if (tree->columnName != nullptr && columns != nullptr) {
    int32_t position = 0;
    // A definition's columns are complete before criteria are bound to them and are read
    // without their lock, which parses on every thread would otherwise all take.
    for (VectorNode *n = columns->head; n != nullptr; n = n->next, ++position) {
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
  if (t_lastNode == tree) t_lastNode = nullptr;
  std::free(tree);
}

}  // extern "C"
