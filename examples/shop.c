/* A first program on the corbel framework: start it on the example root, select products by
 * a criteria, change a row, save the change, edit a product through a data object and shut
 * down.
 *
 *   cc shop.c $(pkg-config --cflags --libs corbel) -o shop && ./shop /path/to/examples/root
 */
#include <corbel/corbel.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(const char *what) {
  fprintf(stderr, "shop: %s: %s\n", what, CorbelLastError());
  DeInitCorbel();
  return 1;
}

/* A data object is a private copy of rows fetched with a query: here the product with the
 * given code. Its price is raised by 10 % and the data object saved and freed. */
static int RaisePrice(const char *code) {
  SelectQuery *query = CreateSelectQuery();
  if (query == NULL) return 0;
  AppendQueryTable(query, CreateQueryTable("Product", NULL, query->pool));
  QueryColumn *column =
      CreateQueryColumn("Product", NULL, "code", NULL, 0, ZEL_SQL_CHAR, 0, query->pool);
  SetQueryCriteria(query,
                   CreateCriteria(column, code, (int32_t)strlen(code), QUERY_OP_EQ, query->pool));
  DataObject *product = GetDataObject(query);
  int saved = 0;
  double *price = product != NULL ? GetFirstValue("price", "Product", product) : NULL;
  if (price != NULL) {
    const double raised = *price * 1.1;
    SetValueForRowUnit("price", "Product", &raised, (int32_t)sizeof raised, product);
    saved = SaveDataObject(product);
    if (saved) printf("%s costs %.2f now\n", code, raised);
  }
  FreeDataObject(product);
  FreeSelectQuery(query);
  return saved;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: shop ROOT\n");
    return 2;
  }
  InitMutex();
  if (!InitCorbel(argv[1])) return Fail("the framework did not start (see ROOT/logs/corbel.log)");

  ResultData *products = SelectRows("Product", "stock > 100");
  if (products == NULL) return Fail("select");
  printf("%d products with more than 100 in stock:\n", products->rowCount);
  RowObject *first = NULL;
  while (GotoNextRowObject(products) != NULL) {
    int32_t length = 0;
    const char *code = GetColumnValueByName("code", &length, products);
    const int32_t *stock = GetColumnValueByName("stock", &length, products);
    printf("  %-10s %d\n", code, *stock);
    if (first == NULL) first = products->cursor->row;
  }

  if (first != NULL) {
    /* A sale of 10: the row becomes modified, and SaveTable writes it back. */
    int32_t length = 0;
    ResetResultDataCursor(products);
    GotoNextRowObject(products);
    const int32_t stock = *(const int32_t *)GetColumnValueByName("stock", &length, products) - 10;
    if (!UpdateRowObject("Product", first, "stock", &stock, (int32_t)sizeof stock)) {
      FreeResultData(products);
      return Fail("update");
    }
    if (!SaveTable("Product")) {
      FreeResultData(products);
      return Fail("save");
    }
    printf("sold 10 of %s: %d left\n",
           (const char *)GetColumnValueByName("code", &length, products), stock);
  }
  FreeResultData(products);
  if (!RaisePrice("DRILL-10")) return Fail("data object");
  DeInitCorbel();
  return 0;
}
