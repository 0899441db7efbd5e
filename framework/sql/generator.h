// The one statement writer behind the four dialects. The dialects share every rule except a
// handful of words (paging, aliases, boolean literals, key quoting, column types), which the
// Dialect record names; the exported per-dialect operations only pick their record.
#ifndef CORBEL_SQL_GENERATOR_H
#define CORBEL_SQL_GENERATOR_H

#include <corbel/dialect.h>

#include <optional>
#include <string>
#include <vector>

namespace corbel::sql {

enum class Kind { Mysql, Pgsql, Firebird, Sqlite };

struct Dialect {
  Kind kind;
  const char *prefix;  // operation-name prefix: "Mysql", "Pgsql", "Firebird", "Sqlite"
};

extern const Dialect kMysql;
extern const Dialect kPgsql;
extern const Dialect kFirebird;
extern const Dialect kSqlite;

// The record of a built-in dialect, found by its operations (the registered records of
// InitDialects, or a copy of one); NULL for a dialect an application brought.
const Dialect *BuiltInDialect(const DialectOps *ops);

// A value as a literal of the dialect: "NULL" for a NULL value, numbers bare, booleans in the
// dialect's words, texts and dates quoted with the dialect's escapes; nullopt when the value
// has no literal (a date without the parts its type needs).
std::optional<std::string> ValueLiteral(const Dialect &d, const void *value, int32_t length,
                                        uint8_t type);

std::optional<std::string> SelectText(const Dialect &d, SelectQuery *query);
std::optional<std::string> ColumnsText(const Dialect &d, Vector *columns);
std::optional<std::string> JoinsText(const Dialect &d, Vector *joins);
std::optional<std::string> TableListText(const Dialect &d, Vector *tables);
std::optional<std::string> CriteriaText(const Dialect &d, QueryCriteria *criteria);
std::optional<std::string> CriteriaTreeText(const Dialect &d, QueryCriteria *criteria);
std::optional<std::string> GroupByText(const Dialect &d, GroupByClause *groupBy);
std::optional<std::string> SortText(const Dialect &d, SortClause *sort);

// The update of a row; `written` (one flag per column of the definition) names the columns
// the statement sets, all when NULL. A statement that would set nothing sets the first key
// column to its own value, so that it still tells whether the row is there.
char *UpdateStatement(const Dialect &d, const char *tableName, RowObject *row,
                      const std::vector<bool> *written = nullptr);
char *InsertStatement(const Dialect &d, const char *tableName, RowObject *row);
char *DeleteStatement(const Dialect &d, const char *tableName, RowObject *row);
char *CreateStatement(const Dialect &d, const char *tableName);
RowObject *ConvertCurrentRow(const Dialect &d, ResultSet *set, const char *tableName);

// Result rows of one table converted for the store as the built-in dialects convert them, but
// into packed rows (one allocation each, CreatePackedRowObject); the dictionary lookup and the
// work arrays serve every row.
class PackedRowConverter {
 public:
  // `dialect`: a registered dialect; Usable() is false unless it is one of the built-in four.
  PackedRowConverter(const DialectOps *dialect, const char *tableName);
  bool Usable() const { return dialect_ != nullptr; }
  // The cursor's row as a stored packed row; NULL when the dialect refuses it (SQLite: no
  // definition of the table), a date text does not read or memory runs out.
  RowObject *Convert(ResultSet *set);

 private:
  const Dialect *dialect_ = nullptr;
  bool failed_ = false;
  std::vector<uint8_t> tableTypes_;
  std::vector<const void *> values_;
  std::vector<int32_t> lengths_;
  std::vector<uint8_t> types_;
  std::vector<void *> converted_;
};

// The column's type as the dialect's create-table text writes it ("int", "varchar(40)",
// "timestamp", ...); empty for the codes that have none there.
std::string ColumnTypeWord(const Dialect &d, const ColumnDefn *c);

// The record of the built-in dialect of that name ("MYSQL", "PGSQL", "FIREBIRD", "SQLITE",
// without regard to case), or NULL.
const Dialect *DialectNamed(const char *name);

// True when `name` is one of the table's primary-key columns (without regard to case).
bool IsKeyColumn(const TableDefn *table, const char *name);

// A clause text copied into the pool, or NULL.
char *ToPool(const std::optional<std::string> &text, MemPool *pool);
// A statement copied to the heap for the caller, or NULL.
char *ToHeap(const std::optional<std::string> &text);

}  // namespace corbel::sql

// Defines the exported operations of one dialect over its Dialect record.
#define CORBEL_DEFINE_DIALECT(Prefix, Record, DeleteName)                                        \
  extern "C" {                                                                                   \
  char *Prefix##GenSelectQuery(SelectQuery *query) {                                             \
    return corbel::sql::ToHeap(corbel::sql::SelectText(Record, query));                          \
  }                                                                                              \
  char *Prefix##GenUpdateQuery(const char *t, RowObject *r) {                                    \
    return corbel::sql::UpdateStatement(Record, t, r);                                           \
  }                                                                                              \
  char *Prefix##GenInsertQuery(const char *t, RowObject *r) {                                    \
    return corbel::sql::InsertStatement(Record, t, r);                                           \
  }                                                                                              \
  char *DeleteName(const char *t, RowObject *r) { return corbel::sql::DeleteStatement(Record, t, r); } \
  char *Prefix##GenCreateQuery(const char *t) { return corbel::sql::CreateStatement(Record, t); } \
  RowObject *Prefix##ConvResultsetToRowobject(ResultSet *s, const char *t) {                     \
    return corbel::sql::ConvertCurrentRow(Record, s, t);                                         \
  }                                                                                              \
  char *Prefix##GenerateColumnsStr(Vector *c, MemPool *p) {                                      \
    return corbel::sql::ToPool(corbel::sql::ColumnsText(Record, c), p);                          \
  }                                                                                              \
  char *Prefix##GenerateJoinsStr(Vector *j, MemPool *p) {                                        \
    return corbel::sql::ToPool(corbel::sql::JoinsText(Record, j), p);                            \
  }                                                                                              \
  char *Prefix##GenerateTableListStr(Vector *t, MemPool *p) {                                    \
    return corbel::sql::ToPool(corbel::sql::TableListText(Record, t), p);                        \
  }                                                                                              \
  char *Prefix##GenerateCriteriaStr(QueryCriteria *c, MemPool *p) {                              \
    return corbel::sql::ToPool(corbel::sql::CriteriaText(Record, c), p);                         \
  }                                                                                              \
  char *Prefix##GenCriteriaString(QueryCriteria *c, MemPool *p) {                                \
    return corbel::sql::ToPool(corbel::sql::CriteriaTreeText(Record, c), p);                     \
  }                                                                                              \
  char *Prefix##GenerateGroupByStr(GroupByClause *g, MemPool *p) {                               \
    return corbel::sql::ToPool(corbel::sql::GroupByText(Record, g), p);                          \
  }                                                                                              \
  char *Prefix##GenerateSortColumnStr(SortClause *s, MemPool *p) {                               \
    return corbel::sql::ToPool(corbel::sql::SortText(Record, s), p);                             \
  }                                                                                              \
  }

#endif
