// Change notifications: named listeners called back with a snapshot of each added, updated
// or removed row of the tables they watch.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <corbel/log.h>
#include <corbel/store.h>
#include <corbel/strings.h>

#include "store_internal.h"

namespace {

// A registered listener. Entries are shared: a notification in progress keeps the entries it
// began with alive (and the name it gave the callback), so a listener can be removed from
// inside a callback or from another thread while changes are being sent.
struct ListenerEntry {
  NotificationListener record{};
  // An owned copy of the sorted table names: a removed listener's array may be gone already.
  std::vector<std::string> tables;
  std::vector<char *> tableRefs;  // NULL-terminated, into `tables`
  std::atomic<bool> removed{false};

  ~ListenerEntry() { std::free(record.listenerName); }
  bool Enabled() { return std::atomic_ref(record.enabled).load() != 0; }
};
using ListenerPtr = std::shared_ptr<ListenerEntry>;

// The listeners in registration order, guarded by `mutex`.
struct ListenerList {
  std::mutex mutex;
  std::vector<ListenerPtr> entries;
};

ListenerList &Listeners() {
  static ListenerList list;
  return list;
}

// The listener named `name` (without regard to case); the caller holds the list's mutex.
std::vector<ListenerPtr>::iterator FindListener(ListenerList &list, const char *name) {
  return std::find_if(list.entries.begin(), list.entries.end(), [name](const ListenerPtr &e) {
    return CompareStringNoCase(e->record.listenerName, name) == 0;
  });
}

// Whether a change in state `state` reaches a listener waiting for `eventType`.
bool EventFits(uint8_t eventType, uint8_t state) {
  if (eventType == 0) return true;
  return state == eventType || state == (eventType | ROW_STATE_DELETED) ||
         state == (eventType | ROW_STATE_MODIFIED) || state == (eventType | ROW_STATE_STORED);
}

}  // namespace

namespace corbel::store {

bool HasListeners() {
  ListenerList &list = Listeners();
  std::lock_guard lock(list.mutex);
  return !list.entries.empty();
}

RowObject *CopyRow(const RowObject *row, const TableData *table) {
  int32_t n = table->columnCount;
  auto *values = static_cast<void **>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(void *)));
  auto *lengths = static_cast<int32_t *>(std::calloc(static_cast<std::size_t>(n > 0 ? n : 1), sizeof(int32_t)));
  RowObject *copy = values != nullptr && lengths != nullptr ? CreateNewRowObject(values, lengths) : nullptr;
  if (copy == nullptr) {
    std::free(values);
    std::free(lengths);
    return nullptr;
  }
  copy->state = row->state;
  for (int32_t i = 0; i < n && row->values != nullptr; ++i) {
    const ColumnDefn *column = ColumnAt(table->tableDefn, table->viewDefn, i);
    lengths[i] = row->lengths != nullptr ? row->lengths[i] : 0;
    if (row->values[i] == nullptr) continue;
    values[i] = CopyValue(row->values[i], lengths[i], column != nullptr ? column->type : 0);
    if (values[i] == nullptr) {
      FreeRowObject(copy, n);
      return nullptr;
    }
  }
  return copy;
}

}  // namespace corbel::store

