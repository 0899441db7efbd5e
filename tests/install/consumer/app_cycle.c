/* The framework's whole cycle as a C application runs it on SQLite: start on a fresh
 * database (table created, default data written), change and save rows, stop, start again
 * and find the saved rows loaded. Usage: app_cycle ROOT (run from a directory without
 * ../data; the DSN "corbel_app" names a fresh SQLite database). Prints "ok" on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <corbel/corbel.h>

static int failures = 0;

static void check(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static int RowCount(const char *criteria) {
  ResultData *rows = SelectRows("StockItem", criteria);
  int count = rows != NULL ? rows->rowCount : -1;
  FreeResultData(rows);
  return count;
}

static RowObject *FirstRow(const char *criteria) {
  ResultData *rows = SelectRows("StockItem", criteria);
  RowObject *row = rows != NULL ? GotoNextRowObject(rows) : NULL;
  FreeResultData(rows);
  return row;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  InitMutex();

  /* First start: the table is created, the default rows written and loaded. */
  check(InitCorbel(argv[1]), "first InitCorbel");
  check(RowCount(NULL) == 2, "default rows loaded");
  check(!InitCorbel(argv[1]), "a second InitCorbel is refused");

  /* A new row, a changed row and a deleted row, saved in one go. */
  int32_t id = 3, qty = 40;
  const char *name = "washer";
  const void *values[] = {&id, name, &qty};
  const int32_t lengths[] = {4, (int32_t)strlen(name), 4};
  RowObject *added = CreateTableRowObject("StockItem", values, lengths);
  check(added != NULL && AddNewRow("StockItem", added), "AddNewRow");
  check(UpdateRowObject("StockItem", FirstRow("id = 1"), "name", "hex bolt", 8), "UpdateRowObject");
  check(DeleteRowObject("StockItem", FirstRow("id = 2")) == 1, "DeleteRowObject");
  check(SaveTable("StockItem"), "SaveTable");
  check(added->state == ROW_STATE_STORED, "the new row is stored");
  check(RowCount(NULL) == 2, "the deleted row is gone from the table");
  DeInitCorbel();

  /* Second start on the same database: nothing created or written, the saved rows loaded. */
  check(InitCorbel(argv[1]), "second InitCorbel");
  check(RowCount(NULL) == 2, "two rows after the restart");
  check(RowCount("name = 'hex bolt'") == 1, "the changed name was saved");
  check(RowCount("name = 'washer' and qty = 40") == 1, "the new row was saved");
  check(RowCount("id = 2") == 0, "the deleted row stays deleted");
  DeInitCorbel();

  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
