// HashTable: string keys in chained buckets whose head entry is always allocated.
#include <corbel/hashtable.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/foundation/text.h"

namespace {

// Entries without a key are skipped, since a bucket's head may be an empty placeholder.
HashEntry *Find(const HashTable *table, const char *key) {
  if (!table || !table->buckets || !key) return nullptr;
  for (HashEntry *e = table->buckets[HashString(table, key)]; e; e = e->nextEntry)
    if (e->key && std::strcmp(e->key, key) == 0) return e;
  return nullptr;
}

// Links an entry holding a key into its bucket of `table`: as the head when the head is
// still empty (the empty head is freed), else behind the head.
void Relink(HashTable *table, HashEntry *e) {
  // Every bucket of a fresh table starts with an empty head, so the first entry moved into a
  // bucket replaces that head. Later entries go right behind the head, not at the tail.
  HashEntry **slot = &table->buckets[HashString(table, e->key)];
  if (!(*slot)->key) {
    e->nextEntry = (*slot)->nextEntry;
    std::free(*slot);
    *slot = e;
  } else {
    e->nextEntry = (*slot)->nextEntry;
    (*slot)->nextEntry = e;
  }
}

}  // namespace

extern "C" {

// Every bucket gets an allocated, empty head entry. HashPut and HashRemove rely on this and
// dereference the head without a NULL check. On failure the table is left with no buckets and a
// count of 0.
bool InitHashTable(HashTable *table, int32_t bucketCount) {
  if (!table || bucketCount < 0) return false;
  if (bucketCount == 0) bucketCount = 10;
  table->buckets = nullptr;
  table->bucketCount = 0;
  auto **buckets =
      static_cast<HashEntry **>(std::calloc(static_cast<size_t>(bucketCount), sizeof(HashEntry *)));
  if (!buckets) return false;
  for (int32_t i = 0; i < bucketCount; ++i) {
    buckets[i] = static_cast<HashEntry *>(std::calloc(1, sizeof(HashEntry)));
    if (!buckets[i]) {
      for (int32_t j = 0; j < i; ++j) std::free(buckets[j]);
      std::free(buckets);
      return false;
    }
  }
  table->buckets = buckets;
  table->bucketCount = bucketCount;
  return true;
}

// For example, with 10 buckets the key "ab" gives 97, then 97*26+98 = 2620, and 2620 mod 10 = 0,
// so it lands in bucket 0.
int32_t HashString(const HashTable *table, const char *key) {
  if (!table || table->bucketCount <= 0 || !key) return 0;
  // h = (h * 26 + c) mod n per character, reduced only every fourth character: the
  // remainder is the same, and |h| stays below n * 26^4 + 26^4 * 128 < 2^51.
  const int64_t n = table->bucketCount;
  int64_t h = 0;
  int step = 0;
  for (const char *p = key; *p; ++p) {
    h = h * 26 + static_cast<signed char>(*p);
    if (++step == 4) {
      h %= n;
      step = 0;
    }
  }
  h %= n;
  if (h < 0) h += n;  // a byte above 127 must not lead outside the buckets
  return static_cast<int32_t>(h);
}

// The key is copied, but the value pointer is stored as given and never freed by the table. An
// existing key has its value replaced; a new key is appended at the tail of its bucket.
bool HashPut(HashTable *table, const char *key, void *value) {
  if (!table || !table->buckets || !key) return false;
  HashEntry *e = table->buckets[HashString(table, key)];
  if (!e->key) {
    if (AllocateStringCopy(&e->key, key) != CORBEL_STATUS_SUCCESS) return false;
    e->value = value;
    return true;
  }
  for (;; e = e->nextEntry) {
    if (std::strcmp(e->key, key) == 0) {
      e->value = value;
      return true;
    }
    if (!e->nextEntry) break;
  }
  auto *added = static_cast<HashEntry *>(std::calloc(1, sizeof(HashEntry)));
  if (!added || AllocateStringCopy(&added->key, key) != CORBEL_STATUS_SUCCESS) {
    std::free(added);
    return false;
  }
  added->value = value;
  e->nextEntry = added;
  return true;
}

bool HashContains(const HashTable *table, const char *key) {
  return Find(table, key) != nullptr;
}

void *HashGet(const HashTable *table, const char *key) {
  HashEntry *e = Find(table, key);
  return e ? e->value : nullptr;
}

HashEntry *HashGetEntry(const HashTable *table, const char *key) {
  return Find(table, key);
}

bool HashRemove(HashTable *table, const char *key) {
  if (!table || !table->buckets || !key) return false;
  HashEntry **slot = &table->buckets[HashString(table, key)];
  HashEntry *head = *slot;
  // A matching head that has followers is freed and the next entry becomes the head. A lone
  // matching head is only emptied, which keeps every bucket's head allocated.
  if (head->key && std::strcmp(head->key, key) == 0) {
    if (head->nextEntry) {
      *slot = head->nextEntry;
      std::free(head->key);
      std::free(head);
    } else {
      std::free(head->key);
      head->key = nullptr;
      head->value = nullptr;
    }
    return true;
  }
  // Entries behind the head always hold keys, since only a head is ever left empty, so strcmp gets
  // no NULL here.
  for (HashEntry *prev = head; prev->nextEntry; prev = prev->nextEntry) {
    HashEntry *e = prev->nextEntry;
    if (std::strcmp(e->key, key) == 0) {
      prev->nextEntry = e->nextEntry;
      std::free(e->key);
      std::free(e);
      return true;
    }
  }
  return false;
}

// Empty heads are not counted, so an emptied table counts 0 even though its head entries remain.
int32_t HashCount(const HashTable *table) {
  int32_t n = 0;
  for (int32_t i = 0; table && table->buckets && i < table->bucketCount; ++i)
    for (HashEntry *e = table->buckets[i]; e; e = e->nextEntry)
      if (e->key) ++n;
  return n;
}

// The array holds the table's own key strings, not copies: only the array is for the caller to
// free, and its entries go stale once their keys are removed.
char **HashKeys(const HashTable *table) {
  std::vector<char *> keys;
  for (int32_t i = 0; table && table->buckets && i < table->bucketCount; ++i)
    for (HashEntry *e = table->buckets[i]; e; e = e->nextEntry)
      if (e->key) keys.push_back(e->key);
  auto **out = static_cast<char **>(std::calloc(keys.size() + 1, sizeof(char *)));
  if (!out) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i) out[i] = keys[i];
  return out;
}

