// The condition of a stored query: its BooleanExp and RelationalExp rows made into a criteria
// tree, or into the text the log shows.
//
// A definition is data from a database, so nothing here trusts its shape: every row is read
// once per condition however often it is referenced (a row named by both operands of the rows
// above it, forty levels deep, would otherwise be read 2^40 times), the walks keep their own
// stacks (a chain of rows may be deeper than any call stack), a row that contains itself is
// refused, and so is a condition that would be written as more than kMostNodes comparisons
// and operators. Small conditions are read row by row; one that needs more than
// kRowsReadOneByOne rows has both expression tables read whole instead.
#include <corbel/storedquery.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/resultset.h>

#include "framework/persistence/storedqueries/stored_query_internal.h"

namespace corbel::persistence::storedq {
namespace {

using Text = std::optional<std::string>;

constexpr uint64_t kMostNodes = 1000000;
constexpr int kRowsReadOneByOne = 256;

struct BooleanRow {
  std::optional<int32_t> left, right;
  Text op;
};

struct RelationalRow {
  Text identifier, op, value;
};

// A map from expression ids to values, held in one array (open addressing with linear
// probing): a condition of a hundred thousand rows costs a few allocations, not one per row.
// References into it are valid until the next entry is added.
template <typename T>
class IdMap {
 public:
  // The value of `id`, or NULL.
  T *Find(int32_t id) {
    if (slots_.empty()) return nullptr;
    for (size_t at = Home(id);; at = (at + 1) & (slots_.size() - 1)) {
      if (!slots_[at].used) return nullptr;
      if (slots_[at].id == id) return &slots_[at].value;
    }
  }
  // The value of `id`, added as T{} when it has none (*added tells which).
  T &At(int32_t id, bool *added = nullptr) {
    if (added != nullptr) *added = false;
    if (T *found = Find(id)) return *found;
    if (2 * (count_ + 1) > slots_.size()) Grow();
    size_t at = Home(id);
    while (slots_[at].used) at = (at + 1) & (slots_.size() - 1);
    slots_[at].used = true;
    slots_[at].id = id;
    ++count_;
    if (added != nullptr) *added = true;
    return slots_[at].value;
  }

 private:
  struct Slot {
    bool used = false;
    int32_t id = 0;
    T value{};
  };
  size_t Home(int32_t id) const {
    uint32_t h = static_cast<uint32_t>(id) * 0x9E3779B1u;
    h ^= h >> 15;
    return h & (slots_.size() - 1);
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.empty() ? 64 : 2 * old.size());
    count_ = 0;
    for (Slot &slot : old) {
      if (slot.used) At(slot.id) = std::move(slot.value);
    }
  }
  std::vector<Slot> slots_;  // a power of two, at most half of them used
  size_t count_ = 0;
};

// The rows of a result of "SELECT * FROM BooleanExp ..." (or RelationalExp), the columns
// found by name once per result.
class BooleanRows {
 public:
  explicit BooleanRows(const ResultSet *set)
      : set_(set),
        id_(ColumnIndex(set, "B_ID")),
        left_(ColumnIndex(set, "LEXPRESSION")),
        right_(ColumnIndex(set, "REXPRESSION")),
        op_(ColumnIndex(set, "OPERATOR")) {}
  std::optional<int32_t> Id() const { return IntegerOf(CellText(set_, id_)); }
  BooleanRow Current() const {
    return {IntegerOf(CellText(set_, left_)), IntegerOf(CellText(set_, right_)),
            CellText(set_, op_)};
  }

 private:
  const ResultSet *set_;
  int32_t id_, left_, right_, op_;
};

class RelationalRows {
 public:
  explicit RelationalRows(const ResultSet *set)
      : set_(set),
        id_(ColumnIndex(set, "R_ID")),
        identifier_(ColumnIndex(set, "LIDENTIFIER")),
        op_(ColumnIndex(set, "OPERATOR")),
        value_(ColumnIndex(set, "RIDENTIFIER")) {}
  std::optional<int32_t> Id() const { return IntegerOf(CellText(set_, id_)); }
  RelationalRow Current() const {
    return {CellText(set_, identifier_), CellText(set_, op_), CellText(set_, value_)};
  }

