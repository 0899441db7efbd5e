// The native Firebird provider: attachments through the Firebird client library (the
// embedded engine for a file path, a server for "host[/port]:path"), statements through its
// dynamic SQL calls, and values read from the engine's own buffers into the in-memory form of
// the column's type (the dictionary's when the result column is a column of a dictionary
// table, else the engine's type). A statement outside an explicit transaction runs in a
// transaction of its own, committed at once.
#include <corbel/firebird.h>

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/log.h>
#include <corbel/resultset.h>
#include <corbel/root.h>

#include "framework/db/db_internal.h"
#include "framework/db/native_results.h"
#include "support/object_lock.h"

namespace {

using corbel::db::IsDateType;
using corbel::db::IsIntegerType;
using corbel::db::IsRealType;
using corbel::db::ReportDBError;
using corbel::dictionary::ResultBuilder;

// The native part of a connection.
struct FbConnection {
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;  // the explicit transaction, 0 outside one
  std::string target;    // the database as attached, for messages
};

FbConnection *Native(const ConnectionHandle *connection) {
  return static_cast<FbConnection *>(connection->handle);
}

// The engine's messages of a status vector, joined by "; ".
std::string StatusText(const ISC_STATUS *status) {
  std::string text;
  const ISC_STATUS *p = status;
  char line[1024];
  while (fb_interpret(line, sizeof line, &p) > 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

// Records a failure of the engine; marks the connection broken when the failure was one of
// the connection itself (SQLSTATE class 08), so that the pool renews it.
void Fail(ConnectionHandle *connection, const std::string &target, const ISC_STATUS *status,
          const char *what) {
  char state[6] = "";
  fb_sqlstate(state, status);
  const ISC_LONG code = isc_sqlcode(status);
  ReportDBError(state, code,
                std::string(what) + " on Firebird database " + target + ": " + StatusText(status) +
                    " (SQLSTATE " + state + ", SQLCODE " + std::to_string(code) + ")");
  if (connection != nullptr && std::strncmp(state, "08", 2) == 0) connection->broken = 1;
}

bool Failed(const ISC_STATUS *status) {
  return status[0] == 1 && status[1] != 0;
}

// Another transaction changed the row first: the statement may run again in a new one.
bool IsConflict(const ISC_STATUS *status) {
  for (const ISC_STATUS *p = status; p[0] != isc_arg_end; p += 2) {
    if (p[0] == isc_arg_gds && (p[1] == isc_update_conflict || p[1] == isc_deadlock)) return true;
  }
  return false;
}

// The lock timeout of new transactions, in seconds.
std::atomic<int32_t> gv_lockTimeout{CORBEL_FIREBIRD_LOCK_TIMEOUT_S};

// Read committed, newest committed version, waiting for locks up to the lock timeout: what an
// ODBC autocommit connection gives, with a wait that ends. With read-only access the
// transactions are read-only: the engine refuses every change.
struct Tpb {
  char bytes[12];
  short size;
};
Tpb TransactionParameters() {
  const auto seconds = static_cast<uint32_t>(gv_lockTimeout.load());
  const char access = IsCorbelReadOnly() ? isc_tpb_read : isc_tpb_write;
  return Tpb{{isc_tpb_version3, access, isc_tpb_read_committed, isc_tpb_rec_version,
              isc_tpb_wait, isc_tpb_lock_timeout, 4, static_cast<char>(seconds & 0xFF),
              static_cast<char>((seconds >> 8) & 0xFF), 0, 0},
             11};
}

// Starts a transaction on the connection's database; 0 on success, as the engine's call.
ISC_STATUS StartTransaction(ISC_STATUS *status, isc_tr_handle *tr, FbConnection *native) {
  const Tpb tpb = TransactionParameters();
  return isc_start_transaction(status, tr, 1, &native->db, static_cast<unsigned short>(tpb.size),
                               tpb.bytes);
}

// The statement handle and its column descriptions, freed on every path.
class Statement {
 public:
  explicit Statement(isc_db_handle *db) : db_(db) {}
  ~Statement() {
    ISC_STATUS_ARRAY status;
    if (stmt_ != 0) isc_dsql_free_statement(status, &stmt_, DSQL_drop);
    std::free(out_);
    std::free(in_);
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // Prepares `text` and describes its columns and parameters; false with `status` set.
  bool Prepare(ISC_STATUS *status, isc_tr_handle *tr, const char *text) {
    if (isc_dsql_allocate_statement(status, db_, &stmt_) != 0) return false;
    out_ = Sqlda(1);
    in_ = Sqlda(1);
    if (out_ == nullptr || in_ == nullptr) return OutOfMemory(status);
    if (isc_dsql_prepare(status, tr, &stmt_, 0, text, SQL_DIALECT_V6, out_) != 0) return false;
    if (out_->sqld > out_->sqln) {
      const ISC_SHORT n = out_->sqld;
      std::free(out_);
      out_ = Sqlda(n);
      if (out_ == nullptr) return OutOfMemory(status);
      if (isc_dsql_describe(status, &stmt_, SQL_DIALECT_V6, out_) != 0) return false;
    }
    if (isc_dsql_describe_bind(status, &stmt_, SQL_DIALECT_V6, in_) != 0) return false;
    if (in_->sqld > in_->sqln) {
      const ISC_SHORT n = in_->sqld;
      std::free(in_);
      in_ = Sqlda(n);
      if (in_ == nullptr) return OutOfMemory(status);
      if (isc_dsql_describe_bind(status, &stmt_, SQL_DIALECT_V6, in_) != 0) return false;
    }
    return true;
  }
  isc_stmt_handle *handle() { return &stmt_; }
  XSQLDA *out() const { return out_; }
  XSQLDA *in() const { return in_; }

 private:
  static bool OutOfMemory(ISC_STATUS *status) {
    status[0] = 1, status[1] = isc_virmemexh, status[2] = isc_arg_end;
    return false;
  }
  static XSQLDA *Sqlda(ISC_SHORT n) {
    auto *d = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n < 1 ? 1 : n)));
    if (d == nullptr) return nullptr;
    d->version = SQLDA_VERSION1;
    d->sqln = n < 1 ? 1 : n;
    return d;
  }
  isc_db_handle *db_;
  isc_stmt_handle stmt_ = 0;
  XSQLDA *out_ = nullptr;
  XSQLDA *in_ = nullptr;
};

// A value as the engine gives it, before it takes the column's type.
struct Raw {
  enum Kind { kNull, kInteger, kReal, kText, kBytes, kDate, kBoolean } kind = kNull;
  int64_t integer = 0;
  int scale = 0;  // the integer is integer * 10^scale
  double real = 0;
  std::string_view text;  // texts and bytes: in the fetch buffer, or in `blob`
  std::string blob;       // a blob's content, its buffer kept from value to value
  ZelDate date{};
  ZelTime time{};
  bool hasDate = false, hasTime = false;
};

// The column type code of an engine type.
uint8_t TypeOfEngine(const XSQLVAR &v) {
  switch (v.sqltype & ~1) {
    case SQL_SHORT:
      return v.sqlscale < 0 ? ZEL_SQL_NUMERIC : ZEL_SQL_SMALLINT;
    case SQL_LONG:
      return v.sqlscale < 0 ? ZEL_SQL_NUMERIC : ZEL_SQL_INT;
    case SQL_INT64:
      return v.sqlscale < 0 ? ZEL_SQL_NUMERIC : ZEL_SQL_BIGINT;
    case SQL_FLOAT:
      return ZEL_SQL_FLOAT;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return ZEL_SQL_DOUBLE;
    case SQL_TEXT:
      return ZEL_SQL_CHAR;
    case SQL_VARYING:
      return ZEL_SQL_VARCHAR;
    case SQL_TYPE_DATE:
      return ZEL_SQL_DATE;
    case SQL_TYPE_TIME:
      return ZEL_SQL_TIME;
    case SQL_TIMESTAMP:
      return ZEL_SQL_DATETIME;
    case SQL_BOOLEAN:
      return ZEL_SQL_BOOLEAN;
    case SQL_BLOB:
      return v.sqlsubtype == 1 ? ZEL_SQL_TEXT : ZEL_SQL_BLOB;
    default:
      return ZEL_SQL_VARCHAR;
  }
}

// The whole content of a blob; false with `status` set.
bool ReadBlob(ISC_STATUS *status, FbConnection *native, isc_tr_handle *tr, ISC_QUAD *id,
              std::string &out) {
  isc_blob_handle blob = 0;
  out.clear();
  if (isc_open_blob2(status, &native->db, tr, &blob, id, 0, nullptr) != 0) return false;
  char segment[32768];
  while (true) {
    unsigned short got = 0;
    const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof segment, segment);
    if (rc != 0 && status[1] != isc_segment) break;
    out.append(segment, got);
  }
  const bool ok = status[1] == isc_segstr_eof;
  ISC_STATUS_ARRAY closing;
  isc_close_blob(closing, &blob);
  return ok;
}

