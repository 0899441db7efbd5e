// Saving the store's pending row changes to the databases, and writing default data.
//
// A table is saved in one transaction through the one save path (save_path.h): one commit
// instead of one per row is what makes large saves fast; a failing row is rolled back to a
// savepoint alone and the other rows are still saved; row states change only once the commit
// has succeeded, and only for rows whose change is in the database.
#include <corbel/persistence.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>
#include <corbel/root.h>
#include <corbel/store.h>
#include <corbel/tabledata.h>

#include "framework/persistence/tables/list_files.h"
#include "framework/persistence/tables/out_of_memory.h"
#include "framework/persistence/tables/save_path.h"
#include "framework/store/store_internal.h"
#include "framework/store/table_state.h"
#include "support/last_error.h"

namespace {

using corbel::persistence::Change;
using corbel::persistence::ChangeFor;
using corbel::persistence::ListPlace;
using corbel::persistence::Outcome;
using corbel::persistence::StatementFor;

// Runs the statements of every pending row through `save`, in chain order. False when the
// statement of a pending row could not be written (the row keeps its state).
bool AddPendingRows(TableData *table, corbel::persistence::Save &save) {
  bool all = true;
  for (RowObject *row = table->firstRow; row != nullptr && !save.Stopped(); row = row->nextRow) {
    const Change change = ChangeFor(row->state);
    if (change == Change::kNone) continue;
    char *statement = StatementFor(change, table->name, row);
    if (statement != nullptr) {
      save.Add(row, table->name, change, statement);
    } else {
      LogError("No statement could be written for a row of %s: it is not saved\n", table->name);
      all = false;
    }
  }
  return all;
}

// Brings the saved rows to their new state; deleted rows are unlinked and returned, to be
// announced and freed once the store lock is released.
std::vector<RowObject *> ApplySaved(TableData *table, const corbel::persistence::Save &save) {
  std::vector<RowObject *> removed;
  removed.reserve(save.Count());  // no allocation can fail once rows change
  std::size_t deletes = 0;
  for (size_t i = 0; i < save.Count(); ++i)
    deletes += save.OutcomeOf(i) == Outcome::kSaved && save.ChangeOf(i) == Change::kDelete;
  corbel::store::UnlinkingRows unlinking(table, table->state, deletes);
  size_t next = 0;
  RowObject *previous = nullptr;
  for (RowObject *row = table->firstRow; row != nullptr && next < save.Count();) {
    RowObject *following = row->nextRow;
    if (row != save.Item(next)) {
      previous = row;
      row = following;
      continue;
    }
    const size_t at = next++;
    if (save.OutcomeOf(at) != Outcome::kSaved) {
      previous = row;
    } else if (save.ChangeOf(at) == Change::kDelete) {
      row->state = ROW_STATE_DELETED;
      corbel::store::UnlinkRow(table, previous, row);
      removed.push_back(row);
    } else {
      row->state = ROW_STATE_STORED;
      previous = row;
    }
    row = following;
  }
  return removed;
}

// The default-data file named by `word` of a list opened at `place`.
std::string DefaultDataPath(ListPlace place, const std::string &word) {
  if (place == ListPlace::kWorkingData) return corbel::persistence::kWorkingDataDir + word;
  const char *root = GetCorbelRoot();
  return std::string(root != nullptr ? root : "") + "/data/" + word;
}

// Saves the collected tables in order and starts a new batch; false when one failed.
bool SaveBatch(std::vector<std::string> &batch) {
  bool ok = true;
  for (const std::string &name : batch) ok = SaveTable(name.c_str()) && ok;
  batch.clear();
  return ok;
}

// Saves the table under its lock, taken alone: its rows' states change once the save is
// committed. False when it was not saved whole; `removed` receives the rows the save took out.
bool SaveLockedTable(TableData *table, std::vector<RowObject *> &removed) {
  corbel::store::TableLock tableLock(table, corbel::store::TableLock::kExclusive);
  DataSourceMapEntry *entry = GetDataSourceMapEntry(table->name);
  if (entry == nullptr) LogError("No data source for table %s.\n", table->name);
  if (entry == nullptr || !tableLock.Held()) return false;
  try {
    corbel::persistence::HeldConnection connection(entry->connectionName);
    if (connection.get() == nullptr) return false;
    corbel::persistence::Save save(
        connection.get(), entry->connectionName, table->name,
        [](void *item, std::vector<void *> &, std::vector<int32_t> &, RowObject &row) {
          row = *static_cast<RowObject *>(item);
          return true;
        });
    const bool written = AddPendingRows(table, save);
    const bool saved = save.Finish() && written;
    removed = ApplySaved(table, save);
    return saved;
  } catch (const std::bad_alloc &) {
    return corbel::persistence::OutOfMemory(false);
  }
}

}  // namespace

