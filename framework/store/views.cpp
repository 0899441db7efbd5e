// Custom views over several tables, sorting results by a column, and the listings of
// tables, views and results.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <corbel/log.h>
#include <corbel/store.h>
#include <corbel/strings.h>

#include "framework/foundation/text.h"
#include "framework/store/table_state.h"
#include "store_internal.h"

namespace {

using corbel::foundation::LoadValue;
using corbel::store::ColumnAt;
using corbel::store::ColumnList;
using corbel::store::TableLock;

// Three-way comparison that uses only operator<. It returns -1 when a sorts first, 1 when b does,
// and 0 when neither is less. For floats holding NaN both tests are false, so NaN compares equal
// to everything.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Three-way order of two non-null values of one column type.
int CompareValues(const void *a, int32_t la, const void *b, int32_t lb, uint8_t type) {
  // Integer columns are read at their own width and signedness, so an unsigned value above the
  // signed maximum still orders above smaller ones.
  switch (type) {
    case ZEL_SQL_TINYINT:
      return Order(LoadValue<int8_t>(a), LoadValue<int8_t>(b));
    case ZEL_SQL_UNSIGNED_TINYINT:
    // BOOLEAN shares the one-byte unsigned read with UNSIGNED_TINYINT.
    case ZEL_SQL_BOOLEAN:
      return Order(LoadValue<uint8_t>(a), LoadValue<uint8_t>(b));
    case ZEL_SQL_SMALLINT:
      return Order(LoadValue<int16_t>(a), LoadValue<int16_t>(b));
    case ZEL_SQL_UNSIGNED_SMALLINT:
      return Order(LoadValue<uint16_t>(a), LoadValue<uint16_t>(b));
    case ZEL_SQL_INT:
      return Order(LoadValue<int32_t>(a), LoadValue<int32_t>(b));
    case ZEL_SQL_UNSIGNED_INT:
      return Order(LoadValue<uint32_t>(a), LoadValue<uint32_t>(b));
    case ZEL_SQL_BIGINT:
      return Order(LoadValue<int64_t>(a), LoadValue<int64_t>(b));
    case ZEL_SQL_UNSIGNED_LONG_INT:
      return Order(LoadValue<uint64_t>(a), LoadValue<uint64_t>(b));
    case ZEL_SQL_FLOAT:
    // REAL is read as a float, just like FLOAT.
    case ZEL_SQL_REAL:
      return Order(LoadValue<float>(a), LoadValue<float>(b));
    case ZEL_SQL_DOUBLE:
      return Order(LoadValue<double>(a), LoadValue<double>(b));
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
    case ZEL_SQL_TEXT:
      // Text values are compared by CompareString alone; the stored lengths la and lb play no part
      // here.
      return CompareString(static_cast<const char *>(a), static_cast<const char *>(b));
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME: {
      // Packs a date and time into one integer: year from bit 40, month from 32, day from 24, hour
      // from 16, minute from 8, second in the low byte. Numeric order then follows calendar order
      // as long as each field fits its slot. A missing date leaves the upper bits 0, so a
      // time-only value sorts before any dated one.
      auto key = [](const void *v) {
        const auto *dt = static_cast<const ZelDateTime *>(v);
        uint64_t k = 0;
        if (dt->date != nullptr) k = (uint64_t{dt->date->year} << 40) | (uint64_t{dt->date->month} << 32) |
                                     (uint64_t{dt->date->day} << 24);
        if (dt->time != nullptr) k |= (uint64_t{dt->time->hour} << 16) | (uint64_t{dt->time->minute} << 8) |
                                      dt->time->second;
        return k;
      };
      return Order(key(a), key(b));
    }
    default: {
      // Any other type is compared byte by byte over the shorter length, with a negative length
      // clamped to 0. On an equal prefix the shorter value comes first: lengths 3 and 5 sharing
      // their first 3 bytes give -1.
      int order = std::memcmp(a, b, static_cast<std::size_t>(std::max(0, std::min(la, lb))));
      return order != 0 ? order : Order(la, lb);
    }
  }
}

// Appends the listing form of one value (with its tab), or nothing for the types that are not
// listed.
void AppendValue(std::string &out, const void *value, uint8_t type) {
  // A null value still gets its tab, so the following fields stay under their headings.
  if (value == nullptr) {
    out += "NULL\t";
    return;
  }
  // text ends up pointing at buf for numbers, at the value itself for strings, or at owned for
  // dates. owned is freed on the way out.
  char buf[64];
  char *owned = nullptr;
  const char *text = buf;
  switch (type) {
    case ZEL_SQL_TINYINT:
      std::snprintf(buf, sizeof buf, "%d", LoadValue<int8_t>(value));
      break;
    case ZEL_SQL_UNSIGNED_TINYINT:
      // The uint8_t promotes to int, so %d prints it as 0 to 255.
      std::snprintf(buf, sizeof buf, "%d", LoadValue<uint8_t>(value));
      break;
    case ZEL_SQL_SMALLINT:
      std::snprintf(buf, sizeof buf, "%d", LoadValue<int16_t>(value));
      break;
    case ZEL_SQL_INT:
      std::snprintf(buf, sizeof buf, "%d", LoadValue<int32_t>(value));
      break;
    case ZEL_SQL_UNSIGNED_INT:
      std::snprintf(buf, sizeof buf, "%u", LoadValue<uint32_t>(value));
      break;
    case ZEL_SQL_BIGINT:
      std::snprintf(buf, sizeof buf, "%" PRId64, LoadValue<int64_t>(value));
      break;
    case ZEL_SQL_FLOAT:
      // %f prints six decimals, and the float is widened to double explicitly before being passed.
      std::snprintf(buf, sizeof buf, "%f", static_cast<double>(LoadValue<float>(value)));
      break;
    case ZEL_SQL_DOUBLE:
      std::snprintf(buf, sizeof buf, "%f", LoadValue<double>(value));
      break;
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
    // String values are appended straight from the row's storage, without a copy.
    case ZEL_SQL_TEXT: text = static_cast<const char *>(value); break;
    case ZEL_SQL_DATE:
      // The date and time converters return heap text, which the std::free at the end releases.
      text = owned = ZelDateToString(static_cast<const ZelDateTime *>(value)->date);
      break;
    case ZEL_SQL_TIME:
      text = owned = ZelTimeToString(static_cast<const ZelDateTime *>(value)->time);
      break;
    case ZEL_SQL_DATETIME:
      text = owned = ZelDateTimeToString(static_cast<const ZelDateTime *>(value));
      break;
    case ZEL_SQL_BOOLEAN:
      std::snprintf(buf, sizeof buf, "%d", LoadValue<uint8_t>(value));
      break;
    // A type without a case here appends nothing at all, not even the tab.
    default: return;
  }
  // A converter that returns null shows up as NULL.
  out += text != nullptr ? text : "NULL";
  out += '\t';
  // For non-date types owned is still null, and std::free(nullptr) does nothing.
  std::free(owned);
}

// The header line: every column name followed by a tab.
void AppendHeader(std::string &out, const TableDefn *tableDefn, const CustomViewDefn *viewDefn) {
  // ColumnList picks the table's or the view's column list. With a tableDefn the elements are
  // ColumnDefn and their name is used; otherwise they are ViewColumnDefn and their columnLabel is
  // used.
  for (VectorNode *n = ElementAt(ColumnList(tableDefn, viewDefn), 0); n != nullptr; n = n->next) {
    out += tableDefn != nullptr ? static_cast<const ColumnDefn *>(n->element)->name
                                : static_cast<const ViewColumnDefn *>(n->element)->columnLabel;
    out += '\t';
  }
  out += '\n';
}

// Writes one line per row, taking values by column position. A row without a values array lists
// NULL for every column. types must hold at least columnCount entries.
void AppendRow(std::string &out, const RowObject *row, const TableDefn *tableDefn,
               const CustomViewDefn *viewDefn, int32_t columnCount, const uint8_t *types) {
  for (int32_t i = 0; i < columnCount; ++i)
    AppendValue(out, row->values != nullptr ? row->values[i] : nullptr, types[i]);
  (void)tableDefn;
  (void)viewDefn;
  out += '\n';
}

// Builds the type of each column position once per listing, using 0 where ColumnAt finds no
// column. A negative count yields an empty vector, and the loop does not run.
std::vector<uint8_t> Types(const TableDefn *tableDefn, const CustomViewDefn *viewDefn, int32_t count) {
  std::vector<uint8_t> types(static_cast<std::size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    const ColumnDefn *column = ColumnAt(tableDefn, viewDefn, i);
    types[static_cast<std::size_t>(i)] = column != nullptr ? column->type : 0;
  }
  return types;
}

// False both for a missing column list and for an empty one; every listing and the sort stop on
// false.
bool HasColumns(const TableDefn *tableDefn, const CustomViewDefn *viewDefn) {
  Vector *columns = ColumnList(tableDefn, viewDefn);
  return columns != nullptr && columns->count > 0;
}

// The listing of a table or view; false for one not in the store or without columns.
bool ListTable(TableData *table, std::string &out) {
  // The column check comes before the lock is taken, so a table without columns is refused without
  // locking.
  if (table == nullptr || !HasColumns(table->tableDefn, table->viewDefn)) return false;
  // The shared lock lives until the function returns, so the rows are walked while it is held. If
  // it cannot be held, nothing is listed.
  TableLock lock(table, TableLock::kShared);
  if (!lock.Held()) return false;
  // Column types are looked up once here rather than once per row.
  std::vector<uint8_t> types = Types(table->tableDefn, table->viewDefn, table->columnCount);
  AppendHeader(out, table->tableDefn, table->viewDefn);
  // Rows are listed in their stored order, following nextRow.
  for (const RowObject *row = table->firstRow; row != nullptr; row = row->nextRow)
    AppendRow(out, row, table->tableDefn, table->viewDefn, table->columnCount, types.data());
  return true;
}

// Writes a listing line by line at DEBUG.
void LogListing(const std::string &listing) {
  // Logs each line with its own newline in a separate call; a final line without a newline is
  // still logged. For example, "a\tb\n1\t2\n" gives two calls of 4 characters each.
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    end = end == std::string::npos ? listing.size() : end + 1;
    LogDebug("%.*s", static_cast<int>(end - at), listing.c_str() + at);
    at = end;
  }
}

