// The framework when memory runs out: this program's malloc family stands in front of the C
// library's and can fail the Nth allocation. A whole application cycle on native SQLite runs
// with its Nth allocation failing, for every N over all of the cycle's allocations: start-up
// on a fresh database (dictionary, connections,
// tables, default data, loading), a store save, a data-object fetch and save, shutdown. Each
// run ends without a crash and gives back every allocation it made, and the database holds
// rows of the cycle only. libxml2 (2.9) loses memory when allocations of its
// own fail; such runs are counted, not failed. CORBEL_ALLOC_FAIL_FROM=N starts at run N.
// (Built without sanitizers, which bring allocators of their own.)
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>
#include <sqlite3.h>

#include <corbel/connpool.h>
#include <corbel/dataobject.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>
#include <corbel/persistence.h>
#include <corbel/store.h>

#include "framework/db/native_results.h"
#include "tests/common/temp_dir.h"

extern "C" {
void *__libc_malloc(size_t size);
void __libc_free(void *p);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<uint64_t> g_counted{0};  // allocations since Arm
std::atomic<uint64_t> g_failAt{0};   // the one that fails; 0: none
std::atomic<bool> g_fired{false};
std::atomic<int64_t> g_live{0};          // allocations not given back
std::atomic<bool> g_failedInXml{false};  // the failed allocation was libxml2's own

// Where the failing allocation was asked for: a place for a debugger's breakpoint.
__attribute__((noinline)) void AllocationFails() {
  asm volatile("");
}

// `caller`: the code that asked for the allocation.
bool FailNow(const void *caller) {
  const uint64_t at = g_failAt.load(std::memory_order_relaxed);
  const uint64_t n = g_counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (at == 0 || n != at) return false;
  g_fired = true;
  // Whether libxml2 asked for it, itself or through the libraries it reads with (zlib).
  void *frames[48];
  const int depth = backtrace(frames, 48);
  bool inXml = false;
  for (int i = 0; i < depth && !inXml; ++i) {
    Dl_info info{};
    inXml = dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
            std::strstr(info.dli_fname, "libxml2") != nullptr;
  }
  (void)caller;
  g_failedInXml = inXml;
  AllocationFails();
  errno = ENOMEM;
  return true;
}

// With CORBEL_ALLOC_WHERE set, the allocations of a run are remembered with their callers, so
// that those a run keeps can be named (a debugging aid; the table lives outside the counts:
// PrintTrace below).
struct Traced {
  void *p;
  void *frames[12];
  int depth;
};
constexpr size_t kTraced = size_t{1} << 16;
Traced *g_traced = nullptr;
std::atomic<bool> g_tracing{false};
thread_local bool tv_inTrace = false;

void Trace(void *p) {
  if (!g_tracing || tv_inTrace || p == nullptr) return;
  tv_inTrace = true;
  for (size_t i = (reinterpret_cast<uintptr_t>(p) >> 4) % kTraced, n = 0; n < kTraced;
       i = (i + 1) % kTraced, ++n) {
    if (g_traced[i].p == nullptr) {
      g_traced[i].p = p;
      g_traced[i].depth = backtrace(g_traced[i].frames, 12);
      break;
    }
  }
  tv_inTrace = false;
}

std::atomic<int64_t> g_earlierFreed{0};  // allocations from before the traced run it freed

void Untrace(void *p) {
  if (g_traced == nullptr || p == nullptr) return;
  if (g_tracing) ++g_earlierFreed;
  for (size_t i = (reinterpret_cast<uintptr_t>(p) >> 4) % kTraced, n = 0; n < kTraced;
       i = (i + 1) % kTraced, ++n) {
    if (g_traced[i].p == p) {
      g_traced[i].p = reinterpret_cast<void *>(1);  // a tombstone
      if (g_tracing) --g_earlierFreed;
      return;
    }
    if (g_traced[i].p == nullptr) return;
  }
}

void *Counted(void *p) {
  if (p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  Trace(p);
  return p;
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
  return FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_malloc(size));
}

void free(void *p) {
  if (p == nullptr) return;
  Untrace(p);
  g_live.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(p);
}

void *calloc(size_t count, size_t size) {
  return FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_calloc(count, size));
}

void *realloc(void *p, size_t size) {
  if (p == nullptr)
    return FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_malloc(size));
  if (size == 0) {
    free(p);
    return nullptr;
  }
  if (FailNow(__builtin_return_address(0))) return nullptr;
  void *moved = __libc_realloc(p, size);
  if (moved != nullptr && moved != p) {
    Untrace(p);
    Trace(moved);
  }
  return moved;
}

void *memalign(size_t alignment, size_t size) {
  return FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) {
  return FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  void *p =
      FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void *valloc(size_t size) {
  return FailNow(__builtin_return_address(0)) ? nullptr : Counted(__libc_memalign(4096, size));
}

}  // extern "C"

