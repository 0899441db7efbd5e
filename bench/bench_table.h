// The five-column table the persistence benchmarks save and load (id INTEGER key, a INTEGER,
// b BIGINT, c DOUBLE, d VARCHAR(40)), its rows, and a connection to a native SQLite file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <corbel/corbel.h>

namespace bench {

// Defines `table` in the dictionary and maps it to the data source "bench".
inline void DefineTable(const std::string &table) {
  Vector *columns = CreateVector();
  const struct {
    const char *n;
    uint8_t t;
  } defs[] = {{"id", ZEL_SQL_INT},
              {"a", ZEL_SQL_INT},
              {"b", ZEL_SQL_BIGINT},
              {"c", ZEL_SQL_DOUBLE},
              {"d", ZEL_SQL_VARCHAR}};
  for (const auto &d : defs)
    AddElementValue(columns,
                    CreateColumnDefn(d.n, d.t, nullptr, 0, 0, nullptr, nullptr, 40, 1, nullptr));
  const char *key[] = {"id"};
  AddTableDefn(CreateTableDefn(table.c_str(), nullptr, columns, CreateConstraintDefn(key, 1)));
  AddDataSourceMapEntry(CreateDataSourceMapEntry(table.c_str(), "bench"));
}

// Adds the store rows 1..rows of `table` (a = 2i, b = 1000000i, c = i/2, d = "name i").
inline void AddRows(const std::string &table, int32_t rows) {
  for (int32_t i = 1; i <= rows; ++i) {
    const int32_t a = i * 2;
    const int64_t b = i * 1000000LL;
    const double c = i * 0.5;
    const std::string d = "name " + std::to_string(i);
    const void *values[] = {&i, &a, &b, &c, d.c_str()};
    const int32_t lengths[] = {4, 4, 8, 8, static_cast<int32_t>(d.size())};
    AddNewRow(table.c_str(), CreateTableRowObject(table.c_str(), values, lengths));
  }
}

// Drops the database table and creates it afresh from its definition.
inline void Recreate(ConnectionHandle *c, const std::string &table) {
  ExecuteUpdate(c, ("DROP TABLE " + table).c_str());
  char *create = GenerateCreateTableQuery(table.c_str());
  ExecuteUpdate(c, create);
  std::free(create);
}

// Starts the parts of the framework that loading and saving tables need, short of connecting
// (DeInitCorbel takes them down).
inline void StartFrameworkParts() {
  InitDBProvider();
  InitDataDictionary();
  InitDialects();
  InitTableList();
  InitDataSourceMap();
  InitSequenceTable();
}

// Starts those parts with the data source "bench" on the native SQLite provider over `file`;
// false when it cannot connect.
inline bool ConnectNativeSqlite(const std::string &file) {
  StartFrameworkParts();
  StoreConnParamsEntry(CreateConnParamsEntry("b", 0, file.c_str(), nullptr, nullptr, 0, "bench", 0,
                                             nullptr, "SQLITE", "SQLITE"));
  SetDSNMapValid(1, 3);
  return EstablishDBConnections();
}

}  // namespace bench
