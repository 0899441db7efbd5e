/* Stored queries from C on the installed package, on the example root (made ready by
 * `corbel init`): a stored query built, generated and run; a join assembled in code with the
 * one-call helpers; the runner inside the running framework. Prints "ok" when all agree. */
#include <corbel/corbel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(const char *what) {
  fprintf(stderr, "%s: %s\n", what, CorbelLastError());
  return 1;
}

/* Rows of `query` on the shop's data source; -1 when it does not run. */
static int CountRows(SelectQuery *query) {
  char *sql = GenerateSelectQuery(query);
  ConnectionHandle *connection = GetConnectionHandle("shop");
  ResultSet *set = sql != NULL && connection != NULL ? ExecuteQuery(connection, sql) : NULL;
  int rows = set != NULL ? set->rowCount : -1;
  ReleaseConnectionHandle("shop");
  FreeResultSet(set);
  free(sql);
  return rows;
}

int main(int argc, char **argv) {
  if (argc != 2) return Fail("usage: stored_queries ROOT");
  InitMutex();
  if (!InitCorbel(argv[1])) return Fail("InitCorbel");

  int32_t count = 0;
  int32_t *ids = GetStoredQueryIds(&count);
  if (count != 2 || ids[0] != 1 || ids[1] != 2) return Fail("GetStoredQueryIds");
  free(ids);

  /* Orders per customer: every customer once, with or without orders. */
  SelectQuery *perCustomer = LoadStoredQuery(2);
  if (perCustomer == NULL) return Fail("LoadStoredQuery");
  if (CountRows(perCustomer) != 3) return Fail("stored query 2");
  FreeSelectQuery(perCustomer);

  /* The lines of each order with their product, joined in code. */
  SelectQuery *lines = CreateSelectQuery();
  Vector *names = MakeColumnVector(lines->pool, 2, "quantity", "code");
  if (names == NULL || names->count != 2) return Fail("MakeColumnVector");
  if (!AddQueryColumn(lines, "OrderLine", NULL, "quantity", NULL, 0, ZEL_SQL_INT, 0) ||
      !AddQueryColumn(lines, "Product", NULL, "code", NULL, 0, ZEL_SQL_CHAR, 0))
    return Fail("AddQueryColumn");
  Vector *base = MakeColumnVectorForJoin(lines->pool, "OrderLine", 1, "product_id");
  Vector *ref = MakeColumnVectorForJoin(lines->pool, "Product", 1, "id");
  if (!AddJoinToQuery(lines, "OrderLine", NULL, "Product", NULL, INNER_JOIN, base, ref))
    return Fail("AddJoinToQuery");
  /* Every order line has its product: as many joined rows as the table has lines (the sample
   * programs run before may have added some). */
  ResultData *all = SelectRows("OrderLine", NULL);
  if (all == NULL) return Fail("SelectRows");
  const int32_t lineCount = all->rowCount;
  FreeResultData(all);
  if (lineCount < 3 || CountRows(lines) != lineCount) return Fail("joined lines");
  FreeSelectQuery(lines);

  if (!RunStoredQueries()) return Fail("RunStoredQueries");
  if (GetConnectionHandle("shop") == NULL) return Fail("the framework after the runner");
  ReleaseConnectionHandle("shop");
  DeInitCorbel();
  puts("ok");
  return 0;
}