 private:
  const ResultSet *set_;
  int32_t id_, identifier_, op_, value_;
};

// The expression rows one condition reaches, each read once. The tree builder reads whole
// rows ("SELECT * FROM BooleanExp WHERE B_ID = %d"), the text for the log column by column
// ("SELECT LEXPRESSION FROM BooleanExp WHERE B_ID = %d" and the others), as before; past
// kRowsReadOneByOne rows both read the rest of the two tables whole.
class ExpressionRows {
 public:
  enum class Reading { kWholeRows, kColumnByColumn };
  // BooleanExp rows are read on `booleans` (NULL: there are none).
  ExpressionRows(Reading reading, ConnectionHandle *booleans)
      : reading_(reading), booleans_(booleans) {}

  // The BooleanExp row `id`, or NULL when there is none (valid until the next row is read).
  const BooleanRow *Boolean(int32_t id) {
    if (std::optional<BooleanRow> *known = booleanRows_.Find(id)) return *known ? &**known : nullptr;
    std::optional<BooleanRow> read;
    if (!ReadTablesWhole()) read = ReadBoolean(id);
    return Keep(booleanRows_, id, std::move(read));
  }

  // True once a statement reading whole rows failed: what was read since says nothing.
  bool Failed() const { return failed_; }

  // The RelationalExp row `id`, or NULL when there is none. Read column by column an id has
  // a row whatever it names: the columns it lacks are empty.
  const RelationalRow *Relational(int32_t id) {
    if (std::optional<RelationalRow> *known = relationalRows_.Find(id))
      return *known ? &**known : nullptr;
    std::optional<RelationalRow> read;
    if (!ReadTablesWhole()) {
      read = ReadRelational(id);
    } else if (reading_ == Reading::kColumnByColumn) {
      read.emplace();
    }
    return Keep(relationalRows_, id, std::move(read));
  }

 private:
  std::optional<BooleanRow> ReadBoolean(int32_t id) {
    if (reading_ == Reading::kColumnByColumn) {
      if (!ReadDetail("BooleanExp", "B_ID", "B_ID", id)) return std::nullopt;
      return BooleanRow{IntegerOf(ReadDetail("BooleanExp", "LEXPRESSION", "B_ID", id)),
                        IntegerOf(ReadDetail("BooleanExp", "REXPRESSION", "B_ID", id)),
                        ReadDetail("BooleanExp", "OPERATOR", "B_ID", id)};
    }
    std::optional<BooleanRow> row;
    ResultSet *set = booleans_ != nullptr
                         ? ExecuteQuery(booleans_, ("SELECT * FROM BooleanExp WHERE B_ID = " +
                                                    std::to_string(id)).c_str())
                         : nullptr;
    if (booleans_ != nullptr && set == nullptr) failed_ = true;
    ResetResultSetCursor(set);
    if (set != nullptr && GotoNextResultRow(set) != nullptr) row = BooleanRows(set).Current();
    FreeResultSet(set);
    return row;
  }

  std::optional<RelationalRow> ReadRelational(int32_t id) {
    if (reading_ == Reading::kColumnByColumn) {
      return RelationalRow{ReadDetail("RelationalExp", "LIDENTIFIER", "R_ID", id),
                           ReadDetail("RelationalExp", "OPERATOR", "R_ID", id),
                           ReadDetail("RelationalExp", "RIDENTIFIER", "R_ID", id)};
    }
    Lease lease("RelationalExp");
    std::optional<RelationalRow> row;
    ResultSet *set = lease.get() != nullptr
                         ? ExecuteQuery(lease.get(), ("SELECT * FROM RelationalExp WHERE R_ID = " +
                                                      std::to_string(id)).c_str())
                         : nullptr;
    if (set == nullptr) failed_ = true;
    ResetResultSetCursor(set);
    if (set != nullptr && GotoNextResultRow(set) != nullptr) row = RelationalRows(set).Current();
    FreeResultSet(set);
    return row;
  }

