// HashTable: bucket function, chains, removal of heads, merge.
#include <corbel/hashtable.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

// Each TEST_F gets a fresh five-bucket table from SetUp, which TearDown frees. The three ints give
// distinct addresses to store. The tests compare what HashGet returns by address, so a replaced or
// swapped value shows as a different pointer.
class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitHashTable(&table, 5)); }
  void TearDown() override { FreeHashTable(&table); }
  HashTable table{};
  int one = 1, two = 2, three = 3;
};

TEST_F(HashTableTest, BucketFunction) {
  // h = (h * 26 + c) mod 5: 'a' = 97 -> 2; "ab": (2 * 26 + 98) mod 5 = 0
  EXPECT_EQ(HashString(&table, "a"), 2);
  EXPECT_EQ(HashString(&table, "ab"), 0);
  // The empty string hashes to 0 because no character ever moves h from its starting value of 0.
  EXPECT_EQ(HashString(&table, ""), 0);
  // bytes above 127 count as negative and still land inside the table
  int32_t h = HashString(&table, "\xFF\xFE");
  EXPECT_GE(h, 0);
  EXPECT_LT(h, 5);
  EXPECT_TRUE(HashPut(&table, "\xFF\xFE", &one));
  EXPECT_EQ(HashGet(&table, "\xFF\xFE"), &one);
}

TEST(HashStringTest, SameBucketAsTheStepwiseRemainder) {
  // The per-character rule, reduced at every step.
  auto stepwise = [](const std::string &key, int32_t n) {
    int64_t h = 0;
    for (char c : key) {
      h = (h * 26 + static_cast<signed char>(c)) % n;
      if (h < 0) h += n;
    }
    return static_cast<int32_t>(h);
  };
  std::string key;
  for (int32_t n : {1, 5, 100, 401, 102741, 2147483647}) {
    // The table has no bucket array, only a count for HashString to reduce by. With n = 1 every
    // key must land in bucket 0.
    HashTable t{nullptr, n};
    key.clear();
    for (int i = 0; i < 300; ++i) {
      // Every third character is 0xF0 - i % 50, which lies between 0xBF and 0xF0 and is negative
      // as a signed char. Growing the key to 300 characters checks each prefix with negative sums
      // mixed into long keys.
      key += static_cast<char>(i % 3 == 0 ? 0xF0 - i % 50 : 'a' + i % 26);
      ASSERT_EQ(HashString(&t, key.c_str()), stepwise(key, n)) << n << " " << i;
    }
  }
}

// Putting an existing key replaces its value without adding an entry. Keys are compared
// case-sensitively, and a null key is refused.
TEST_F(HashTableTest, PutReplacesAndCaseMatters) {
  EXPECT_TRUE(HashPut(&table, "key", &one));
  EXPECT_TRUE(HashPut(&table, "key", &two));
  EXPECT_EQ(HashCount(&table), 1);
  EXPECT_EQ(HashGet(&table, "key"), &two);
  EXPECT_TRUE(HashPut(&table, "KEY", &three));
  EXPECT_EQ(HashCount(&table), 2);
  EXPECT_EQ(HashGet(&table, "KEY"), &three);
  EXPECT_FALSE(HashContains(&table, "Key"));
  EXPECT_EQ(HashGet(&table, "missing"), nullptr);
  EXPECT_FALSE(HashPut(&table, nullptr, &one));
}