namespace corbel::testing {
namespace {

// The roots of the runs lie in memory where it can: a run creates a database file, and a
// disk's syncs would make hundreds of runs slow.
const bool kRootsInMemory = [] {
  return access("/dev/shm", W_OK) == 0 && setenv("TMPDIR", "/dev/shm", 0) == 0;
}();

// libxml2 tells of its failed allocations on standard error: thousands of lines.
void Quiet(void *, const char *, ...) {}

void Arm(uint64_t n) {
  g_failAt = 0;
  g_counted = 0;
  g_fired = false;
  g_failAt = n;
}

void Disarm() {
  g_failAt = 0;
}

// A framework root on a native SQLite file of its own: item (id, name) and note (id, body,
// item_id referring to item), default data of three items and two notes, the item table loaded
// at start.
class AllocRoot {
 public:
  AllocRoot() {
    std::filesystem::create_directories(dir_.path() / "root" / "data");
    std::filesystem::create_directories(dir_.path() / "work");
    Write("datadictionary.txt", "app.xml\n");
    const std::string key =
        "<primary-key><primary-key-column>id</primary-key-column></primary-key>";
    auto column = [](const char *name, const char *type, const char *size) {
      return std::string("<column name=\"") + name + "\"><data-type>" + type + "</data-type>" +
             (size != nullptr ? std::string("<max-size>") + size + "</max-size>" : "") +
             "</column>";
    };
    Write("app.xml", "<?xml version=\"1.0\"?><data-dictionary><table name=\"item\"><columns>" +
                         column("id", "ZEL_SQL_INT", nullptr) + column("name", "CHAR", "40") +
                         "</columns>" + key + "</table><table name=\"note\"><columns>" +
                         column("id", "ZEL_SQL_INT", nullptr) + column("body", "CHAR", "40") +
                         column("item_id", "ZEL_SQL_INT", nullptr) + "</columns>" + key +
                         "<foreign-keys><foreign-key reference-table-name=\"item\"><fk-columns>"
                         "<fk-column><fk-local-column>item_id</fk-local-column>"
                         "<fk-reference-column>id</fk-reference-column></fk-column></fk-columns>"
                         "</foreign-key></foreign-keys></table></data-dictionary>");
    Write("dsn_table_map.txt", "item db\nnote db\n");
    Write("connparams.txt", "lbl 1 app.db none NULL x db SQLITE SQLITE NO\n");
    Write("loadtablelist.txt", "item\n");
    Write("defaultdata.txt", "defaults.xml\n");
    Write("defaults.xml",
          "<rows><item id=\"1\" name=\"one\"/><item id=\"2\" name=\"two\"/><item id=\"3\" "
          "name=\"three\"/><note id=\"1\" body=\"a\" item_id=\"1\"/><note id=\"2\" body=\"b\" "
          "item_id=\"2\"/></rows>");
  }
  std::string Root() const { return dir_ / "root"; }
  std::filesystem::path Work() const { return dir_.path() / "work"; }
  void FreshDatabase() const {
    for (const char *suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(dir_.path() / "root" / "data" / (std::string("app.db") + suffix));
  }

 private:
  void Write(const std::string &file, const std::string &text) const {
    ovr::testing::WriteFile(dir_.path() / "root" / "data" / file, text);
  }
  ovr::testing::TempDir dir_;
};

// What a cycle did.
struct Cycle {
  bool started = false;
  bool itemsSaved = false;
  bool notesSaved = false;
};

// The application's cycle: start, two new items saved through the store, a data object of the
// notes fetched, a note added and one changed, saved, shutdown.
// The root's path is the caller's, made before the failures are armed.
Cycle RunCycle(const std::string &root) {
  Cycle c;
  InitLog();
  SetLogLevel(2);
  c.started = InitCorbel(root.c_str());
  if (c.started) {
    for (int32_t id = 10; id <= 11; ++id) {
      const void *values[] = {&id, "new"};
      const int32_t lengths[] = {4, 3};
      RowObject *row = CreateTableRowObject("item", values, lengths);
      if (row != nullptr && !AddNewRow("item", row)) FreeRowObject(row, 2);
    }
    c.itemsSaved = SaveTable("item");
    SelectQuery *q = CreateSelectQuery();
    QueryTable *table = q != nullptr ? CreateQueryTable("note", nullptr, q->pool) : nullptr;
    DataObject *d = table != nullptr && AppendQueryTable(q, table) ? GetDataObject(q) : nullptr;
    if (d != nullptr) {
      const bool inserted = InsertStringRowIntoDO(d, "note", "3", "c", "3");
      RowUnit *first = GetFirstRowUnit("note", d);
      if (first != nullptr) first->rowState |= ROW_STATE_MODIFIED;
      c.notesSaved = SaveDataObject(d) && inserted && first != nullptr;
      FreeDataObject(d);
    }
    FreeSelectQuery(q);
  }
  DeInitCorbel();
  return c;
}

// The ids of a table of the run's database (none when there is no such file or table).
std::set<int> Ids(const std::string &file, const char *table) {
  std::set<int> ids;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, (std::string("select id from ") + table).c_str(), -1, &stmt,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) ids.insert(sqlite3_column_int(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return ids;
}

// CORBEL_ALLOC_WHERE: the allocations of run N's third round (CORBEL_ALLOC_FAIL_FROM=N) that
// it keeps, each with its callers (addresses for addr2line), instead of the test.
void BeginTrace() {
  if (g_traced != nullptr) __libc_free(g_traced);
  g_traced = static_cast<Traced *>(__libc_calloc(kTraced, sizeof(Traced)));
  g_earlierFreed = 0;
  g_tracing = true;
}

void PrintTrace(uint64_t n, int64_t kept) {
  std::fprintf(stderr, "run %llu kept %lld, freed %lld from before it\n",
               static_cast<unsigned long long>(n), static_cast<long long>(kept),
               static_cast<long long>(g_earlierFreed.load()));
  for (size_t i = 0; i < kTraced; ++i) {
    if (reinterpret_cast<uintptr_t>(g_traced[i].p) <= 1) continue;
    std::fprintf(stderr, "kept %p:\n", g_traced[i].p);
    backtrace_symbols_fd(g_traced[i].frames, g_traced[i].depth, STDERR_FILENO);
  }
  __libc_free(g_traced);
  g_traced = nullptr;
}

class AllocFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(root_.Work());
    InitMutex();
    xmlSetGenericErrorFunc(nullptr, Quiet);
    (void)kRootsInMemory;
    void *frames[4];
    backtrace(frames, 4);  // the unwinder makes its caches now, not inside an allocation
    // The thread's last-error record and the libraries' lasting state grow once, here, so
    // that a run's allocations are its own.
    const std::string longText(8192, 'x');
    corbel::db::ReportDBError("HY000", 1, longText);
    LogError("%s", longText.c_str());
    CorbelClearLastError();
    root_.FreshDatabase();
    const Cycle warm = RunCycle(rootPath_);
    ASSERT_TRUE(warm.started && warm.itemsSaved && warm.notesSaved) << CorbelLastError();
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  AllocRoot root_;
  const std::string rootPath_ = root_.Root();
  const std::string database_ = rootPath_ + "/data/app.db";
  std::filesystem::path previous_;
};

TEST_F(AllocFailuresTest, EveryAllocationOfACycleMayFail) {
  // The number of allocations a whole cycle makes.
  root_.FreshDatabase();
  Arm(UINT64_MAX);
  const Cycle whole = RunCycle(rootPath_);
  Disarm();
  const uint64_t total = g_counted.load();
  ASSERT_TRUE(whole.started && whole.itemsSaved && whole.notesSaved);
  ASSERT_GT(total, 100u);

  uint64_t points = 0, inXml = 0;
  const char *from = std::getenv("CORBEL_ALLOC_FAIL_FROM");  // to repeat one run
  const uint64_t first = from != nullptr ? std::strtoull(from, nullptr, 10) : 1;
  for (uint64_t n = first;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) +
                 " failing (CORBEL_ALLOC_FAIL_FROM=" + std::to_string(n) + " starts there)");
    // What a run keeps may be state that lasts (a text's room kept for the next one, a
    // library's cache): the run is repeated, up to three times, until one keeps nothing. What
    // every run keeps is lost.
    int64_t kept = 0;
    const char *where = std::getenv("CORBEL_ALLOC_WHERE");
    for (int round = 0; round < 3 && (round == 0 || kept != 0 || where != nullptr); ++round) {
      root_.FreshDatabase();
      const int64_t live = g_live.load();
      if (where != nullptr) BeginTrace();  // the first rounds warm the unwinder's caches
      Arm(n);
      RunCycle(rootPath_);
      Disarm();
      g_tracing = false;
      if (where != nullptr && round == 2) return PrintTrace(n, g_live.load() - live);
      kept = g_live.load() - live;
    }
    // Runs take the same way up to their failure, so every allocation up to a run's last one
    // fails in turn; a run that did not reach N is the end.
    if (!g_fired.load()) break;
    // The database holds only rows of the cycle, each whole (a row's values are one
    // statement).
    for (int id : Ids(database_, "item")) ASSERT_TRUE(id <= 3 || id == 10 || id == 11) << id;
    for (int id : Ids(database_, "note")) ASSERT_TRUE(id <= 3) << id;
    ++points;
    // libxml2 (2.9) loses memory when its own allocations fail: not the framework's to mend.
    if (kept != 0 && g_failedInXml.load()) {
      ++inXml;
      continue;
    }
    ASSERT_EQ(kept, 0) << "every such cycle loses " << kept << " allocations";
  }
  EXPECT_GE(points + first + 10, total) << "the runs ended long before the cycle's last allocation";
  std::printf(
      "%llu of %llu allocations failed in turn (%llu of them libxml2's, which lose memory)\n",
      static_cast<unsigned long long>(points), static_cast<unsigned long long>(total),
      static_cast<unsigned long long>(inXml));
  RecordProperty("failure_points", static_cast<int>(points));
}

}  // namespace
}  // namespace corbel::testing