// The fetched value of column `v`; false with `status` set when a blob cannot be read.
bool ReadRaw(ISC_STATUS *status, FbConnection *native, isc_tr_handle *tr, const XSQLVAR &v,
             Raw &raw) {
  raw.kind = Raw::kNull;
  raw.text = {};
  if ((v.sqltype & 1) != 0 && *v.sqlind < 0) return true;
  const char *d = v.sqldata;
  raw.scale = v.sqlscale;
  switch (v.sqltype & ~1) {
    case SQL_SHORT:
      raw.kind = Raw::kInteger;
      raw.integer = *reinterpret_cast<const ISC_SHORT *>(d);
      break;
    case SQL_LONG:
      raw.kind = Raw::kInteger;
      raw.integer = *reinterpret_cast<const ISC_LONG *>(d);
      break;
    case SQL_INT64:
      raw.kind = Raw::kInteger;
      raw.integer = *reinterpret_cast<const ISC_INT64 *>(d);
      break;
    case SQL_FLOAT:
      raw.kind = Raw::kReal;
      raw.real = *reinterpret_cast<const float *>(d);
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      raw.kind = Raw::kReal;
      raw.real = *reinterpret_cast<const double *>(d);
      break;
    case SQL_BOOLEAN:
      raw.kind = Raw::kBoolean;
      raw.integer = *reinterpret_cast<const FB_BOOLEAN *>(d) != 0;
      break;
    case SQL_TEXT:
      raw.kind = Raw::kText;
      raw.text = std::string_view(d, static_cast<size_t>(v.sqllen));
      break;
    case SQL_VARYING: {
      raw.kind = Raw::kText;
      const auto n = *reinterpret_cast<const unsigned short *>(d);
      raw.text = std::string_view(d + sizeof(unsigned short), n);
      break;
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: {
      struct tm t {};
      if ((v.sqltype & ~1) == SQL_TYPE_DATE)
        isc_decode_sql_date(reinterpret_cast<const ISC_DATE *>(d), &t);
      else if ((v.sqltype & ~1) == SQL_TYPE_TIME)
        isc_decode_sql_time(reinterpret_cast<const ISC_TIME *>(d), &t);
      else
        isc_decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP *>(d), &t);
      raw.kind = Raw::kDate;
      raw.hasDate = (v.sqltype & ~1) != SQL_TYPE_TIME;
      raw.hasTime = (v.sqltype & ~1) != SQL_TYPE_DATE;
      raw.date = ZelDate{static_cast<uint16_t>(t.tm_year + 1900),
                         static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_mday)};
      raw.time = ZelTime{static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_min),
                         static_cast<uint8_t>(t.tm_sec)};
      break;
    }
    case SQL_BLOB: {
      raw.kind = v.sqlsubtype == 1 ? Raw::kText : Raw::kBytes;
      ISC_QUAD id;
      std::memcpy(&id, d, sizeof id);
      if (!ReadBlob(status, native, tr, &id, raw.blob)) return false;
      raw.text = raw.blob;
      return true;
    }
    default:
      raw.kind = Raw::kNull;
  }
  return true;
}

