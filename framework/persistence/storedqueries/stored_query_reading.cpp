// Reading the stored-query definition tables: one statement per identifier list and per
// detail value, each on the connection of its table's data source, and the check of every
// name a definition gives before it may reach a generated statement.
#include <strings.h>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>

#include <corbel/connpool.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/resultset.h>

#include "framework/dictionary/value_text.h"
#include "framework/persistence/storedqueries/stored_query_internal.h"

namespace corbel::persistence::storedq {

namespace {

// Leases held by this thread, per data source: only the outermost one gives the
// connection back.
thread_local std::map<std::string, int> gv_leaseDepth;

// Character types take the bytes up to `length` or the first NUL, whichever comes first; other
// types go through the dictionary's PlainText. An empty result, such as a CHAR cell of length 0 or
// one starting with NUL, becomes nullopt like NULL.
std::optional<std::string> CellText(const void *value, int32_t length, uint8_t type) {
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (type == ZEL_SQL_CHAR || type == ZEL_SQL_VARCHAR || type == ZEL_SQL_TEXT ||
      type == ZEL_SQL_CLOB || type == ZEL_SQL_NOT_SUPPORTED_TYPE) {
    const auto *chars = static_cast<const char *>(value);
    text.emplace(chars, length > 0 ? strnlen(chars, static_cast<size_t>(length)) : 0);
  } else {
    text = corbel::dictionary::PlainText(value, length, type);
  }
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Trailing blanks are dropped, leading ones are not, and the rest must be the whole number: "42  "
// gives 42; " 42", "4x" and "3000000000" (outside 32 bits) give nullopt.
std::optional<int32_t> ParseInteger(const std::optional<std::string> &text) {
  if (!text) return std::nullopt;
  std::string_view digits(*text);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Walks the current row's linked cells up to the index; a row with fewer cells gives nullopt, and
// the column's declared type decides how the value becomes text.
std::optional<std::string> CurrentCell(const ResultSet *set, int32_t index) {
  if (set == nullptr || set->currentResultRow == nullptr || index >= set->columnCount)
    return std::nullopt;
  const ResultCell *cell = set->currentResultRow->firstCell;
  for (int32_t i = 0; i < index && cell != nullptr; ++i) cell = cell->nextCell;
  if (cell == nullptr) return std::nullopt;
  return CellText(cell->cellValue, cell->cellLength, set->resultColumns[index].columnType);
}

// One to 128 characters, a letter or underscore first, then letters, digits or underscores: "p_1"
// passes, while "1p", "p.x" and "p x" do not.
bool PlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  const auto letter = [](unsigned char c) { return std::isalpha(c) != 0 || c == '_'; };
  if (!letter(static_cast<unsigned char>(name.front()))) return false;
  for (unsigned char c : name)
    if (!letter(c) && std::isdigit(c) == 0) return false;
  return true;
}

// Compares without regard to case, unlike the table lookups; tables without a column list are
// passed over.
bool ColumnOfAnyTable(const char *column) {
  Vector *tables = GetTableDefnList();
  for (VectorNode *n = ElementAt(tables, 0); n != nullptr; n = n->next) {
    const auto *table = static_cast<const TableDefn *>(n->element);
    for (VectorNode *c = table->columns != nullptr ? ElementAt(table->columns, 0) : nullptr;
         c != nullptr; c = c->next) {
      const auto *defn = static_cast<const ColumnDefn *>(c->element);
      if (defn->name != nullptr && strcasecmp(defn->name, column) == 0) return true;
    }
  }
  return false;
}

}  // namespace

// A table without a map entry, or an entry without a connection name, uses the default data
// source, whose leases all share one key.
Lease::Lease(const char *tableName) {
  const DataSourceMapEntry *entry = GetDataSourceMapEntry(tableName);
  connectionName_ = entry != nullptr ? entry->connectionName : nullptr;
  key_ = connectionName_ != nullptr ? connectionName_ : "";
  connection_ = GetConnectionHandle(connectionName_);
  // Only a lease that got a connection is counted, so the destructor of one that got none touches
  // neither the count nor the pool.
  if (connection_ != nullptr) ++gv_leaseDepth[key_];
}

Lease::~Lease() {
  if (connection_ == nullptr) return;
  // Nested leases of one data source on this thread share a count; the handle goes back only when
  // it drops to 0, and the entry is erased so the map keeps only data sources in use.
  if (--gv_leaseDepth[key_] == 0) {
    gv_leaseDepth.erase(key_);
    ReleaseConnectionHandle(connectionName_);
  }
}

std::optional<int32_t> IntegerOf(const std::optional<std::string> &text) {
  return ParseInteger(text);
}

// Tries codes 0, 1, … until wordOf gives NULL, comparing with strcmp, so case matters; a word
// equal to the first entry and an absent or unknown word both give 0.
uint8_t WordCode(const char *(*wordOf)(uint8_t), const std::optional<std::string> &word) {
  if (!word) return 0;
  for (uint8_t code = 0; wordOf(code) != nullptr; ++code)
    if (std::strcmp(wordOf(code), word->c_str()) == 0) return code;
  return 0;
}

std::optional<int32_t> FirstInteger(const ResultSet *set) {
  return ParseInteger(CurrentCell(set, 0));
}

std::optional<std::vector<int32_t>> ReadIdList(ConnectionHandle *connection,
                                               const std::string &statement) {
  // nullopt (no connection or no result) differs from an empty list (the statement ran and found
  // no rows); rows whose first column is NULL or not an integer are dropped.
  if (connection == nullptr) return std::nullopt;
  ResultSet *set = ExecuteQuery(connection, statement.c_str());
  if (set == nullptr) return std::nullopt;
  std::vector<int32_t> ids;
  ResetResultSetCursor(set);
  while (GotoNextResultRow(set) != nullptr)
    if (auto id = FirstInteger(set)) ids.push_back(*id);
  FreeResultSet(set);
  return ids;
}

std::optional<std::vector<int32_t>> ReadQueryParts(const char *table, const char *idColumn,
                                                   int32_t queryId) {
  // The lease lives through the statement and the reading of its rows, and is given back on return
  // unless an outer lease of the same data source holds it.
  Lease lease(table);
  return ReadIdList(lease.get(), std::string("SELECT ") + idColumn + " FROM " + table +
                                     " WHERE QUERY_ID = " + std::to_string(queryId));
}

std::optional<std::string> ReadDetail(const char *table, const char *column, const char *keyColumn,
                                      int32_t id) {
  Lease lease(table);
  if (lease.get() == nullptr) return std::nullopt;
  const std::string statement = std::string("SELECT ") + column + " FROM " + table + " WHERE " +
                                keyColumn + " = " + std::to_string(id);
  ResultSet *set = ExecuteQuery(lease.get(), statement.c_str());
  if (set == nullptr) return std::nullopt;
  ResetResultSetCursor(set);
  std::optional<std::string> value;
  // Only the first row counts; no row, NULL or an empty text all give nullopt.
  if (GotoNextResultRow(set) != nullptr) value = CurrentCell(set, 0);
  FreeResultSet(set);
  return value;
}

int32_t ColumnIndex(const ResultSet *set, const char *column) {
  // A null set gives -1, as if the column were missing.
  for (int32_t i = 0; set != nullptr && i < set->columnCount; ++i) {
    const char *name = set->resultColumns[i].columnName;
    if (name != nullptr && strcasecmp(name, column) == 0) return i;
  }
  return -1;
}

std::optional<std::string> CellText(const ResultSet *set, int32_t index) {
  // Negative positions, such as ColumnIndex's -1, are turned away before CurrentCell is reached.
  return index >= 0 ? CurrentCell(set, index) : std::nullopt;
}

std::optional<std::string> ColumnText(const ResultSet *set, const char *column) {
  return CellText(set, ColumnIndex(set, column));
}

std::optional<int32_t> ColumnInteger(const ResultSet *set, const char *column) {
  return ParseInteger(ColumnText(set, column));
}

bool NameCheck::Table(const std::optional<std::string> &table) const {
  // An absent name passes; only a name that is given must be known to the dictionary.
  if (!table || GetTableDefn(table->c_str()) != nullptr) return true;
  LogError(
      "Stored query %d names the table \"%s\", which the data dictionary does not know: "
      "the query is not built.\n",
      queryId, table->c_str());
  return false;
}

bool NameCheck::Alias(const std::optional<std::string> &alias) const {
  // An absent alias passes; a given one must be a plain identifier.
  if (!alias || PlainIdentifier(*alias)) return true;
  LogError(
      "Stored query %d gives the alias \"%s\", which is not a plain identifier: the query "
      "is not built.\n",
      queryId, alias->c_str());
  return false;
}

bool NameCheck::Column(const std::optional<std::string> &table,
                       const std::optional<std::string> &column) const {
  if (!column) return true;
  bool known = false;
  // With a table named, both the table and its column must be in the dictionary.
  if (table) {
    known = GetTableDefn(table->c_str()) != nullptr &&
            GetColumnDefnEntry(table->c_str(), column->c_str()) != nullptr;
  } else {
    // Without a table, the part after the last dot is looked up in every table, and the part
    // before it must be a plain identifier: "p.price" checks "price" with qualifier "p", while
    // "a.b.price" fails because "a.b" holds a dot.
    const size_t dot = column->rfind('.');
    const std::string name = dot == std::string::npos ? *column : column->substr(dot + 1);
    const bool qualifierFits =
        dot == std::string::npos || PlainIdentifier(std::string_view(*column).substr(0, dot));
    known = qualifierFits && ColumnOfAnyTable(name.c_str());
  }
  if (known) return true;
  LogError(
      "Stored query %d names the column \"%s\"%s%s, which the data dictionary does not "
      "know: the query is not built.\n",
      queryId, column->c_str(), table ? " of " : "", table ? table->c_str() : "");
  return false;
}

}  // namespace corbel::persistence::storedq
