/* A first program on the corbel framework: start it on the example root, select products by
 * a criteria, change a row, save the change and shut down.
 *
 *   cc shop.c $(pkg-config --cflags --libs corbel) -o shop && ./shop /path/to/examples/root
 */
#include <corbel/corbel.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int Fail(const char *what) {
  fprintf(stderr, "shop: %s: %s\n", what, CorbelLastError());
  DeInitCorbel();
  return 1;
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
  DeInitCorbel();
  return 0;
}
