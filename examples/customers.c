/* Personalities: the customers of the example root with their orders, fetched as one data
 * object through the personality "Customers" of data/personalities.xml.
 *
 *   cc customers.c $(pkg-config --cflags --libs corbel) -o customers && ./customers ROOT
 */
#include <corbel/corbel.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int Fail(const char *what) {
  fprintf(stderr, "customers: %s: %s\n", what, CorbelLastError());
  DeInitCorbel();
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: customers ROOT\n");
    return 2;
  }
  InitMutex();
  if (!InitCorbel(argv[1])) return Fail("the framework did not start (see ROOT/logs/corbel.log)");

  /* The configuration lives in the root's data folder. */
  char *path = ComposeRootDataPath("personalities.xml");
  const int loaded = InitPersonality() == 1 ? CreatePersonalityFromXMLFile(path) : 0;
  free(path);
  if (loaded != 1) return Fail("the personalities did not load");

  /* Every customer with the orders that refer to it. A fetch of every column keeps the
   * columns of each table in dictionary order. */
  DataObject *customers = GetDOFromPersonality("Customers");
  if (customers == NULL) return Fail("fetch");
  const int32_t name = GetColIndex("name", "Customer", NULL);
  const int32_t owner = GetColIndex("customer_id", "CustomerOrder", NULL);
  for (RowUnit *c = GetFirstRowUnit("Customer", customers); c != NULL; c = c->nextRowUnit) {
    const int32_t id = *(const int32_t *)c->values[0];
    int orders = 0;
    for (RowUnit *o = GetFirstRowUnit("CustomerOrder", customers); o != NULL; o = o->nextRowUnit)
      if (o->values[owner] != NULL && *(const int32_t *)o->values[owner] == id) ++orders;
    printf("  %-24s %d order%s\n", (const char *)c->values[name], orders, orders == 1 ? "" : "s");
  }
  FreeDataObject(customers);
  DeInitCorbel();
  return 0;
}
