// The connection pool on the in-memory provider: per-thread hand-out, shared single
// connections, renewal by age and after connection errors, and failed renewals.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <corbel/connpool.h>
#include <corbel/dates.h>

#include "tests/db/db_fixture.h"

namespace corbel::testing {
namespace {

class PoolTest : public ::testing::Test {
 protected:
  // The fake provider's switches are reset before each test so that no test inherits another's
  // refused connects, downed sources or record of opens.
  void SetUp() override {
    LoadFakeProvider();
    Fake().refuseConnect = false;
    Fake().down.clear();
    Fake().opened.clear();
  }
  CapturedLog log_;
  DbState state_;
};

// With one data source, EstablishDBConnections makes a single connection that every thread is
// handed, even while another thread holds it; a release from any thread clears the owner to -1.
TEST_F(PoolTest, SingleConnectionIsSharedByAllThreads) {
  AddFakeDataSource("one");
  ASSERT_TRUE(EstablishDBConnections());
  ConnectionHandle *mine = GetConnectionHandle("one");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->ownerThread, 1);
  ConnectionHandle *theirs = nullptr;
  bool released = false;
  std::thread([&] {
    theirs = GetConnectionHandle("one");
    released = ReleaseConnectionHandle("one");
  }).join();
  EXPECT_EQ(theirs, mine);
  EXPECT_TRUE(released);
  EXPECT_EQ(mine->ownerThread, -1);
}

TEST_F(PoolTest, EachThreadHoldsItsOwnConnectionUntilItGivesItBack) {
  AddFakeDataSource("db");
  ASSERT_TRUE(EstablishDBConnectionPool(2));
  ConnectionHandle *first = GetConnectionHandle("db");
  ASSERT_NE(first, nullptr);
  // A thread that asks again without giving back gets the connection it already holds, not a
  // second one.
  EXPECT_EQ(GetConnectionHandle("db"), first) << "asking again returns the same connection";
  ConnectionHandle *other = nullptr, *third = nullptr;
  std::promise<void> taken, done;
  std::thread holder([&] {
    other = GetConnectionHandle("db");
    taken.set_value();
    done.get_future().wait();  // holds it until the end of the test's look
  });
  taken.get_future().wait();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, first);
  // A third thread gets null at once rather than waiting, because the pool of 2 is fully held.
  std::thread([&] { third = GetConnectionHandle("db"); }).join();
  EXPECT_EQ(third, nullptr) << "both connections are held";
  done.set_value();
  holder.join();
  EXPECT_TRUE(ReleaseConnectionHandle("db"));
  EXPECT_FALSE(ReleaseConnectionHandle("db")) << "this thread holds none any more";
  EXPECT_EQ(GetConnectionHandle("nope"), nullptr);
}

TEST_F(PoolTest, NoNameNeedsExactlyOneDataSource) {
  AddFakeDataSource("a");
  AddFakeDataSource("b");
  // A size of 0 makes the pool use CORBEL_DEFAULT_POOL_SIZE; with two data sources a null name is
  // ambiguous, so no connection is handed out.
  ASSERT_TRUE(EstablishDBConnectionPool(0));
  EXPECT_EQ(GetConnectionHandle(nullptr), nullptr);
  ConnectionPoolEntry *entry =
      static_cast<ConnectionPoolEntry *>(ElementAt(GetConnectionPool(), 0)->element);
  EXPECT_EQ(entry->connections.count, CORBEL_DEFAULT_POOL_SIZE);
  EXPECT_TRUE(log_.Contains(" 4 : a : Connection Established\n"));
}

TEST_F(PoolTest, RenewsAConnectionFrom27901SecondsOn) {
  AddFakeDataSource("db");
  ASSERT_TRUE(EstablishDBConnectionPool(2));
  ConnectionHandle *c = GetConnectionHandle("db");
  ASSERT_NE(c, nullptr);
  void *native = c->handle;
  // A second may pass between setting the age and the hand-out; then the case is retried.
  for (int tries = 0; tries < 3; ++tries) {
    uint32_t now = GetCurrentSeconds();
    c->openedAt = now - 27900;
    ConnectionHandle *again = GetConnectionHandle("db");
    if (GetCurrentSeconds() != now) continue;
    EXPECT_EQ(again, c);
    EXPECT_EQ(c->handle, native) << "27900 seconds: still the same connection";
    break;
  }
  // At 27901 seconds the native handle is replaced inside the same record, and openedAt restarts
  // at the current second.
  c->openedAt = GetCurrentSeconds() - 27901;
  ConnectionHandle *renewed = GetConnectionHandle("db");
  EXPECT_EQ(renewed, c) << "the record stays, so handles held elsewhere remain valid";
  EXPECT_NE(c->handle, native);
  EXPECT_LE(GetCurrentSeconds() - c->openedAt, 1u);
}