// The decimal text of a scaled integer ("-12.50" for -1250 with scale -2).
std::string ScaledText(int64_t value, int scale) {
  std::string digits =
      std::to_string(value < 0 ? -(value + 1) + 1ULL : static_cast<uint64_t>(value));
  if (scale >= 0)
    return (value < 0 ? "-" : "") + digits + std::string(static_cast<size_t>(scale), '0');
  const auto places = static_cast<size_t>(-scale);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  digits.insert(digits.size() - places, ".");
  return (value < 0 ? "-" : "") + digits;
}

double RealOf(const Raw &raw) {
  switch (raw.kind) {
    case Raw::kInteger:
      return static_cast<double>(raw.integer) * std::pow(10.0, raw.scale);
    case Raw::kReal:
      return raw.real;
    case Raw::kBoolean:
      return static_cast<double>(raw.integer);
    default:
      return std::strtod(std::string(raw.text).c_str(), nullptr);
  }
}

// A whole number from a scaled integer (the value is integer * 10^scale); false when it has a
// fraction or leaves 64 bits.
bool WholeOfScaled(int64_t integer, int scale, int64_t &out) {
  if (scale < -18 || scale > 18) return false;
  int64_t power = 1;
  for (int i = 0; i < (scale < 0 ? -scale : scale); ++i) power *= 10;
  if (scale < 0) {
    if (integer % power != 0) return false;
    out = integer / power;
    return true;
  }
  return !__builtin_mul_overflow(integer, power, &out);
}

