// Change notifications: which listeners hear which changes, and what they receive.
#include <cstring>

#include "tests/store/store_fixture.h"

namespace corbel_test {
namespace {

// One entry per callback call, holding what a listener was handed; stamped is true only when the
// notification carried a timestamp that has a date part.
struct Heard {
  std::string listener;
  std::string table;
  int state;
  std::string name;  // the row copy's name column
  bool stamped;
};
// Global because the callbacks are plain functions with no user data; SetUp clears it so no test
// sees an earlier test's records.
std::vector<Heard> g_heard;

// Matches the listener callback signature and records column 1 as text, with "NULL" standing in
// for a null value; the nextRow check confirms each notification carries one lone row, not a
// chain.
void Record(IMDSNotification *n, const char *listener) {
  const char *name = static_cast<const char *>(n->row->values[1]);
  g_heard.push_back({listener, n->tableName, n->row->state, name != nullptr ? name : "NULL",
                     n->timeStamp != nullptr && n->timeStamp->date != nullptr});
  EXPECT_EQ(n->row->nextRow, nullptr);
}

// Joins name:state for one listener in arrival order, space-separated; e.g. two calls for "fresh"
// with states 2 and 6 give "fresh:2 fresh:6".
std::string Heard(const char *listener) {
  std::string out;
  for (const auto &h : g_heard) {
    if (h.listener != listener) continue;
    if (!out.empty()) out += ' ';
    out += h.name + ":" + std::to_string(h.state);
  }
  return out;
}

class NotificationTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Must run before any listener fires in this test, or records left over from earlier tests
    // would be counted.
    g_heard.clear();
    ASSERT_TRUE(CreateTable("Orders"));
    ASSERT_TRUE(CreateTable("Items"));
  }
  // Registers a listener on Orders (and tables in any order and case).
  void Listen(const char *name, uint8_t eventType, uint8_t enabled = 1) {
    // The list is unsorted and mixed in case on purpose, and names a table that does not exist.
    // Each array lives in tableLists_ so it outlasts the call; moving the inner vectors when the
    // outer one grows keeps their buffers, so earlier data() pointers stay valid.
    auto &names = tableLists_.emplace_back(std::vector<char *>{
        const_cast<char *>("items"), const_cast<char *>("Orders"), const_cast<char *>("Customers"), nullptr});
    // On success the strdup'd name becomes the store's; the refused cases below free it
    // themselves.
    ASSERT_TRUE(AddNotificationListener(strdup(name), eventType, Record, enabled, names.data()));
  }
  std::vector<std::vector<char *>> tableLists_;
};

TEST_F(NotificationTest, ListenersHearTheEventsTheyWaitFor) {
  Listen("news", ROW_STATE_NEW);
  Listen("changes", ROW_STATE_MODIFIED);
  Listen("everything", 0);
  Listen("stored", ROW_STATE_STORED);

  RowObject *fresh = Row("Orders", {{}, "fresh"});
  ASSERT_TRUE(AddNewRow("Orders", fresh));                      // state 2
  RowObject *loaded = Row("Orders", {{}, "loaded"});
  loaded->state = ROW_STATE_STORED;
  ASSERT_TRUE(AddNewRow("Orders", loaded));                     // state 1
  ASSERT_TRUE(UpdateRowObject("Orders", fresh, "name", "fresh2", 6));   // state 6
  ASSERT_TRUE(UpdateRowObject("Orders", loaded, "name", "loaded2", 7)); // state 5
  // Deleting a stored row only marks it, so no listener is called and "loaded" never appears with
  // a later state.
  EXPECT_EQ(DeleteRowObject("Orders", loaded), 1);              // marked: nothing sent
  EXPECT_EQ(DeleteRowObject("Orders", fresh), 1);               // removed with state 6

  // "news" hears fresh three times: the add (2), the update (6) and the removal, which still
  // reports state 6.
  EXPECT_EQ(Heard("news"), "fresh:2 fresh2:6 fresh2:6");
  // Event type 4 hears states 4, 5 and 12: an update of a stored row, not of a new one.
  EXPECT_EQ(Heard("changes"), "loaded2:5");
  // Every change except the marking delete reaches the listener with event type 0.
  EXPECT_EQ(Heard("everything"), "fresh:2 loaded:1 fresh2:6 loaded2:5 fresh2:6");
  EXPECT_EQ(Heard("stored"), "loaded:1 loaded2:5");
  for (const auto &h : g_heard) {
    EXPECT_EQ(h.table, "Orders");
    EXPECT_TRUE(h.stamped);
  }
  // A listener skipped for a row's state leaves this trace line; the text, spelling included, is
  // matched exactly.
  EXPECT_NE(Log().find("Listener not registered for Eventype 1\n"), std::string::npos);
}