extern "C" {

bool SaveTable(const char *tableName) {
  LogTrace("@@@ Inside SaveTable @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) return false;
  std::string name;
  try {
    name = table->name;
  } catch (const std::bad_alloc &) {
    return false;
  }
  const int32_t columnCount = table->columnCount;
  std::vector<RowObject *> removed;
  const void *storeLock = GetStoreLockKey();
  LockObject(storeLock);
  const bool saved = SaveLockedTable(table, removed);
  UnlockObject(storeLock);
  for (RowObject *row : removed) {
    SendNotification(row, name.c_str());
    FreeRowObject(row, columnCount);
  }
  return saved;
}

bool SaveAllTables(void) try {
  LogTrace("@@@ Inside SaveAllTables @@@\n");
  // Names first: a save must not walk a list that a listener might change.
  std::vector<std::string> names;
  for (VectorNode *n = ElementAt(GetStoreTableList(), 0); n != nullptr; n = n->next)
    names.emplace_back(static_cast<TableData *>(n->element)->name);
  bool ok = true;
  for (const std::string &name : names) ok = SaveTable(name.c_str()) && ok;
  return ok;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool SaveTablesFromList(void) try {
  LogTrace("@@@ Inside SaveTablesFromList @@@\n");
  std::ifstream in;
  if (corbel::persistence::OpenListFile("savetableslist.txt", true, in) == ListPlace::kNone) {
    LogError("No tables to be saved.\n");
    return true;
  }
  std::string line;
  bool ok = true;
  while (corbel::persistence::ReadListLine(in, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty()) ok = SaveTable(name.c_str()) && ok;
  }
  return ok;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool SaveDefaultData(void) try {
  LogTrace("@@@ Inside SaveDefaultData @@@\n");
  std::ifstream in;
  const ListPlace place = corbel::persistence::OpenListFile("defaultdata.txt", false, in);
  if (place == ListPlace::kNone) {
    LogError("No default data to be prepopulated.\n");
    return true;
  }
  std::vector<std::string> paths;
  std::string word;
  while (in >> word) paths.push_back(DefaultDataPath(place, word));
  in.close();
  if (paths.empty()) {
    LogDebug("defaultdata.txt names no file: no default data to be prepopulated.\n");
    return true;
  }
  bool ok = true;
  for (const std::string &path : paths) ok = SaveDataInXML(path.c_str()) && ok;
  return ok;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool SaveDataInXML(const char *path) try {
  LogTrace("@@@ Inside SaveDataInXML @@@\n");
  if (path == nullptr) return false;
  if (!ConstructTableDataFromXMLFile(path)) {
    LogError("Cannot create DO from %s.\n", path);
    return false;
  }
  const std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owned(xmlParseFile(path), xmlFreeDoc);
  xmlDocPtr document = owned.get();
  if (document == nullptr) {
    LogError("Error: could not parse file : %s\n", path);
    return false;
  }
  constexpr size_t kBatchSize = 50;
  std::vector<std::string> batch;
  bool saved = true;
  xmlNodePtr root = xmlDocGetRootElement(document);
  for (xmlNodePtr child = root != nullptr ? root->children : nullptr; child != nullptr;
       child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const char *name = reinterpret_cast<const char *>(child->name);
    if (name == nullptr) {  // the parser ran out of memory on this element
      LogError("Error: could not parse file : %s\n", path);
      return false;
    }
    bool known = false;
    for (const std::string &b : batch) known = known || strcasecmp(b.c_str(), name) == 0;
    if (known) continue;
    batch.emplace_back(name);
    if (batch.size() == kBatchSize) saved = SaveBatch(batch) && saved;
  }
  saved = SaveBatch(batch) && saved;
  // libxml2's global clean-up is the application's, at its very end: other threads (or the
  // application itself) may be using the library.
  return saved;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

}  // extern "C"