// Null both when the name is unknown and when it names something other than a view.
TableData *FindView(const char *name) {
  TableData *table = GetTableDataByName(name);
  return table != nullptr && table->kind == STORE_KIND_VIEW ? table : nullptr;
}

// Returns a strdup copy that the caller must free, or null when there is no listing or memory runs
// out. bad_alloc is caught so it never leaves these extern "C" entry points.
char *ListingCopy(TableData *table) {
  try {
    std::string listing;
    if (!ListTable(table, listing)) return nullptr;
    char *copy = strdup(listing.c_str());
    if (copy != nullptr) LogTrace("String Value of Relvar Data\n %s\n", copy);
    return copy;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

// The pointers are stored, not copied. FreeCustomViewDefn later frees the names, the array, the
// column elements and the vector, so all of them must come from the malloc family.
CustomViewDefn *CreateCustomViewDefn(uint8_t tableCount, char **baseTableNames, Vector *viewColumns) {
  LogTrace("\t@@@@@ Inside CreateCustomViewDefn() @@@@@\n");
  auto *defn = static_cast<CustomViewDefn *>(std::calloc(1, sizeof(CustomViewDefn)));
  if (defn == nullptr) {
    LogError("Could not allocate memory for CustomViewDefn\n");
    return nullptr;
  }
  defn->tableCount = tableCount;
  defn->baseTableNames = baseTableNames;
  defn->viewColumns = viewColumns;
  return defn;
}

// The label pointer is stored as it stands. FreeCustomViewDefn frees this struct but not the label
// or columnDefn.
ViewColumnDefn *CreateViewColumnDefn(const char *label, int32_t number, uint8_t smallNumber,
                                     ColumnDefn *columnDefn) {
  LogTrace("\t@@@@@ Inside CreateViewColumnDefn() @@@@@\n");
  auto *column = static_cast<ViewColumnDefn *>(std::calloc(1, sizeof(ViewColumnDefn)));
  if (column == nullptr) {
    LogError("Could not allocate memory for ViewColumnDefn\n");
    return nullptr;
  }
  column->columnLabel = label;
  column->number = number;
  column->smallNumber = smallNumber;
  column->columnDefn = columnDefn;
  return column;
}

// Refuses a name already used by any table or view. On every failure the caller keeps ownership of
// viewDefn.
bool CreateCustomViewData(const char *viewName, CustomViewDefn *viewDefn) {
  LogTrace("@@@ Inside CreateCustomViewData @@@\n");
  if (viewName == nullptr || viewDefn == nullptr || GetTableDataByName(viewName) != nullptr)
    return false;
  // calloc leaves all the fields not set below as zero or null.
  auto *view = static_cast<TableData *>(std::calloc(1, sizeof(TableData)));
  if (view == nullptr) return false;
  view->name = strdup(viewName);
  view->kind = STORE_KIND_VIEW;
  view->viewDefn = viewDefn;
  // The view's column count is the number of its view columns, or 0 when it has none.
  view->columnCount = viewDefn->viewColumns != nullptr ? viewDefn->viewColumns->count : 0;
  // A failed name copy, missing state or failed list insert undoes everything allocated here. The
  // store is told of the change only after the insert succeeds.
  if (view->name == nullptr || corbel::store::StateOf(view) == nullptr ||
      !AddElementValue(GetStoreTableList(), view)) {
    corbel::store::DropState(view);
    std::free(view->name);
    std::free(view);
    return false;
  }
  corbel::store::TableListChanged();
  return true;
}

// Frees what the definition holds but not the definition itself. The pointers are nulled, so a
// repeated call frees nothing twice.
void FreeCustomViewDefn(CustomViewDefn *viewDefn) {
  LogTrace("\t@@@@@ Inside FreeCustomViewDefn() @@@@@\n");
  if (viewDefn == nullptr) return;
  if (viewDefn->viewColumns != nullptr) {
    for (VectorNode *n = ElementAt(viewDefn->viewColumns, 0); n != nullptr; n = n->next)
      std::free(n->element);
    FreeVector(viewDefn->viewColumns);
    // FreeVector handles the nodes; the Vector struct itself is released separately here.
    std::free(viewDefn->viewColumns);
    viewDefn->viewColumns = nullptr;
  }
  // The null check sits in the loop condition, so a missing name array skips the loop.
  for (int32_t i = 0; viewDefn->baseTableNames != nullptr && i < viewDefn->tableCount; ++i)
    std::free(viewDefn->baseTableNames[i]);
  std::free(viewDefn->baseTableNames);
  viewDefn->baseTableNames = nullptr;
}

// A view with base tables yields its first base table's name, which the view definition owns.
// Anything else yields the name it was given.
const char *GetTableNameOfView(const char *name) {
  LogTrace("@@@ Inside GetTableNameOfView @@@\n");
  TableData *view = FindView(name);
  if (view == nullptr || view->viewDefn->tableCount == 0 || view->viewDefn->baseTableNames == nullptr)
    return name;
  return view->viewDefn->baseTableNames[0];
}

// A qsort comparator over an array of TableData pointers: each argument points at an array
// element, which is itself a pointer.
int SortTableByName(const void *a, const void *b) {
  LogTrace("@@@ Inside SortTableByName @@@\n");
  const TableData *ta = *static_cast<const TableData *const *>(a);
  const TableData *tb = *static_cast<const TableData *const *>(b);
  return CompareString(ta->name, tb->name);
}

// Returns false for missing arguments, an unknown or out-of-range column, or an allocation
// failure; the entry list is relinked only on success.
bool SortResultSet(ResultData *result, const char *columnName, uint8_t ascending) {
  LogTrace("@@@ Inside SortResultSet @@@\n");
  if (result == nullptr || columnName == nullptr) return false;
  if (!HasColumns(result->tableDefn, result->viewDefn)) return false;
  int32_t position = corbel::store::FindColumn(result->tableDefn, result->viewDefn, columnName);
  if (position < 0 || position >= result->columnCount) return false;
  // Zero or one entries need no sorting. This counts as success only when rowCount is also at most
  // 1.
  if (result->firstEntry == nullptr || result->firstEntry->next == nullptr) {
    if (result->rowCount == 1) LogDebug("Number of Rows is 1 for the Relvar to be Sorted \n");
    return result->rowCount <= 1;
  }
  const ColumnDefn *column = ColumnAt(result->tableDefn, result->viewDefn, position);
  uint8_t type = column != nullptr ? column->type : 0;
  try {
    std::vector<ResultEntry *> entries;
    // Entries are copied into a vector so a standard sort can work on them.
    for (ResultEntry *e = result->firstEntry; e != nullptr; e = e->next) entries.push_back(e);
    auto order = [position, type](const ResultEntry *a, const ResultEntry *b) {
      const void *va = a->row->values != nullptr ? a->row->values[position] : nullptr;
      const void *vb = b->row->values != nullptr ? b->row->values[position] : nullptr;
      // Order on booleans puts a null before a value, and two nulls are equal. Ascending, 3, null,
      // 1 becomes null, 1, 3; descending, it becomes 3, 1, null.
      if (va == nullptr || vb == nullptr) return Order(va != nullptr, vb != nullptr);
      // The lengths matter only for types compared bytewise.
      return CompareValues(va, a->row->lengths[position], vb, b->row->lengths[position], type);
    };
    // Only exactly 1 means ascending; any other value sorts descending. Both directions are
    // stable, so tied entries keep their earlier order rather than being reversed.
    if (ascending == 1)
      std::stable_sort(entries.begin(), entries.end(),
                       [&](const ResultEntry *a, const ResultEntry *b) { return order(a, b) < 0; });
    else
      std::stable_sort(entries.begin(), entries.end(),
                       [&](const ResultEntry *a, const ResultEntry *b) { return order(a, b) > 0; });
    // Relinks the entries in sorted order and ends the list at the last one.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i]->next = entries[i + 1];
    entries.back()->next = nullptr;
    result->firstEntry = entries.front();
    // The cursor is cleared because it could point anywhere in the old order.
    result->cursor = nullptr;
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// A view name goes to PrintCustomViewData; any other name is listed as a table. An allocation
// failure while building logs nothing.
void PrintTableData(const char *name) {
  LogTrace("@@@ Inside PrintTableData @@@\n");
  if (FindView(name) != nullptr) {
    PrintCustomViewData(name);
    return;
  }
  try {
    std::string listing;
    if (ListTable(GetTableDataByName(name), listing)) LogListing(listing);
  } catch (const std::bad_alloc &) {
  }
}

void PrintCustomViewData(const char *viewName) {
  LogTrace("@@@ Inside PrintCustomViewData @@@\n");
  try {
    std::string listing;
    if (ListTable(FindView(viewName), listing)) LogListing(listing);
  } catch (const std::bad_alloc &) {
  }
}

// Entries are listed in their current order, so after SortResultSet they appear sorted. Rows
// flagged ROW_STATE_DELETED are left out, and no table lock is taken here.
void PrintResultData(ResultData *result) {
  LogTrace("\t@@@@@ Inside PrintResultData() @@@@@\n");
  if (result == nullptr || !HasColumns(result->tableDefn, result->viewDefn)) return;
  try {
    std::string listing;
    std::vector<uint8_t> types = Types(result->tableDefn, result->viewDefn, result->columnCount);
    AppendHeader(listing, result->tableDefn, result->viewDefn);
    for (const ResultEntry *e = result->firstEntry; e != nullptr; e = e->next)
      if ((e->row->state & ROW_STATE_DELETED) == 0)
        AppendRow(listing, e->row, result->tableDefn, result->viewDefn, result->columnCount, types.data());
    LogListing(listing);
  } catch (const std::bad_alloc &) {
  }
}

// View names are passed to ToStringCustomViewData. The caller frees the returned text, which is
// null on failure.
char *ToStringTableData(const char *name) {
  LogTrace("@@@ Inside ToStringTableData @@@\n");
  if (FindView(name) != nullptr) return ToStringCustomViewData(name);
  return ListingCopy(GetTableDataByName(name));
}

// Null when viewName names no view.
char *ToStringCustomViewData(const char *viewName) {
  LogTrace("@@@ Inside ToStringCustomViewData @@@\n");
  return ListingCopy(FindView(viewName));
}

}  // extern "C"