// The value as the engine gave it, for a message.
std::string Shown(const Raw &raw) {
  switch (raw.kind) {
    case Raw::kInteger:
      return ScaledText(raw.integer, raw.scale);
    case Raw::kReal: {
      char t[32];
      std::snprintf(t, sizeof t, "%.17g", raw.real);
      return t;
    }
    case Raw::kBoolean:
      return raw.integer != 0 ? "TRUE" : "FALSE";
    case Raw::kDate: {
      ZelDateTime source{};
      source.date = raw.hasDate ? const_cast<ZelDate *>(&raw.date) : nullptr;
      source.time = raw.hasTime ? const_cast<ZelTime *>(&raw.time) : nullptr;
      char *text = ConvertValueToString(&source, ZEL_SQL_DATETIME);
      std::string shown = text != nullptr ? text : "";
      std::free(text);
      return shown;
    }
    default:
      return corbel::db::ShownText(raw.text);
  }
}

// Cell `index` of the current row (row number `row`, from 1): the value as one of `type`;
// false after the recorded failure when the value cannot take the type, or when memory runs out.
bool SetRaw(ResultBuilder &rows, int32_t index, const Raw &raw, uint8_t type, int64_t row,
            const char *column) {
  if (raw.kind == Raw::kNull) return true;  // the cell is NULL already
  const bool text = raw.kind == Raw::kText || raw.kind == Raw::kBytes;
  auto refuse = [&](const char *state) {
    return corbel::db::RefuseCell(state, row, column, type, Shown(raw));
  };
  if (IsIntegerType(type)) {
    int64_t v = 0;
    bool ok = false;
    switch (raw.kind) {
      case Raw::kInteger:
        ok = WholeOfScaled(raw.integer, raw.scale, v) && corbel::db::IntegerFits(type, v);
        break;
      case Raw::kReal:
        ok = corbel::db::IntegerOfReal(type, raw.real, v);
        break;
      case Raw::kBoolean:
        v = raw.integer, ok = true;
        break;
      case Raw::kDate:
        break;
      default:
        ok = corbel::db::IntegerOfText(type, raw.text, v);
    }
    if (!ok) return refuse(text || raw.kind == Raw::kDate ? "22018" : "22003");
    return rows.SetInteger(index, type, v);
  }
  if (IsRealType(type)) {
    double v = 0;
    if (raw.kind == Raw::kDate || (text && !corbel::db::RealOfText(raw.text, v)))
      return refuse("22018");
    if (!text) v = RealOf(raw);
    if (!corbel::db::RealFits(type, v)) return refuse("22003");
    return rows.SetReal(index, type, v);
  }
  if (type == ZEL_SQL_BOOLEAN) {
    const int b = raw.kind == Raw::kDate ? -1
                  : text                 ? corbel::db::BooleanOfText(raw.text)
                                         : (RealOf(raw) != 0 ? 1 : 0);
    if (b < 0) return refuse("22018");
    const uint8_t flag = static_cast<uint8_t>(b);
    return rows.Set(index, 1, &flag);
  }
  if (IsDateType(type)) {
    if (raw.kind == Raw::kDate) {
      const ZelDate none{};
      const ZelDate *date = type == ZEL_SQL_TIME                       ? nullptr
                            : type == ZEL_SQL_DATETIME && !raw.hasDate ? &none
                                                                       : &raw.date;
      return rows.SetDate(index, date, type == ZEL_SQL_DATE ? nullptr : &raw.time);
    }
    if (text && corbel::db::SetDateText(rows, index, std::string(raw.text).c_str(), type))
      return true;
    return refuse("22007");
  }
  switch (raw.kind) {
    case Raw::kInteger: {
      const std::string t = ScaledText(raw.integer, raw.scale);
      return rows.Set(index, static_cast<int32_t>(t.size()), t.c_str());
    }
    case Raw::kReal: {
      char t[32];
      const int n = std::snprintf(t, sizeof t, "%.17g", raw.real);
      return rows.Set(index, n, t);
    }
    case Raw::kBoolean: {
      const char *t = raw.integer != 0 ? "1" : "0";
      return rows.Set(index, 1, t);
    }
    case Raw::kDate: {
      ZelDateTime source{};
      source.date = raw.hasDate ? const_cast<ZelDate *>(&raw.date) : nullptr;
      source.time = raw.hasTime ? const_cast<ZelTime *>(&raw.time) : nullptr;
      char *text = ConvertValueToString(&source, ZEL_SQL_DATETIME);
      if (text == nullptr) return false;
      const bool ok = rows.Set(index, static_cast<int32_t>(std::strlen(text)), text);
      std::free(text);
      return ok;
    }
    default:
      return rows.Set(index, static_cast<int32_t>(raw.text.size()), raw.text.data());
  }
}