TEST_F(NotificationTest, TablesAreMatchedWithoutCaseAndUnlistedOnesSkipped) {
  DefineTable("Other", {{"ID", ZEL_SQL_INT}, {"name", ZEL_SQL_VARCHAR}});
  ASSERT_TRUE(CreateTable("Other"));
  Listen("watcher", 0);
  // The table name is matched without case, and the notification reports the table's defined name,
  // "Orders".
  ASSERT_TRUE(AddNewRow("ORDERS", Row("Orders", {{}, "upper"})));
  ASSERT_TRUE(AddNewRow("Items", Row("Items", {{}, {}, "item"})));
  ASSERT_TRUE(AddNewRow("Other", Row("Other", {{}, "other"})));
  // Only two records: "Other" is missing from the listener's table list, so its add is skipped and
  // logged.
  ASSERT_EQ(g_heard.size(), 2u);
  EXPECT_EQ(g_heard[0].table, "Orders");
  EXPECT_EQ(g_heard[1].table, "Items");
  EXPECT_NE(Log().find("Listener not registered for Other table\n"), std::string::npos);

  // The list is already in case-insensitive order, the order registration leaves; "Apple" and
  // "Zebra" probe before the first entry and after the last.
  char *sorted[] = {const_cast<char *>("Customers"), const_cast<char *>("items"),
                    const_cast<char *>("Orders"), nullptr};
  EXPECT_TRUE(IsListContains(sorted, "ORDERS"));
  EXPECT_TRUE(IsListContains(sorted, "customers"));
  EXPECT_FALSE(IsListContains(sorted, "Zebra"));
  EXPECT_FALSE(IsListContains(sorted, "Apple"));
}

TEST_F(NotificationTest, RegistrationDisablingAndRemoval) {
  Listen("watcher", 0);
  char *duplicate = strdup("WATCHER");
  auto &names = tableLists_.emplace_back(
      std::vector<char *>{const_cast<char *>("Orders"), const_cast<char *>("Items"), nullptr});
  // The call still reports true for a name that differs only in case, yet no second listener is
  // added, as the single record at the first add shows.
  EXPECT_TRUE(AddNotificationListener(duplicate, 0, Record, 1, names.data()));
  EXPECT_STREQ(names[0], "Orders") << "a refused listener leaves the table names unsorted";
  std::free(duplicate);  // refused: it stayed ours
  EXPECT_NE(Log().find("Listener with same name exists WATCHER\n"), std::string::npos);

  ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {{}, "one"})));
  EXPECT_EQ(g_heard.size(), 1u);  // one listener only

  // Disabling matches without case; the log line names the listener as it was stored.
  EXPECT_TRUE(DisableNotification("Watcher"));
  EXPECT_FALSE(DisableNotification("nobody"));
  ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {{}, "two"})));
  EXPECT_EQ(g_heard.size(), 1u);
  std::string log = Log();
  EXPECT_NE(log.find("Listener watcher  disabled\n"), std::string::npos);
  EXPECT_NE(log.find("Listener with name nobody doesn't exists\n"), std::string::npos);

  EXPECT_TRUE(RemoveNotification("watcher"));
  // A second removal of the same name finds nothing and returns false.
  EXPECT_FALSE(RemoveNotification("watcher"));
  EXPECT_NE(Log().find("Listener with name watcher removed\n"), std::string::npos);
  char *name = strdup("x");
  // A null table list is refused, so the name is still ours to free.
  EXPECT_FALSE(AddNotificationListener(name, 0, Record, 1, nullptr));
  std::free(name);
}

