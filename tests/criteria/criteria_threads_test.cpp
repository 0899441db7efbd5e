// Criteria texts parsed on eight threads at once: each parse builds its own tree and keeps
// its own failure, with nothing shared between threads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <corbel/criteria.h>

namespace {

// Leaves as "column=value", inner nodes as "AND(l, r)" / "OR(l, r)".
std::string Show(const CriteriaNode *n) {
  if (n == nullptr) return "null";
  if (n->columnName != nullptr) return std::string(n->columnName) + "=" + n->valueText;
  return std::string(n->op == CRITERIA_AND ? "AND" : "OR") + "(" + Show(n->left) + ", " + Show(n->right) + ")";
}

TEST(CriteriaThreads, EightThreadsParseAtOnce) {
  constexpr int kThreads = 8, kRounds = 400;
  std::atomic<int> wrong{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong, &failures] {
      auto fail = [&](const std::string &what) {
        if (failures[t].empty()) failures[t] = what;
        ++wrong;
      };
      for (int k = 0; k < kRounds; ++k) {
        const std::string n = std::to_string(t * kRounds + k);
        const std::string text = "c" + n + " = " + n + " and (d = 'x" + n + "' or e = 1." + n + ")\n";
        CriteriaNode *tree = RunCriteriaParser(text.c_str());
        const std::string expected = "AND(c" + n + "=" + n + ", OR(d='x" + n + "', e=1." + n + "))";
        if (Show(tree) != expected) fail("tree of " + text + ": " + Show(tree));
        if (GetLastCriteriaNode() != tree) fail("last node of " + text);
        if (GetCriteriaParseError() != nullptr) fail("error after " + text);
        FreeCriteriaTree(tree);
        // Every third round a text that fails, each thread with its own reason.
        if (k % 3 == 0) {
          const bool invalid = (t + k) % 2 == 0;
          const std::string bad = invalid ? "a = -" + n + "\n" : "a = b" + n + "\n";
          if (RunCriteriaParser(bad.c_str()) != nullptr) fail("parsed " + bad);
          const char *reason = GetCriteriaParseError();
          const std::string want = invalid ? "invalid syntax" : "syntax error";
          if (reason == nullptr || reason != want) fail("reason of " + bad);
          if (GetLastCriteriaNode() != nullptr) fail("last node after " + bad);
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