  // Counts a row to read; true when the tables have been read whole (then every row is
  // known), which happens once kRowsReadOneByOne rows were read one by one. When reading them
  // whole fails, the reading goes on row by row.
  bool ReadTablesWhole() {
    if (whole_ || tried_ || ++reads_ <= kRowsReadOneByOne) return whole_;
    tried_ = true;
    Lease ownBooleans("BooleanExp");
    Lease relationals("RelationalExp");
    ConnectionHandle *booleans = reading_ == Reading::kWholeRows ? booleans_ : ownBooleans.get();
    ResultSet *booleanSet =
        booleans != nullptr ? ExecuteQuery(booleans, "SELECT * FROM BooleanExp") : nullptr;
    ResultSet *relationalSet = relationals.get() != nullptr
                                   ? ExecuteQuery(relationals.get(), "SELECT * FROM RelationalExp")
                                   : nullptr;
    whole_ = booleanSet != nullptr && relationalSet != nullptr;
    if (whole_) {
      LogDebug("Stored query condition: more than %d expression rows, the tables are read whole.\n",
               kRowsReadOneByOne);
      const BooleanRows allBooleans(booleanSet);
      ResetResultSetCursor(booleanSet);
      while (GotoNextResultRow(booleanSet) != nullptr) {
        bool added = false;
        if (const auto id = allBooleans.Id()) {
          std::optional<BooleanRow> &row = booleanRows_.At(*id, &added);
          if (added || !row) row = allBooleans.Current();
        }
      }
      const RelationalRows allRelationals(relationalSet);
      ResetResultSetCursor(relationalSet);
      while (GotoNextResultRow(relationalSet) != nullptr) {
        bool added = false;
        if (const auto id = allRelationals.Id()) {
          std::optional<RelationalRow> &row = relationalRows_.At(*id, &added);
          if (added || !row) row = allRelationals.Current();
        }
      }
    }
    FreeResultSet(booleanSet);
    FreeResultSet(relationalSet);
    return whole_;
  }

  // Stores what was read of row `id`, unless the whole tables (read meanwhile) gave it.
  template <typename Row>
  static const Row *Keep(IdMap<std::optional<Row>> &rows, int32_t id, std::optional<Row> read) {
    std::optional<Row> &slot = rows.At(id);
    if (!slot) slot = std::move(read);
    return slot ? &*slot : nullptr;
  }