TEST_F(NotificationTest, NotificationCopiesTheRow) {
  RowObject *row = Row("Orders", {"3", "copy", "4", "1.5", "-9", "true", "2026-02-03 04:05:06"});
  ASSERT_TRUE(AddNewRow("Orders", row));
  // The lower-case table name resolves to "Orders"; the nine column slots checked below are those
  // FreeIMDSNotification is told to free.
  IMDSNotification *n = CreateIMDSNotification(row, "orders");
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->tableName, "Orders");
  EXPECT_EQ(n->row->state, row->state);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(n->row->lengths[i], row->lengths[i]) << i;
    if (row->values[i] != nullptr) {
      // Each non-null value is a separate copy, not the row's own pointer.
      EXPECT_NE(n->row->values[i], row->values[i]) << i;
    }
    EXPECT_EQ(n->row->values[i] == nullptr, row->values[i] == nullptr) << i;
  }
  EXPECT_STREQ(static_cast<char *>(n->row->values[1]), "copy");
  // The date-time column is copied as a structure, so its date and time parts are readable from
  // the copy.
  auto *when = static_cast<ZelDateTime *>(n->row->values[6]);
  EXPECT_EQ(when->date->year, 2026);
  EXPECT_EQ(when->time->second, 6);
  FreeIMDSNotification(n, 9);
  // An unknown table yields no notification.
  EXPECT_EQ(CreateIMDSNotification(row, "Nowhere"), nullptr);
}

// Callbacks that change the listener list: the notification goes on over the listeners it
// began with, never touching a removed one.
char g_lateName[] = "late";
// Global so the array outlives the callback that registers it; emptiness marks whether "late" is
// registered yet.
std::vector<char *> g_lateTables;

void RemoveSelf(IMDSNotification *n, const char *listener) {
  Record(n, listener);
  EXPECT_TRUE(RemoveNotification(listener));
  // The name passed in is still readable after its listener has been removed.
  EXPECT_STREQ(listener, "once");  // the name given stays readable for the whole call
}

void RemoveVictim(IMDSNotification *n, const char *listener) {
  Record(n, listener);
  // The return value is ignored: on the second row "victim" is already gone.
  RemoveNotification("victim");
}

void AddLate(IMDSNotification *n, const char *listener) {
  Record(n, listener);
  if (g_lateTables.empty()) {
    g_lateTables = {const_cast<char *>("Orders"), nullptr};
    EXPECT_TRUE(AddNotificationListener(strdup(g_lateName), 0, Record, 1, g_lateTables.data()));
  }
}

TEST_F(NotificationTest, CallbacksMayRemoveAndAddListeners) {
  // Cleared so AddLate registers "late" again in this test.
  g_lateTables.clear();
  std::vector<char *> orders{const_cast<char *>("Orders"), nullptr};
  ASSERT_TRUE(AddNotificationListener(strdup("once"), 0, RemoveSelf, 1, orders.data()));
  ASSERT_TRUE(AddNotificationListener(strdup("remover"), 0, RemoveVictim, 1, orders.data()));
  Listen("victim", 0);
  ASSERT_TRUE(AddNotificationListener(strdup("adder"), 0, AddLate, 1, orders.data()));

  ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {{}, "a"})));
  ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {{}, "b"})));

  // A listener added during a notification hears the changes after it.
  std::string heard;
  for (const auto &h : g_heard) heard += (heard.empty() ? "" : " ") + h.listener + ":" + h.name;
  // Row a: "once" removes itself, "remover" removes "victim" before it is reached, "adder"
  // registers "late", which does not hear a. Row b: only the remaining three.
  EXPECT_EQ(heard, "once:a remover:a adder:a remover:b adder:b late:b");
  EXPECT_FALSE(RemoveNotification("once"));
  EXPECT_FALSE(RemoveNotification("victim"));
}

TEST_F(NotificationTest, ListenerWithoutCallbackIsRefused) {
  char *name = strdup("mute");
  std::vector<char *> orders{const_cast<char *>("Orders"), nullptr};
  EXPECT_FALSE(AddNotificationListener(name, 0, nullptr, 1, orders.data()));
  std::free(name);  // refused: it stayed ours
  EXPECT_NE(Log().find("[ERROR] Listener mute refused: it has no callback\n"), std::string::npos);
  // With no listener registered the add still succeeds.
  EXPECT_TRUE(AddNewRow("Orders", Row("Orders", {{}, "a"})));
  EXPECT_FALSE(RemoveNotification("mute"));
}

}  // namespace
}  // namespace corbel_test