// Values are not freed; the caller owns them.
void FreeHashTable(HashTable *table) {
  if (!table || !table->buckets) return;
  for (int32_t i = 0; i < table->bucketCount; ++i) {
    for (HashEntry *e = table->buckets[i]; e;) {
      HashEntry *next = e->nextEntry;
      std::free(e->key);
      std::free(e);
      e = next;
    }
  }
  std::free(table->buckets);
  table->buckets = nullptr;
  table->bucketCount = 0;
}

// The old table's empty heads are freed and its entries with keys are moved over. Only the old
// bucket array is freed at the end.
bool HashResize(HashTable *table, int32_t bucketCount) {
  if (!table || !table->buckets || bucketCount <= 0) return false;
  HashTable resized{};
  if (!InitHashTable(&resized, bucketCount)) return false;
  // Entries holding keys move as they are, so entries handed out stay valid.
  for (int32_t i = 0; i < table->bucketCount; ++i) {
    for (HashEntry *e = table->buckets[i]; e;) {
      HashEntry *next = e->nextEntry;
      if (e->key)
        Relink(&resized, e);
      else
        std::free(e);
      e = next;
    }
  }
  std::free(table->buckets);
  *table = resized;
  return true;
}

// A key already in the target keeps the target's value. A failed put stops the merge, leaving the
// entries copied before it in the target.
bool MergeHashTable(const HashTable *source, HashTable *target) {
  if (!source || !target) return false;
  for (int32_t i = 0; source->buckets && i < source->bucketCount; ++i)
    for (HashEntry *e = source->buckets[i]; e; e = e->nextEntry)
      if (e->key && !HashContains(target, e->key) && !HashPut(target, e->key, e->value))
        return false;
  return true;
}

}  // extern "C"
