// The stored-query runner as a program of its own, on the FIREBIRD database it is made for:
// it brings the framework up from the root, runs every stored query into the log and takes
// everything down again, so that the process can start the framework afterwards.
#include <corbel/connpool.h>
#include <corbel/dictionary.h>
#include <corbel/mempool.h>
#include <corbel/persistence.h>
#include <corbel/root.h>
#include <corbel/storedquery.h>

#include "tests/persistence/stored_query_fixture.h"

namespace corbel::testing {
namespace {

using namespace storedq;

class StoredQueryRunnerTest : public StoredQueryTest {};

TEST_P(StoredQueryRunnerTest, BringsTheFrameworkUpAndDownOnItsOwn) {
  const AppRoot &app = *root_;
  Start(ThreeQueries(app.item));
  DeInitCorbel();

  // As a program of its own: the root is the process's framework root.
  SetCorbelRoot(app.Root().c_str());
  ASSERT_TRUE(RunStoredQueries());
  const std::string log = app.Log();
  EXPECT_EQ(log.find("Welcome to Corbel."), std::string::npos) << "the log was not started anew";
  EXPECT_EQ(Occurrences(log, "Generated Select Query: "), 3u) << log;
  EXPECT_NE(log.find("nut"), std::string::npos);
  EXPECT_NE(log.find("50"), std::string::npos);
  EXPECT_EQ(Occurrences(log, "Log close time"), 1u);
  EXPECT_EQ(GetMemPoolUsers(), 0);
  EXPECT_EQ(GetConnectionPool()->count, 0);
  EXPECT_EQ(GetTableDefnList()->count, 0);
  EXPECT_EQ(IsDSNMapValid(), 0);

  // The process carries on: the framework starts again.
  ASSERT_TRUE(app.Start()) << app.Log();
  EXPECT_TRUE(app.Logged("Welcome to Corbel."));
}

INSTANTIATE_TEST_SUITE_P(Engine, StoredQueryRunnerTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
