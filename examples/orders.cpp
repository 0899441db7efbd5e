// A first C++ program on the corbel framework: the customers and their open orders, one
// order marked paid and saved. The framework stays a C interface; the program owns what it
// is handed with std::unique_ptr.
//
//   c++ -std=c++20 orders.cpp $(pkg-config --cflags --libs corbel) -o orders && ./orders ROOT
#include <corbel/corbel.hpp>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct ResultDataDeleter {
  void operator()(ResultData *r) const noexcept { FreeResultData(r); }
};
using Rows = std::unique_ptr<ResultData, ResultDataDeleter>;

// Starts the framework for the lifetime of the object.
class Framework {
 public:
  explicit Framework(const char *root) {
    InitMutex();
    started_ = InitCorbel(root);
  }
  ~Framework() { DeInitCorbel(); }
  Framework(const Framework &) = delete;
  Framework &operator=(const Framework &) = delete;
  explicit operator bool() const { return started_; }

 private:
  bool started_ = false;
};

template <typename T>
T Value(ResultData *rows, const char *column) {
  int32_t length = 0;
  return *static_cast<const T *>(GetColumnValueByName(column, &length, rows));
}

std::string Text(ResultData *rows, const char *column) {
  int32_t length = 0;
  const auto *text = static_cast<const char *>(GetColumnValueByName(column, &length, rows));
  return text != nullptr ? text : "";
}

int Fail(const std::string &what) {
  std::cerr << "orders: " << what << ": " << CorbelLastError() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: orders ROOT\n";
    return 2;
  }
  Framework framework(argv[1]);
  if (!framework) return Fail("the framework did not start (see ROOT/logs/corbel.log)");

  Rows orders(SelectRows("CustomerOrder", nullptr));
  if (!orders) return Fail("select");
  std::cout << "open orders:\n";
  RowObject *first = nullptr;
  while (RowObject *order = GotoNextRowObject(orders.get())) {
    if (Value<uint8_t>(orders.get(), "paid") != 0) continue;
    const auto customerId = Value<int32_t>(orders.get(), "customer_id");
    Rows customer(SelectRows("Customer", ("id = " + std::to_string(customerId)).c_str()));
    std::string name = "?";
    if (customer && GotoNextRowObject(customer.get()) != nullptr)
      name = Text(customer.get(), "name");
    std::cout << "  order " << Value<int64_t>(orders.get(), "id") << " of " << name << ", total "
              << Value<double>(orders.get(), "total") << "\n";
    if (first == nullptr) first = order;
  }
  if (first == nullptr) return 0;  // nothing open

  const uint8_t paid = 1;
  if (!UpdateRowObject("CustomerOrder", first, "paid", &paid, sizeof paid)) return Fail("update");
  if (!SaveTable("CustomerOrder")) return Fail("save");
  std::cout << "the first is paid now\n";
  return 0;
}
