// A first C++ program on the corbel framework: the customers and their open orders, one
// order marked paid and saved, and a line added to that order through a data object. The
// framework stays a C interface; the program owns what it is handed with the owners of
// corbel/corbel.hpp.
//
//   c++ -std=c++20 orders.cpp $(pkg-config --cflags --libs corbel) -o orders && ./orders ROOT
#include <corbel/corbel.hpp>

#include <cstdint>
#include <iostream>
#include <string>

namespace {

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

// The lines of one order as a data object: printed, then one line added and saved. The
// query must outlive the data object, so it is declared first.
bool AddLine(int64_t orderId, int32_t productId, int32_t quantity) {
  corbel::SelectQueryPtr query(CreateSelectQuery());
  if (!query) return false;
  AppendQueryTable(query.get(), CreateQueryTable("OrderLine", nullptr, query->pool));
  QueryColumn *column = CreateQueryColumn("OrderLine", nullptr, "order_id", nullptr, 0,
                                          ZEL_SQL_BIGINT, 0, query->pool);
  SetQueryCriteria(query.get(),
                   CreateCriteria(column, &orderId, sizeof orderId, QUERY_OP_EQ, query->pool));
  corbel::DataObjectPtr lines(GetDataObject(query.get()));
  if (!lines) return false;
  // A unit's values follow its collection's columns: order_id, line_no, product_id, quantity.
  int16_t last = 0;
  for (RowUnit *line = GetFirstRowUnit("OrderLine", lines.get()); line != nullptr;
       line = line->nextRowUnit) {
    last = *static_cast<const int16_t *>(line->values[1]);
    std::cout << "  line " << last << ": product " << *static_cast<const int32_t *>(line->values[2])
              << " x " << *static_cast<const int32_t *>(line->values[3]) << "\n";
  }
  // A new unit from texts, one per column, converted by the columns' types.
  const std::string order = std::to_string(orderId), lineNo = std::to_string(last + 1),
                    product = std::to_string(productId), amount = std::to_string(quantity);
  if (!InsertStringRowIntoDO(lines.get(), "OrderLine", order.c_str(), lineNo.c_str(),
                             product.c_str(), amount.c_str()))
    return false;
  if (!SaveDataObject(lines.get())) return false;
  std::cout << "  line " << lineNo << ": product " << product << " x " << amount << " (added)\n";
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: orders ROOT\n";
    return 2;
  }
  Framework framework(argv[1]);
  if (!framework) return Fail("the framework did not start (see ROOT/logs/corbel.log)");

  corbel::ResultDataPtr orders(SelectRows("CustomerOrder", nullptr));
  if (!orders) return Fail("select");
  std::cout << "open orders:\n";
  RowObject *first = nullptr;
  int64_t firstId = 0;
  while (RowObject *order = GotoNextRowObject(orders.get())) {
    if (Value<uint8_t>(orders.get(), "paid") != 0) continue;
    const auto customerId = Value<int32_t>(orders.get(), "customer_id");
    corbel::ResultDataPtr customer(
        SelectRows("Customer", ("id = " + std::to_string(customerId)).c_str()));
    std::string name = "?";
    if (customer && GotoNextRowObject(customer.get()) != nullptr)
      name = Text(customer.get(), "name");
    const auto id = Value<int64_t>(orders.get(), "id");
    std::cout << "  order " << id << " of " << name << ", total "
              << Value<double>(orders.get(), "total") << "\n";
    if (first == nullptr) {
      first = order;
      firstId = id;
    }
  }
  if (first == nullptr) return 0;  // nothing open

  const uint8_t paid = 1;
  if (!UpdateRowObject("CustomerOrder", first, "paid", &paid, sizeof paid)) return Fail("update");
  if (!SaveTable("CustomerOrder")) return Fail("save");
  std::cout << "order " << firstId << " is paid now; its lines:\n";
  if (!AddLine(firstId, 1, 5)) return Fail("data object");
  return 0;
}