// Gives every result column a buffer for its value and indicator.
void BindOutput(XSQLDA *out, std::vector<std::vector<char>> &buffers,
                std::vector<ISC_SHORT> &nulls) {
  buffers.assign(static_cast<size_t>(out->sqld), {});
  nulls.assign(static_cast<size_t>(out->sqld), 0);
  for (int i = 0; i < out->sqld; ++i) {
    XSQLVAR &v = out->sqlvar[i];
    size_t size =
        static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? sizeof(short) : 0);
    buffers[static_cast<size_t>(i)].assign(size < 8 ? 8 : size, 0);
    v.sqldata = buffers[static_cast<size_t>(i)].data();
    v.sqlind = &nulls[static_cast<size_t>(i)];
  }
}

// One run of a statement inside `tr`: its result set (queries) or its row count (updates).
struct Run {
  ConnectionHandle *connection;
  const char *statement;
  const std::string *blob = nullptr;  // the value of the one parameter
  BlobChunkSink sink = nullptr;       // blob query: binary and long columns go here
  void *context = nullptr;
  bool query = false;
  ResultSet *set = nullptr;
  int64_t rows = 0;
};

// The most bytes a text parameter carries: its length is a signed 16-bit number.
constexpr size_t kMaxTextParameter = 32767;

// The value of the statement's one parameter, written as a blob when the parameter is one. A
// parameter of another type gets the value as a text, which the engine converts and checks
// against its column; a value longer than a text parameter carries goes as a blob too, so that
// the engine's own conversion refuses it (or takes it where the column is long enough).
bool BindBlob(ISC_STATUS *status, FbConnection *native, isc_tr_handle *tr, XSQLDA *in,
              const std::string &value, ISC_QUAD &id, ISC_SHORT &notNull) {
  if (in->sqld < 1) return true;
  XSQLVAR &p = in->sqlvar[0];
  notNull = 0;
  p.sqlind = &notNull;
  if ((p.sqltype & ~1) != SQL_BLOB && value.size() <= kMaxTextParameter) {
    p.sqltype = SQL_TEXT | 1;
    p.sqllen = static_cast<ISC_SHORT>(value.size());
    p.sqldata = const_cast<char *>(value.data());
    return true;
  }
  isc_blob_handle blob = 0;
  if (isc_create_blob2(status, &native->db, tr, &blob, &id, 0, nullptr) != 0) return false;
  for (size_t at = 0; at < value.size(); at += 32768) {
    const auto n = static_cast<unsigned short>(std::min<size_t>(32768, value.size() - at));
    if (isc_put_segment(status, &blob, n, value.data() + at) != 0) {
      ISC_STATUS_ARRAY ignored;
      isc_cancel_blob(ignored, &blob);
      return false;
    }
  }
  if (isc_close_blob(status, &blob) != 0) return false;
  if ((p.sqltype & ~1) != SQL_BLOB) p.sqlsubtype = 1;  // a text blob, converted as a text
  p.sqltype = SQL_BLOB | 1;
  p.sqllen = sizeof(ISC_QUAD);
  p.sqldata = reinterpret_cast<char *>(&id);
  return true;
}