TEST_F(HashTableTest, RemovalFromChains) {
  // "a" (97 mod 5 = 2), "f" (102 mod 5 = 2), "k" (107 mod 5 = 2) share a bucket
  ASSERT_EQ(HashString(&table, "f"), 2);
  ASSERT_EQ(HashString(&table, "k"), 2);
  HashPut(&table, "a", &one);
  HashPut(&table, "f", &two);
  HashPut(&table, "k", &three);
  // The entry's address is taken so the test can show that later removals in the same chain leave
  // it where it is.
  HashEntry *entryF = HashGetEntry(&table, "f");
  EXPECT_TRUE(HashRemove(&table, "a"));  // the head with successors
  EXPECT_EQ(HashGetEntry(&table, "f"), entryF);
  EXPECT_EQ(HashGet(&table, "k"), &three);
  EXPECT_TRUE(HashRemove(&table, "k"));  // inside the chain
  EXPECT_TRUE(HashRemove(&table, "f"));  // the only one left: an empty head stays
  EXPECT_FALSE(HashRemove(&table, "f"));
  EXPECT_EQ(HashCount(&table), 0);
  ASSERT_NE(table.buckets[2], nullptr);
  EXPECT_EQ(table.buckets[2]->key, nullptr);
  // A later put into bucket 2 fills that empty head instead of adding a second entry.
  EXPECT_TRUE(HashPut(&table, "k", &one));  // reuses the empty head
  EXPECT_STREQ(table.buckets[2]->key, "k");
}

TEST_F(HashTableTest, KeysAndMerge) {
  HashPut(&table, "x", &one);
  HashPut(&table, "y", &two);
  HashTable other;
  ASSERT_TRUE(InitHashTable(&other, 0));
  // Initialising with a size of 0 gives the table 10 buckets.
  EXPECT_EQ(other.bucketCount, 10);
  HashPut(&other, "y", &three);
  HashPut(&other, "z", &three);
  // For a key in both tables ("y"), the merge keeps the destination's value and copies only the
  // missing keys.
  EXPECT_TRUE(MergeHashTable(&other, &table));
  EXPECT_EQ(HashGet(&table, "y"), &two);  // kept
  EXPECT_EQ(HashGet(&table, "z"), &three);
  EXPECT_FALSE(MergeHashTable(nullptr, &table));

  // HashKeys returns a null-terminated array of key pointers. The test frees only that array,
  // never the strings.
  char **keys = HashKeys(&table);
  ASSERT_NE(keys, nullptr);
  std::set<std::string> seen;
  for (char **k = keys; *k; ++k) seen.insert(*k);
  std::free(keys);
  EXPECT_EQ(seen, (std::set<std::string>{"x", "y", "z"}));
  FreeHashTable(&other);
  EXPECT_FALSE(InitHashTable(&other, -1));
}

TEST_F(HashTableTest, ResizeKeepsEveryEntryWhereCallersHoldIt) {
  std::set<std::string> keys;
  // With 200 keys in five buckets, the chains average 40 entries, so the resize has to move long
  // chains.
  for (int i = 0; i < 200; ++i) {
    const std::string k = "k" + std::to_string(i);
    keys.insert(k);
    ASSERT_TRUE(HashPut(&table, k.c_str(), &one));
  }
  ASSERT_TRUE(HashRemove(&table, "k0"));  // leaves chains with moved heads behind
  HashEntry *held = HashGetEntry(&table, "k7");
  ASSERT_TRUE(HashResize(&table, 401));
  EXPECT_EQ(table.bucketCount, 401);
  // The entry held before the resize is still at the same address afterwards. Resizing therefore
  // relinks entries rather than copying them.
  EXPECT_EQ(HashGetEntry(&table, "k7"), held);
  EXPECT_EQ(HashCount(&table), 199);
  for (const std::string &k : keys) EXPECT_EQ(HashContains(&table, k.c_str()), k != "k0") << k;
  // Putting and removing after the move: no duplicate heads, no lost chains.
  EXPECT_TRUE(HashPut(&table, "k7", &two));
  EXPECT_EQ(HashCount(&table), 199);
  EXPECT_EQ(HashGet(&table, "k7"), &two);
  for (const std::string &k : keys) HashRemove(&table, k.c_str());
  EXPECT_EQ(HashCount(&table), 0);
  // A bucket count of 0 is refused.
  EXPECT_FALSE(HashResize(&table, 0));
}

}  // namespace