TEST_F(PoolTest, BrokenConnectionIsRenewedAndAFailedRenewalIsRetriedLater) {
  AddFakeDataSource("one");
  ASSERT_TRUE(EstablishDBConnections());
  ConnectionHandle *c = GetConnectionHandle("one");
  ASSERT_NE(c, nullptr);
  void *native = c->handle;
  // It is given back first so that the next hand-out is where the broken flag is noticed and
  // renewal is tried.
  ReleaseConnectionHandle("one");

  c->broken = 1;
  Fake().refuseConnect = true;
  // While connects are refused, the renewal fails and null is returned, but the record stays in
  // the pool unowned so that a later hand-out can retry.
  EXPECT_EQ(GetConnectionHandle("one"), nullptr);
  EXPECT_TRUE(log_.Contains(
      "Cannot return connection handle. Error in opening connection while re-establishing "
      "connection hanlde.\n"));
  ConnectionPoolEntry *entry =
      static_cast<ConnectionPoolEntry *>(ElementAt(GetConnectionPool(), 0)->element);
  EXPECT_EQ(entry->connections.count, 1) << "the data source keeps its connection";
  EXPECT_EQ(c->ownerThread, -1);

  Fake().refuseConnect = false;
  // Once connects work again, the same record gets a new native handle and its broken flag is
  // cleared.
  EXPECT_EQ(GetConnectionHandle("one"), c);
  EXPECT_NE(c->handle, native);
  EXPECT_EQ(c->broken, 0);
}

TEST_F(PoolTest, EstablishingFailsWithoutDataSourcesOrConnections) {
  EXPECT_FALSE(EstablishDBConnections());
  EXPECT_FALSE(EstablishDBConnectionPool(3));
  EXPECT_TRUE(log_.Contains("There is no entry in data source vector\n"));
  AddFakeDataSource("one");
  Fake().refuseConnect = true;
  // With every connect refused, EstablishDBConnections reports failure, but the pool still counts
  // as established with no usable connection.
  EXPECT_FALSE(EstablishDBConnections());
  EXPECT_TRUE(log_.Contains("Cannot establish connection to data source one: "));
  EXPECT_TRUE(EstablishDBConnectionPool(2)) << "failed tries are skipped";
  EXPECT_EQ(GetConnectionHandle("one"), nullptr);
}

TEST_F(PoolTest, ADataSourceThatIsDownIsServedByItsFirstAlternateThatOpens) {
  for (const char *name : {"n1", "n2", "n3"}) AddFakeDataSource(name);
  // Alternate lists are accepted separated by a comma or by spaces.
  ASSERT_TRUE(SetConnectionAlternates("n1", "n2, n3"));
  ASSERT_TRUE(SetConnectionAlternates("n2", "n1 n3"));
  Fake().down = {"n1", "n2"};
  ASSERT_TRUE(EstablishDBConnections());
  // n1 and n2 are down, so n1 and n2 each fall through to an alternate that opens (n3), and n3
  // opens itself, giving three opens on n3.
  EXPECT_EQ(Fake().opened, (std::vector<std::string>{"n3", "n3", "n3"}));
  ConnectionHandle *c = GetConnectionHandle("n1");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->connectionName, "n1") << "and stays in n1's pool";
  EXPECT_TRUE(log_.Contains(" n1 : Connection Established on alternate n3\n"));
  EXPECT_TRUE(ReleaseConnectionHandle("n1"));

  // n3 goes away too: the broken connection is renewed on n2, which is back.
  Fake().down = {"n1", "n3"};
  c->broken = 1;
  Fake().opened.clear();
  ASSERT_EQ(GetConnectionHandle("n1"), c);
  // Renewal tries n1 first and then its alternates in order; with n1 and n3 down, n2 is the first
  // that opens.
  EXPECT_EQ(Fake().opened, std::vector<std::string>{"n2"});
  // With n1 back, the next renewal returns to it.
  Fake().down.clear();
  c->broken = 1;
  ASSERT_EQ(GetConnectionHandle("n1"), c);
  EXPECT_EQ(Fake().opened.back(), "n1");
  EXPECT_EQ(c->broken, 0);

  // With all of them down, or without alternates, the renewal fails as before.
  EXPECT_TRUE(ReleaseConnectionHandle("n1"));
  for (const char *alternates : {"n2 n3", ""}) {
    SCOPED_TRACE(alternates);
    ASSERT_TRUE(SetConnectionAlternates("n1", alternates));
    Fake().down = {"n1", "n2", "n3"};
    // With an empty list only n1 is down, so the failure shows that no alternate is tried when
    // none is set.
    if (*alternates == '\0') Fake().down = {"n1"};
    c->broken = 1;
    EXPECT_EQ(GetConnectionHandle("n1"), nullptr);
    EXPECT_TRUE(log_.Contains("Error in opening connection while re-establishing"));
  }
}

}  // namespace
}  // namespace corbel::testing