// The rows a data-changing statement touched.
int64_t ChangedRows(isc_stmt_handle *stmt) {
  ISC_STATUS_ARRAY status;
  const char items[] = {isc_info_sql_records};
  char info[128];
  if (isc_dsql_sql_info(status, stmt, sizeof items, items, sizeof info, info) != 0) return -1;
  if (info[0] != isc_info_sql_records) return -1;
  int64_t total = 0;
  for (char *p = info + 3; *p != isc_info_end;) {
    const char item = *p++;
    const auto length = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    const ISC_LONG count = isc_vax_integer(p, length);
    p += length;
    if (item == isc_info_req_update_count || item == isc_info_req_delete_count ||
        item == isc_info_req_insert_count)
      total += count;
  }
  return total;
}

// Runs the statement in `tr`; false with `status` set.
bool Execute(ISC_STATUS *status, isc_tr_handle *tr, Run &run) {
  FbConnection *native = Native(run.connection);
  Statement stmt(&native->db);
  if (!stmt.Prepare(status, tr, run.statement)) return false;
  ISC_QUAD blobId{};
  ISC_SHORT notNull = 0;
  XSQLDA *in = nullptr;
  if (run.blob != nullptr) {
    if (!BindBlob(status, native, tr, stmt.in(), *run.blob, blobId, notNull)) return false;
    in = stmt.in();
  }
  XSQLDA *out = stmt.out();
  if (out->sqld == 0 || !run.query) {
    // A statement with results given as an update (EXECUTE PROCEDURE ... RETURNING) still runs.
    std::vector<std::vector<char>> buffers;
    std::vector<ISC_SHORT> nulls;
    if (out->sqld > 0) BindOutput(out, buffers, nulls);
    if (isc_dsql_execute2(status, tr, stmt.handle(), SQL_DIALECT_V6, in, nullptr) != 0)
      return false;
    run.rows = ChangedRows(stmt.handle());
    if (!run.query) return true;
    if (out->sqld == 0) {  // a query that returns nothing: an empty result without columns
      ResultBuilder none(0);
      run.set = none.Finish({}, {});
      return run.set != nullptr;
    }
  }
  if (out->sqld > 0 && isc_dsql_execute(status, tr, stmt.handle(), SQL_DIALECT_V6, in) != 0)
    return false;
  const auto count = static_cast<size_t>(out->sqld);
  std::vector<std::string> names(count);
  std::vector<uint8_t> types(count);
  const bool dictionary = GetTableDefnList()->count > 0;
  for (size_t i = 0; i < count; ++i) {
    const XSQLVAR &v = out->sqlvar[i];
    names[i].assign(v.aliasname, static_cast<size_t>(v.aliasname_length));
    const std::string table(v.relname, static_cast<size_t>(v.relname_length));
    const std::string column(v.sqlname, static_cast<size_t>(v.sqlname_length));
    const ColumnDefn *d =
        dictionary ? corbel::db::FindDictionaryColumn(table.c_str(), column.c_str()) : nullptr;
    types[i] = d != nullptr ? d->type : TypeOfEngine(v);
  }
  std::vector<std::vector<char>> buffers;
  std::vector<ISC_SHORT> nulls;
  BindOutput(out, buffers, nulls);
  ResultBuilder rows(static_cast<int32_t>(count));
  Raw raw;
  ISC_STATUS fetched;
  int64_t row = 0;
  while ((fetched = isc_dsql_fetch(status, stmt.handle(), SQL_DIALECT_V6, out)) == 0) {
    if (!rows.BeginRow()) {
      status[0] = 1, status[1] = 0;
      return false;
    }
    ++row;
    for (size_t i = 0; i < count; ++i) {
      const XSQLVAR &v = out->sqlvar[i];
      if (!ReadRaw(status, native, tr, v, raw)) return false;
      const bool streamed = run.sink != nullptr && (v.sqltype & ~1) == SQL_BLOB;
      if (streamed) {
        if (raw.kind != Raw::kNull)
          corbel::db::StreamToSink(run.sink, run.context, raw.text.data(), raw.text.size());
        else
          run.sink(nullptr, 0, run.context);
        continue;  // the row holds NULL for a streamed column
      }
      if (!SetRaw(rows, static_cast<int32_t>(i), raw, types[i], row, names[i].c_str())) {
        status[0] = 1, status[1] = 0;
        return false;
      }
    }
  }
  if (fetched != 100) return false;
  run.set = rows.Finish(names, types);
  return run.set != nullptr;
}