extern "C" {

void InitNotification(void) {
  LogTrace("@@@ Inside InitNotification @@@\n");
  ListenerList &list = Listeners();
  std::lock_guard lock(list.mutex);
  list.entries.clear();
}

bool AddNotificationListener(char *listenerName, uint8_t eventType, NotificationCallback callback,
                             uint8_t enabled, char **tableNames) {
  LogTrace("In Add notification Listener\n");
  if (listenerName == nullptr || tableNames == nullptr || tableNames[0] == nullptr) return false;
  if (callback == nullptr) {
    LogError("Listener %s refused: it has no callback\n", listenerName);
    return false;
  }
  ListenerList &list = Listeners();
  // A name in use leaves the caller's table names as they are (checked again below, under
  // the same lock as the insertion, for a registration that raced this one).
  bool known;
  {
    std::lock_guard lock(list.mutex);
    known = FindListener(list, listenerName) != list.entries.end();
  }
  if (known) {
    LogError("Listener with same name exists %s\n", listenerName);
    return true;
  }
  std::size_t count = 0;
  while (tableNames[count] != nullptr) ++count;
  std::sort(tableNames, tableNames + count,
            [](const char *a, const char *b) { return CompareStringNoCase(a, b) < 0; });
  ListenerPtr entry;
  try {
    entry = std::make_shared<ListenerEntry>();
    entry->tables.assign(tableNames, tableNames + count);
    for (std::string &name : entry->tables) entry->tableRefs.push_back(name.data());
    entry->tableRefs.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    LogError("Buffer Allocation is failed for listener!!!\n");
    return false;
  }
  std::lock_guard lock(list.mutex);
  if (FindListener(list, listenerName) != list.entries.end()) {
    LogError("Listener with same name exists %s\n", listenerName);
    return true;
  }
  try {
    list.entries.push_back(entry);
  } catch (const std::bad_alloc &) {
    LogError("Buffer allocation is failed for nodePtr !!!\n");
    return false;
  }
  // From here on the entry owns the name.
  entry->record = {listenerName, tableNames, enabled, eventType, callback};
  LogDebug("Listener with name %s added\n", listenerName);
  return true;
}

bool DisableNotification(const char *listenerName) {
  LogTrace("In Disable notification\n");
  ListenerList &list = Listeners();
  std::lock_guard lock(list.mutex);
  if (list.entries.empty()) return false;
  auto found = FindListener(list, listenerName);
  if (found == list.entries.end()) {
    LogError("Listener with name %s doesn't exists\n", listenerName != nullptr ? listenerName : "(null)");
    return false;
  }
  std::atomic_ref((*found)->record.enabled).store(0);
  LogDebug("Listener with name %s disabled\n", (*found)->record.listenerName);
  return true;
}

bool RemoveNotification(const char *listenerName) {
  LogTrace("In Remove notification\n");
  ListenerList &list = Listeners();
  ListenerPtr removed;  // released after the mutex: the record goes with the last notification
  std::lock_guard lock(list.mutex);
  if (list.entries.empty()) return false;
  auto found = FindListener(list, listenerName);
  if (found == list.entries.end()) {
    LogError("Listener with name %s doesn't exists\n", listenerName != nullptr ? listenerName : "(null)");
    return false;
  }
  removed = *found;
  removed->removed = true;
  LogDebug("Listener with name %s removed\n", removed->record.listenerName);
  list.entries.erase(found);
  return true;
}

bool IsListContains(char **sortedNames, const char *name) {
  LogTrace("@@@ Inside IsListContains @@@\n");
  if (sortedNames != nullptr && name != nullptr) {
    int32_t low = 0, high = 0;
    while (sortedNames[high] != nullptr) ++high;
    --high;
    while (low <= high) {
      int32_t middle = low + (high - low) / 2;
      int order = CompareStringNoCase(sortedNames[middle], name);
      if (order == 0) return true;
      if (order > 0)
        high = middle - 1;
      else
        low = middle + 1;
    }
  }
  LogDebug("List doesn't contains key \n");
  return false;
}

IMDSNotification *CreateIMDSNotification(RowObject *row, const char *tableName) {
  LogTrace("In CreateIMDSNotification \n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr || row == nullptr) return nullptr;
  auto *notification = static_cast<IMDSNotification *>(std::calloc(1, sizeof(IMDSNotification)));
  if (notification == nullptr) return nullptr;
  notification->tableName = strdup(table->name);
  notification->row = corbel::store::CopyRow(row, table);
  notification->timeStamp = GetCurrentZelDateTime();
  if (notification->tableName == nullptr || notification->row == nullptr ||
      notification->timeStamp == nullptr) {
    FreeIMDSNotification(notification, table->columnCount);
    return nullptr;
  }
  return notification;
}

void FreeIMDSNotification(IMDSNotification *notification, int32_t columnCount) {
  if (notification == nullptr) return;
  std::free(notification->tableName);
  FreeRowObject(notification->row, columnCount);
  FreeZelDateTime(notification->timeStamp);
  std::free(notification);
}

void SendNotification(RowObject *row, const char *tableName) {
  LogTrace("In send notification\n");
  // The listeners registered now; those removed before their turn are skipped.
  std::vector<ListenerPtr> listeners;
  {
    ListenerList &list = Listeners();
    std::lock_guard lock(list.mutex);
    listeners = list.entries;
  }
  if (listeners.empty()) return;
  // The column count is taken now: a callback may even remove the table.
  TableData *table = GetTableDataByName(tableName);
  int32_t columnCount = table != nullptr ? table->columnCount : 0;
  IMDSNotification *notification = CreateIMDSNotification(row, tableName);
  if (notification == nullptr) return;
  for (const ListenerPtr &entry : listeners) {
    const NotificationListener &listener = entry->record;
    if (entry->removed) continue;
    if (!entry->Enabled()) {
      LogDebug("Listener %s  disabled\n", listener.listenerName);
    } else if (!IsListContains(entry->tableRefs.data(), tableName)) {
      LogDebug("Listener not registered for %s table\n", tableName);
    } else if (!EventFits(listener.eventType, notification->row->state)) {
      LogDebug("Listener not registered for Eventype %d\n", notification->row->state);
    } else {
      listener.callback(notification, listener.listenerName);
    }
  }
  FreeIMDSNotification(notification, columnCount);
}

void DeInitNotification(void) {
  LogTrace("In DeInit notification\n");
  ListenerList &list = Listeners();
  std::lock_guard lock(list.mutex);
  for (const ListenerPtr &entry : list.entries) {
    entry->removed = true;
    LogTrace("Listener with name %s removed\n", entry->record.listenerName);
  }
  list.entries.clear();
}

}  // extern "C"