  Reading reading_;
  ConnectionHandle *booleans_;
  IdMap<std::optional<BooleanRow>> booleanRows_;
  IdMap<std::optional<RelationalRow>> relationalRows_;
  int reads_ = 0;
  bool tried_ = false;
  bool whole_ = false;
  bool failed_ = false;
};

// Visits the expressions reachable from `root` once each, the operands of a BooleanExp row
// before the row, with a stack of its own. `leaf(id, parent)` gives the result of an id that
// is no BooleanExp row (`parent`: the row naming it; none for the root); `inner(id, row, left,
// right)` that of a BooleanExp row from its operands' results (NULL for an operand it does
// not name). Either stops the walk with nullopt; so do a row that contains itself and a row
// that could not be read (both logged): a failed statement must not make a BooleanExp row a
// comparison, or an operand missing.
template <typename Result, typename Leaf, typename Inner>
std::optional<Result> Walk(ExpressionRows &rows, int32_t queryId, int32_t root, Leaf &&leaf,
                           Inner &&inner) {
  struct Step {
    int32_t id;
    std::optional<int32_t> parent;
    bool expanded;
  };
  struct Visit {
    uint8_t state = 0;  // 0: not reached, 1: its operands under way, 2: done
    Result result{};
  };
  IdMap<Visit> visits;
  std::vector<Step> stack{{root, std::nullopt, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    if (visits.At(step.id).state == 2) {
      stack.pop_back();
      continue;
    }
    const auto unread = [&] {
      if (!rows.Failed()) return false;
      LogError("Stored query %d: expression %d could not be read; the query is not built.\n",
               queryId, step.id);
      return true;
    };
    const BooleanRow *row = rows.Boolean(step.id);
    if (unread()) return std::nullopt;
    if (row == nullptr) {
      std::optional<Result> result = leaf(step.id, step.parent);
      if (unread() || !result) return std::nullopt;
      visits.At(step.id) = {2, std::move(*result)};
      stack.pop_back();
      continue;
    }
    if (!step.expanded) {
      Visit &visit = visits.At(step.id);
      if (visit.state == 1) {
        LogError("Stored query %d: expression %d contains itself; the query is not built.\n",
                 queryId, step.id);
        return std::nullopt;
      }
      visit.state = 1;
      stack.back().expanded = true;
      const std::optional<int32_t> left = row->left, right = row->right;
      if (right) stack.push_back({*right, step.id, false});
      if (left) stack.push_back({*left, step.id, false});
      continue;
    }
    // Both operands are done: they are in the map, and so is this row, which adds nothing.
    const auto operand = [&](const std::optional<int32_t> &id) {
      return id ? &visits.Find(*id)->result : nullptr;
    };
    std::optional<Result> result = inner(step.id, *row, operand(row->left), operand(row->right));
    if (!result) return std::nullopt;
    *visits.Find(step.id) = {2, std::move(*result)};
    stack.pop_back();
  }
  return std::move(visits.Find(root)->result);
}

// Nodes of the criteria tree a condition is written as: 1 for a comparison, 1 + both operands
// for an AND or OR (an operand shared by two rows counts under each), at most kMostNodes + 1.
uint64_t WrittenNodes(uint64_t left, uint64_t right) {
  return std::min(kMostNodes + 1, 1 + left + right);
}

void LogTooLarge(int32_t queryId, int32_t id) {
  LogError(
      "Stored query %d: BooleanExp row %d makes a condition of more than %" PRIu64
      " comparisons and operators; the query is not built.\n",
      queryId, id, kMostNodes);
}

// Builds criteria trees in one pool for one stored query (0: for none).
class TreeBuild {
 public:
  TreeBuild(int32_t queryId, MemPool *pool, ConnectionHandle *booleans)
      : rows_(ExpressionRows::Reading::kWholeRows, booleans), check_{queryId}, pool_(pool) {}

  QueryCriteria *Tree(int32_t root) {
    struct Built {
      QueryCriteria *node;
      uint64_t nodes;
    };
    bool rootMissing = false;
    const auto leaf = [&](int32_t id, std::optional<int32_t> parent) -> std::optional<Built> {
      if (QueryCriteria *node = Comparison(id)) return Built{node, 1};
      if (refused_ || rows_.Failed()) return std::nullopt;
      if (!parent) {
        rootMissing = true;
        return std::nullopt;
      }
      LogError(
          "Stored query %d: expression %d, an operand of BooleanExp row %d, is in neither "
          "BooleanExp nor RelationalExp; the query is not built.\n",
          check_.queryId, id, *parent);
      return std::nullopt;
    };
    const auto inner = [&](int32_t id, const BooleanRow &row, const Built *left,
                           const Built *right) -> std::optional<Built> {
      if (left == nullptr || right == nullptr) {
        LogError("Stored query %d: BooleanExp row %d has no %s operand; the query is not built.\n",
                 check_.queryId, id, left == nullptr ? "left" : "right");
        return std::nullopt;
      }
      const uint64_t nodes = WrittenNodes(left->nodes, right->nodes);
      if (nodes > kMostNodes) {
        LogTooLarge(check_.queryId, id);
        return std::nullopt;
      }
      QueryCriteria *node = row.op && *row.op == "AND"
                                ? CreateCriteriaAnd(left->node, right->node, pool_)
                                : CreateCriteriaOr(left->node, right->node, pool_);
      if (node == nullptr) {
        LogError("MEMORY_ALLOCATION_FAILURE\n");
        return std::nullopt;
      }
      return Built{node, nodes};
    };
    const auto built = Walk<Built>(rows_, check_.queryId, root, leaf, inner);
    if (!built) {
      refused_ = !rootMissing;
      return nullptr;
    }
    return built->node;
  }

  // The comparison of RelationalExp row `id`; NULL when there is none ("Invalid ID") or it is
  // refused.
  QueryCriteria *Comparison(int32_t id) {
    const RelationalRow *row = rows_.Relational(id);
    if (row == nullptr) {
      if (!rows_.Failed()) LogDebug("\nInvalid ID\n");
      return nullptr;
    }
    if (!check_.Column(std::nullopt, row->identifier)) {
      refused_ = true;
      return nullptr;
    }
    if (!row->identifier) {
      LogError("Stored query %d: RelationalExp row %d names no column; the query is not built.\n",
               check_.queryId, id);
      refused_ = true;
      return nullptr;
    }
    const uint8_t op = WordCode(GetQueryOperatorWord, row->op);
    if (op == QUERY_OP_INVALID || op == QUERY_OP_AND || op == QUERY_OP_OR) {
      LogError(
          "Stored query %d: RelationalExp row %d has the operator \"%s\", which compares "
          "nothing; the query is not built.\n",
          check_.queryId, id, row->op.value_or("").c_str());
      refused_ = true;
      return nullptr;
    }
    QueryColumn *column = CreateQueryColumn(nullptr, nullptr, row->identifier->c_str(), nullptr, 0,
                                            ZEL_SQL_VARCHAR, 0, pool_);
    QueryCriteria *leaf =
        column != nullptr
            ? CreateCriteria(column, CStr(row->value),
                             row->value ? static_cast<int32_t>(row->value->size()) : 0, op, pool_)
            : nullptr;
    if (leaf == nullptr) {
      LogError("MEMORY_ALLOCATION_FAILURE\n");
      refused_ = true;
    }
    return leaf;
  }

  bool refused() const { return refused_; }
  bool ReadFailed() const { return rows_.Failed(); }

 private:
  ExpressionRows rows_;
  NameCheck check_;
  MemPool *pool_;
  bool refused_ = false;
};

}  // namespace

QueryCriteria *BuildExpressionTree(int32_t queryId, int32_t id, MemPool *pool,
                                   ConnectionHandle *booleans, bool *refused) {
  TreeBuild build(queryId, pool, booleans);
  QueryCriteria *tree = build.Tree(id);
  *refused = build.refused();
  return tree;
}

QueryCriteria *BuildComparison(int32_t queryId, int32_t id, MemPool *pool, bool *refused) {
  TreeBuild build(queryId, pool, nullptr);
  QueryCriteria *leaf = build.Comparison(id);
  *refused = build.refused();
  if (leaf == nullptr && build.ReadFailed()) {
    LogError("Stored query %d: expression %d could not be read; the query is not built.\n",
             queryId, id);
    *refused = true;
  }
  return leaf;
}

std::optional<std::string> ExpressionText(int32_t queryId, int32_t root) {
  Lease lease("BooleanExp");
  ExpressionRows rows(ExpressionRows::Reading::kColumnByColumn, lease.get());
  // First the size (and the check that no row contains itself), then the text.
  const auto leaf = [](int32_t, std::optional<int32_t>) -> std::optional<uint64_t> { return 1; };
  const auto inner = [&](int32_t id, const BooleanRow &, const uint64_t *left,
                         const uint64_t *right) -> std::optional<uint64_t> {
    const uint64_t nodes = WrittenNodes(left != nullptr ? *left : 0, right != nullptr ? *right : 0);
    if (nodes > kMostNodes) {
      LogTooLarge(queryId, id);
      return std::nullopt;
    }
    return nodes;
  };
  if (!Walk<uint64_t>(rows, queryId, root, leaf, inner)) return std::nullopt;

  struct Step {
    std::optional<int32_t> id;
    int stage;  // 0: before the left operand, 1: before the right one, 2: done
  };
  std::string text;
  std::vector<Step> stack{{root, 0}};
  while (!stack.empty()) {
    Step &step = stack.back();
    const BooleanRow *row = step.id ? rows.Boolean(*step.id) : nullptr;
    if (row == nullptr || step.stage == 2) {
      if (row == nullptr && step.id) {
        if (const RelationalRow *comparison = rows.Relational(*step.id))
          text += comparison->identifier.value_or("") + comparison->op.value_or("") +
                  comparison->value.value_or("");
      }
      stack.pop_back();
      continue;
    }
    std::optional<int32_t> next = step.stage == 0 ? row->left : row->right;
    if (step.stage++ == 1) text += row->op.value_or("");
    stack.push_back({next, 0});  // `step` is not used past this point
  }
  return text;
}

}  // namespace corbel::persistence::storedq