// Runs a statement: inside the explicit transaction when one is open, else in one of its
// own, committed when it succeeds (and run again when another transaction changed the same
// row first: the statement then sees that row as committed). 1 on success.
//
// A row that another transaction still holds makes the statement wait up to the lock timeout,
// after which the engine reports the same update conflict as for a row changed meanwhile. So a
// conflict is tried again only until the statement has waited the lock timeout in all: a row
// held for longer fails it within twice the lock timeout.
int RunStatement(Run &run) {
  FbConnection *native = Native(run.connection);
  ISC_STATUS_ARRAY status{};
  const int32_t timeout = gv_lockTimeout.load();
  const auto start = std::chrono::steady_clock::now();
  auto report = [&] {
    if (!Failed(status)) return;
    std::string what = run.query ? "Running a query failed" : "Running a statement failed";
    if (IsConflict(status))
      what += " on a row that another transaction holds or changed (lock timeout " +
              std::to_string(timeout) + " s)";
    Fail(run.connection, native->target, status, what.c_str());
  };
  if (native->tr != 0) {
    if (Execute(status, &native->tr, run)) return 1;
    report();
    return 0;
  }
  for (int attempt = 0; attempt < 50; ++attempt) {
    isc_tr_handle tr = 0;
    if (StartTransaction(status, &tr, native) != 0) break;
    if (Execute(status, &tr, run) && isc_commit_transaction(status, &tr) == 0) return 1;
    ISC_STATUS_ARRAY ignored;
    if (tr != 0) isc_rollback_transaction(ignored, &tr);
    FreeResultSet(run.set);
    run.set = nullptr;
    if (!IsConflict(status) ||
        std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout))
      break;
  }
  report();
  return 0;
}

// Closes an explicit transaction with `end`; 1 on success.
int EndTransaction(ConnectionHandle *connection, bool commit) {
  if (connection == nullptr || connection->handle == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  FbConnection *native = Native(connection);
  if (native->tr == 0) return 0;
  ISC_STATUS_ARRAY status{};
  const ISC_STATUS rc = commit ? isc_commit_transaction(status, &native->tr)
                               : isc_rollback_transaction(status, &native->tr);
  if (rc == 0) return 1;
  Fail(connection, native->target, status, commit ? "Committing failed" : "Rolling back failed");
  if (native->tr != 0) {
    ISC_STATUS_ARRAY ignored;
    if (isc_rollback_transaction(ignored, &native->tr) != 0) native->tr = 0;
  }
  return 0;
}

// Appends one parameter-block item with a text value.
void AddText(std::string &dpb, char item, const char *value) {
  const size_t n = std::strlen(value);
  dpb += item;
  dpb += static_cast<char>(n > 255 ? 255 : n);
  dpb.append(value, n > 255 ? 255 : n);
}

}  // namespace

