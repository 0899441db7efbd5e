// Pieces the personality sources share: the index tables' connection and literals, and the
// roots that one foreign key leads to.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/personality.h>

namespace corbel::persistence {

// The connection of the first data source for the calling thread, given back at the end of
// the scope. Index tables live there.
class IndexConnection {
 public:
  IndexConnection() : connection_(GetConnectionHandle(nullptr)) {}
  ~IndexConnection() {
    if (connection_ != nullptr) ReleaseConnectionHandle(nullptr);
  }
  IndexConnection(const IndexConnection &) = delete;
  IndexConnection &operator=(const IndexConnection &) = delete;
  ConnectionHandle *get() const { return connection_; }

 private:
  ConnectionHandle *connection_;
};

// A text literal for a statement on the first data source: quotes doubled, and backslashes
// too where the database reads them as escapes.
std::string IndexLiteral(std::string_view text);

// Forgets which dominant tables have an index table (the personalities are freed).
void ForgetIndexTables();

// The foreign keys of a table (NULL when it has none).
Vector *ForeignKeysOf(const TableDefn *table);

// The roots (table and column reached, both the dictionary's texts) that one foreign key
// leads to, in the order FindRootTable finds them.
std::vector<std::pair<const char *, const char *>> RootsOfKey(const ForeignKeyDefn *key);

}  // namespace corbel::persistence
