// corbel::Framework as an application uses it, on a copy of the example root (native SQLite):
// a failed start, a start with a second owner that must not stop it, a stop and a start
// again, and a read-only start that writes nothing. Prints "ok" or what went wrong.
#include <corbel/corbel.hpp>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Expect(bool condition, const char *what) {
  if (condition) return;
  std::printf("not so: %s (last error: %s)\n", what, corbel::GetLastError().message.c_str());
  ++failures;
}

long ProductRows() {
  corbel::ResultDataPtr rows(SelectRows("Product", nullptr));
  return rows ? rows->rowCount : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: framework_owner ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  {
    corbel::Framework failed(root + "/no/such/root");
    Expect(!failed.ok(), "a root without files does not start");
    Expect(!corbel::GetLastError().message.empty(), "a failed start leaves its cause");
    Expect(IsCorbelStarted(), "until its owner ends, a failed start is still to be undone");
  }
  Expect(!IsCorbelStarted(), "the owner of a failed start takes it down");
  {
    corbel::Framework framework(root);
    Expect(framework.ok(), "the example root starts");
    Expect(ProductRows() == 4, "the products are loaded");
    {
      corbel::Framework second(root);
      Expect(!second.ok(), "a second owner starts nothing");
    }
    Expect(IsCorbelStarted() && ProductRows() == 4, "the second owner stops nothing");
    framework.stop();
    Expect(!IsCorbelStarted(), "stop() takes the framework down");
    framework.stop();
  }
  {
    corbel::Framework again(root);
    Expect(again.ok() && ProductRows() == 4, "the framework starts again after a stop");
  }
  SetCorbelReadOnly(true);
  {
    corbel::Framework reader(root);
    Expect(reader.ok(), "a read-only start");
    corbel::ConnectionLease connection(GetConnectionNameForTable("Product"));
    Expect(ExecuteUpdate(connection.get(), "UPDATE Product SET stock = 1") != 1,
           "a read-only connection refuses a change");
    corbel::ResultSetPtr set(
        ExecuteQuery(connection.get(), "SELECT stock FROM Product WHERE stock = 1"));
    Expect(set && set->rowCount == 0, "nothing was changed");
  }
  SetCorbelReadOnly(false);
  if (failures == 0) std::printf("ok\n");
  return failures == 0 ? 0 : 1;
}