extern "C" {

char *ResolveFirebirdTarget(const char *dsn) {
  if (dsn == nullptr) return nullptr;
  // "host:path" and "host/port:path" go to a server; an absolute path as it stands.
  if (dsn[0] == '/' || std::strchr(dsn, ':') != nullptr) return corbel::db::Dup(dsn);
  return corbel::db::UnderDataDirectory(dsn);
}

ConnectionHandle *FirebirdConnect(const ConnParamsEntry *params) {
  LogTrace("Inside FirebirdConnect\n");
  if (params == nullptr || params->dsn == nullptr) {
    ReportDBError("", 0, "Firebird connection Parameter missing");
    return nullptr;
  }
  char *target = ResolveFirebirdTarget(params->dsn);
  if (target == nullptr) return nullptr;
  auto native = std::make_unique<FbConnection>();
  native->target = target;
  std::free(target);
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  AddText(dpb, isc_dpb_user_name, params->userId != nullptr ? params->userId : "SYSDBA");
  if (params->password != nullptr) AddText(dpb, isc_dpb_password, params->password);
  AddText(dpb, isc_dpb_lc_ctype, "UTF8");
  ISC_STATUS_ARRAY status{};
  if (isc_attach_database(status, 0, native->target.c_str(), &native->db,
                          static_cast<short>(dpb.size()), dpb.data()) != 0) {
    char state[6] = "";
    fb_sqlstate(state, status);
    ReportDBError(state, isc_sqlcode(status),
                  "Cannot attach Firebird database " + native->target + ": " + StatusText(status));
    return nullptr;
  }
  ConnectionHandle *connection =
      corbel::db::NewConnectionHandle(native.get(), params->connectionName);
  if (connection == nullptr) {
    isc_detach_database(status, &native->db);
    return nullptr;
  }
  native.release();
  return connection;
}

bool FirebirdDisconnect(ConnectionHandle *connection) {
  if (connection == nullptr || connection->handle == nullptr) return false;
  FbConnection *native = Native(connection);
  ISC_STATUS_ARRAY status{};
  if (native->tr != 0) isc_rollback_transaction(status, &native->tr);
  isc_detach_database(status, &native->db);
  delete native;
  connection->handle = nullptr;
  return true;
}

int FirebirdExecuteUpdateCount(ConnectionHandle *connection, const char *statement,
                               int64_t *rowCount) {
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  Run run{connection, statement};
  const int ok = RunStatement(run);
  if (ok == 1 && rowCount != nullptr) *rowCount = run.rows;
  return ok;
}

int FirebirdExecuteUpdate(ConnectionHandle *connection, const char *statement) {
  return FirebirdExecuteUpdateCount(connection, statement, nullptr);
}

int FirebirdExecuteUpdateBlob(ConnectionHandle *connection, const char *statement,
                              BlobChunkSource source, void *context) {
  LogTrace("Inside FirebirdExecuteUpdateBlob\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr ||
      source == nullptr)
    return 0;
  const std::string value = corbel::db::GatherBlob(source, context);
  ovr::ObjectLockGuard lock(connection);
  Run run{connection, statement};
  run.blob = &value;
  return RunStatement(run);
}

ResultSet *FirebirdExecuteQuery(ConnectionHandle *connection, const char *statement) {
  LogTrace("Inside FirebirdExecuteQuery\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr)
    return nullptr;
  ovr::ObjectLockGuard lock(connection);
  Run run{connection, statement};
  run.query = true;
  return RunStatement(run) == 1 ? run.set : nullptr;
}

ResultSet *FirebirdExecuteQueryBlob(ConnectionHandle *connection, const char *statement,
                                    BlobChunkSink sink, void *context) {
  LogTrace("Inside FirebirdExecuteQueryBlob\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr ||
      sink == nullptr)
    return nullptr;
  ovr::ObjectLockGuard lock(connection);
  Run run{connection, statement};
  run.query = true;
  run.sink = sink;
  run.context = context;
  return RunStatement(run) == 1 ? run.set : nullptr;
}

int FirebirdBeginTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ FirebirdBeginTransaction() @@@@@\n");
  if (connection == nullptr || connection->handle == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  FbConnection *native = Native(connection);
  if (native->tr != 0) return 0;
  ISC_STATUS_ARRAY status{};
  if (StartTransaction(status, &native->tr, native) == 0) return 1;
  Fail(connection, native->target, status, "Starting a transaction failed");
  native->tr = 0;
  return 0;
}

int FirebirdCommitTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ FirebirdCommitTransaction() @@@@@\n");
  return EndTransaction(connection, true);
}

int FirebirdRollbackTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ FirebirdRollbackTransaction() @@@@@\n");
  return EndTransaction(connection, false);
}

int FirebirdTransactionState(ConnectionHandle *connection) {
  if (connection == nullptr || connection->handle == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return Native(connection)->tr != 0 && connection->broken == 0 ? 1 : 0;
}

const DBProvider gv_firebirdProvider = {
    "FIREBIRD",
    FirebirdConnect,
    FirebirdExecuteUpdate,
    FirebirdExecuteQuery,
    FirebirdDisconnect,
    FirebirdBeginTransaction,
    FirebirdCommitTransaction,
    FirebirdRollbackTransaction,
    FirebirdExecuteUpdateBlob,
    FirebirdExecuteQueryBlob,
    FirebirdExecuteUpdateCount,
    FirebirdTransactionState,
};

bool SetFirebirdLockTimeout(int32_t seconds) {
  if (seconds < 1 || seconds > 32767) {
    LogError("Firebird lock timeout %d refused: it is given in seconds from 1 to 32767\n",
             static_cast<int>(seconds));
    return false;
  }
  gv_lockTimeout.store(seconds);
  return true;
}

int32_t GetFirebirdLockTimeout(void) { return gv_lockTimeout.load(); }

bool RegisterFirebirdProvider(void) {
  return RegisterProvider(&gv_firebirdProvider);
}

}  // extern "C"
