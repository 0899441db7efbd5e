// Column type codes, their names in the dictionary files, and the conversions of typed
// values to and from text. The value forms and widths are listed in corbel/dictionary.h.
#include <corbel/dictionary.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <corbel/log.h>
#include <corbel/primitives.h>
#include <corbel/strings.h>

#include "framework/dictionary/result_blocks.h"
#include "framework/dictionary/value_text.h"
#include "framework/foundation/text.h"

namespace {

// Pairs a name accepted in a data-type element with the code it stands for; several names may
// share one code.
struct TypeName {
  const char *name;
  uint8_t code;
};

// Every accepted type name. Some codes are known only by their plain SQL name.
constexpr TypeName kTypeNames[] = {
    {"ZEL_SQL_TINYINT", ZEL_SQL_TINYINT},
    {"ZEL_SQL_UNSIGNED_TINYINT", ZEL_SQL_UNSIGNED_TINYINT},
    {"ZEL_SQL_SMALLINT", ZEL_SQL_SMALLINT},
    {"ZEL_SQL_UNSIGNED_SMALLINT", ZEL_SQL_UNSIGNED_SMALLINT},
    {"ZEL_SQL_INT", ZEL_SQL_INT},
    {"INTEGER", ZEL_SQL_INT},
    {"LONG", ZEL_SQL_INT},
    {"ZEL_SQL_UNSIGNED_INT", ZEL_SQL_UNSIGNED_INT},
    {"BIGINT", ZEL_SQL_BIGINT},
    {"ZEL_SQL_UNSIGNED_LONG_INT", ZEL_SQL_UNSIGNED_LONG_INT},
    {"ZEL_SQL_FLOAT", ZEL_SQL_FLOAT},
    {"FLOAT", ZEL_SQL_FLOAT},
    {"ZEL_SQL_DOUBLE", ZEL_SQL_DOUBLE},
    {"ZEL_SQL_REAL", ZEL_SQL_REAL},
    {"ZEL_SQL_DECIMAL", ZEL_SQL_DECIMAL},
    {"ZEL_SQL_NUMERIC", ZEL_SQL_NUMERIC},
    {"ZEL_SQL_CHAR", ZEL_SQL_CHAR},
    {"CHAR", ZEL_SQL_VARCHAR},
    {"NCHAR", ZEL_SQL_VARCHAR},
    {"ZEL_SQL_DATE", ZEL_SQL_DATE},
    {"DATE", ZEL_SQL_DATE},
    {"ZEL_SQL_TIME", ZEL_SQL_TIME},
    {"TIME", ZEL_SQL_TIME},
    {"ZEL_SQL_DATETIME", ZEL_SQL_DATETIME},
    {"DATETIME", ZEL_SQL_DATETIME},
    {"TIMESTAMP", ZEL_SQL_DATETIME},
    {"BOOLEAN", ZEL_SQL_BOOLEAN},
    {"ZEL_SQL_BLOB", ZEL_SQL_BLOB},
    {"BLOB", ZEL_SQL_BLOB},
    {"ZEL_SQL_CLOB", ZEL_SQL_CLOB},
    {"CLOB", ZEL_SQL_CLOB},
    {"ZEL_SQL_TEXT", ZEL_SQL_TEXT},
    {"TEXT", ZEL_SQL_TEXT},
};

// Relies on the date codes being numbered consecutively from ZEL_SQL_DATE through
// ZEL_SQL_DATETIME, so the one range test covers ZEL_SQL_TIME too.
bool IsDateType(uint8_t type) {
  return type >= ZEL_SQL_DATE && type <= ZEL_SQL_DATETIME;
}

// A value buffer: `width` bytes holding `source`, then the terminating 0 byte.
void *NewValue(const void *source, size_t width) {
  // calloc zero-fills the extra byte, so copied text is always 0-terminated, and a width of 0
  // gives a one-byte empty string. The result is NULL when allocation fails, and the caller
  // releases the buffer with free.
  auto *value = static_cast<unsigned char *>(std::calloc(1, width + 1));
  // With width 0 the source is never read, so it may be NULL then.
  if (value != nullptr && width > 0) std::memcpy(value, source, width);
  return value;
}

// The self-contained date block: the record, then its two parts.
struct DateTimeBlock {
  // The record's date and time pointers are aimed at the two parts below, inside the same block.
  // One allocation therefore holds the whole value and a single free releases it. Copying the
  // block byte for byte would leave pointers into the old block.
  ZelDateTime record;
  ZelDate date;
  ZelTime time;
};
static_assert(sizeof(DateTimeBlock) >= sizeof(ZelDateTime) + sizeof(ZelDate) + sizeof(ZelTime));

// Text of a number value in the form the SQL generators write.
std::string NumberText(const void *value, uint8_t type) {
  // 64 bytes is enough for every case that writes here. The longest is a negative float near its
  // limit of about 3.4e38: "%f" gives a sign, 39 digits, the point and six decimals, 47 characters
  // in all.
  char text[64];
  switch (type) {
    case ZEL_SQL_TINYINT:
      std::snprintf(text, sizeof text, "%d", *static_cast<const int8_t *>(value));
      break;
    case ZEL_SQL_UNSIGNED_TINYINT:
      std::snprintf(text, sizeof text, "%u", *static_cast<const uint8_t *>(value));
      break;
    case ZEL_SQL_SMALLINT:
      std::snprintf(text, sizeof text, "%d", corbel::foundation::LoadValue<int16_t>(value));
      break;
    case ZEL_SQL_UNSIGNED_SMALLINT:
      std::snprintf(text, sizeof text, "%u", corbel::foundation::LoadValue<uint16_t>(value));
      break;
    case ZEL_SQL_INT:
      std::snprintf(text, sizeof text, "%" PRId32, corbel::foundation::LoadValue<int32_t>(value));
      break;
    case ZEL_SQL_UNSIGNED_INT:
      std::snprintf(text, sizeof text, "%" PRIu32, corbel::foundation::LoadValue<uint32_t>(value));
      break;
    case ZEL_SQL_BIGINT:
      std::snprintf(text, sizeof text, "%" PRId64, corbel::foundation::LoadValue<int64_t>(value));
      break;
    case ZEL_SQL_UNSIGNED_LONG_INT:
      std::snprintf(text, sizeof text, "%" PRIu64, corbel::foundation::LoadValue<uint64_t>(value));
      break;
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL:
      // Float values are widened to double for printf, so the float and real types print with six
      // decimals; 1.5 becomes "1.500000".
      std::snprintf(text, sizeof text, "%f",
                    static_cast<double>(corbel::foundation::LoadValue<float>(value)));
      break;
    case ZEL_SQL_DOUBLE: {
      const double v = corbel::foundation::LoadValue<double>(value);
      // A double's "%f" text can be long (1e308 has 309 digits before the point).
      int needed = std::snprintf(nullptr, 0, "%f", v);
      // The string holds exactly `needed` characters.
      std::string out(static_cast<size_t>(needed), '\0');
      // snprintf is given one byte more than the size, so its terminating 0 lands on the string's
      // own terminator and none of the `needed` characters is cut off.
      std::snprintf(out.data(), out.size() + 1, "%f", v);
      return out;
    }
    case ZEL_SQL_BOOLEAN:
      // Only a stored 1 reads as true; 0 and any other byte give 'f', quoted as a SQL literal.
      return *static_cast<const uint8_t *>(value) == 1 ? "'t'" : "'f'";
    default:
      // Types without a number form give empty text; PlainValueText calls this only for number and
      // boolean codes.
      return {};
  }
  return text;
}

// The text of a value of the types that have one without the date conversion; false for the
// types that do not.
bool PlainValueText(const void *value, uint8_t type, std::string &out) {
  // The number codes are taken as one range from ZEL_SQL_TINYINT to ZEL_SQL_REAL, so the order of
  // the codes in the header matters here.
  if ((type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_REAL) || type == ZEL_SQL_BOOLEAN) {
    out = NumberText(value, type);
    return true;
  }
  // Decimal, numeric, the character types and every code from ZEL_SQL_BLOB up are stored as
  // 0-terminated text, which NewValue guarantees, and are returned as they stand.
  if ((type >= ZEL_SQL_DECIMAL && type <= ZEL_SQL_VARCHAR) || type >= ZEL_SQL_BLOB) {
    // Codes past the last defined one fall inside the open range above and are turned away here.
    if (type > ZEL_SQL_MAX_TYPE_CODE) return false;
    out = static_cast<const char *>(value);
    return true;
  }
  // Date codes, and any codes that lie between the two ranges, reach this point.
  return false;
}

}  // namespace

namespace corbel::dictionary {

// `block` must have ZEL_DATETIME_VALUE_WIDTH + 1 bytes. Each part given is copied in and linked
// from the record, so the block no longer depends on `date` or `time`.
void PlaceDateTimeValue(void *block, const ZelDate *date, const ZelTime *time) {
  static_assert(sizeof(DateTimeBlock) <= ZEL_DATETIME_VALUE_WIDTH + 1);
  // Clearing first means a part that is not given carries no bytes from an earlier use, and its
  // pointer in the record stays zeroed.
  std::memset(block, 0, ZEL_DATETIME_VALUE_WIDTH + 1);
  auto *value = static_cast<DateTimeBlock *>(block);
  if (date != nullptr) {
    value->date = *date;
    value->record.date = &value->date;
  }
  if (time != nullptr) {
    value->time = *time;
    value->record.time = &value->time;
  }
}

}  // namespace corbel::dictionary

extern "C" {

int32_t GetTypeValueWidth(uint8_t type) {
  // Widths of the fixed-size forms; -1 for text, decimal and binary types, whose length comes from
  // the value itself.
  switch (type) {
    case ZEL_SQL_TINYINT:
    case ZEL_SQL_UNSIGNED_TINYINT:
    case ZEL_SQL_BOOLEAN:
      return 1;
    case ZEL_SQL_SMALLINT:
    case ZEL_SQL_UNSIGNED_SMALLINT:
      return 2;
    case ZEL_SQL_INT:
    case ZEL_SQL_UNSIGNED_INT:
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL:
      return 4;
    case ZEL_SQL_BIGINT:
    case ZEL_SQL_UNSIGNED_LONG_INT:
    case ZEL_SQL_DOUBLE:
      return 8;
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME:
      // All three date types share one block width, since each is stored as the full DateTimeBlock
      // whichever parts are present.
      return ZEL_DATETIME_VALUE_WIDTH;
    default:
      return -1;
  }
}

// Matches the name against kTypeNames without regard to case. The caller trims the name, because
// "INTEGER " with a trailing blank would match nothing.
uint8_t GetColumnTypeCode(const char *typeName) {
  if (typeName == nullptr) {
    LogError("Column data type not supported - Error while creating column definition.\n");
    return ZEL_SQL_NOT_SUPPORTED_TYPE;
  }
  for (const TypeName &entry : kTypeNames) {
    if (CompareStringNoCase(typeName, entry.name) == 0) return entry.code;
  }
  // An unknown name is not logged here; only a missing name is.
  return ZEL_SQL_NOT_SUPPORTED_TYPE;
}

// Returns a heap block of ZEL_DATETIME_VALUE_WIDTH + 1 bytes from malloc, holding copies of the
// source's parts. The result is NULL for a record with neither part, or when allocation fails.
void *CreateDateTimeValue(const ZelDateTime *source, int32_t *length) {
  if (source == nullptr || (source->date == nullptr && source->time == nullptr)) return nullptr;
  void *block = std::malloc(ZEL_DATETIME_VALUE_WIDTH + 1);
  if (block == nullptr) return nullptr;
  corbel::dictionary::PlaceDateTimeValue(block, source->date, source->time);
  // On failure `*length` is left as it was.
  if (length != nullptr) *length = ZEL_DATETIME_VALUE_WIDTH;
  return block;
}

// Gives an independent heap copy of a stored value. For date types `length` is ignored and the
// value is rebuilt from its record, so the copy's pointers point into the copy, not into the
// source.
void *CopyTypedValue(const void *value, int32_t length, uint8_t type) {
  if (value == nullptr) return nullptr;
  if (IsDateType(type))
    return CreateDateTimeValue(static_cast<const ZelDateTime *>(value), nullptr);
  // Other types copy exactly `length` bytes and add a 0 byte after them.
  if (length < 0) return nullptr;
  return NewValue(value, static_cast<size_t>(length));
}

void *ConvertStringToValue(const char *text, int32_t *length, uint8_t type) {
  // Reads a typed value from text into a new heap buffer; `*length`, when given, receives the
  // value's width in bytes.
  if (text == nullptr || type > ZEL_SQL_MAX_TYPE_CODE) return nullptr;
  int32_t width = GetTypeValueWidth(type);
  void *value = nullptr;
  switch (type) {
    case ZEL_SQL_NOT_SUPPORTED_TYPE:
    case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC:
    case ZEL_SQL_BLOB:
    case ZEL_SQL_CLOB: {
      // For these types `*length` is also an input: the number of bytes of `text` to copy, which
      // lets binary data hold 0 bytes. Without it the copy stops at the first 0. This branch does
      // not write `*length` back.
      int32_t given = length != nullptr ? *length : static_cast<int32_t>(std::strlen(text));
      if (given < 0) return nullptr;
      return NewValue(text, static_cast<size_t>(given));
    }
    case ZEL_SQL_TINYINT:
    case ZEL_SQL_UNSIGNED_TINYINT:
    case ZEL_SQL_SMALLINT:
    case ZEL_SQL_UNSIGNED_SMALLINT:
    case ZEL_SQL_INT:
    case ZEL_SQL_UNSIGNED_INT:
    case ZEL_SQL_BIGINT:
    case ZEL_SQL_UNSIGNED_LONG_INT:
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL:
    case ZEL_SQL_DOUBLE: {
      // A text that is no number of the type gives no value: never 0, never the low bytes.
      unsigned char number[8];
      // ReadNumberText must report exactly the type's width; the 8-byte buffer fits the widest
      // number type.
      if (corbel::dictionary::ReadNumberText(text, type, number) != width) return nullptr;
      value = NewValue(number, static_cast<size_t>(width));
      break;
    }
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
    case ZEL_SQL_TEXT: {
      size_t textLength = std::strlen(text);
      value = NewValue(text, textLength);
      // The length reported is the text's own, not counting the added 0 byte.
      width = static_cast<int32_t>(textLength);
      break;
    }
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME: {
      // An unreadable date gives a NULL record and so no value; the parsed record is freed once
      // its parts are copied into the block.
      ZelDateTime *parsed = ConvertStringToZelDateTime(text);
      value = CreateDateTimeValue(parsed, nullptr);
      FreeZelDateTime(parsed);
      break;
    }
    case ZEL_SQL_BOOLEAN: {
      uint8_t flag;
      // Only the words TRUE and FALSE, in any case, are read; "1", "0" or "yes" give no value.
      if (CompareStringNoCase(text, "TRUE") == 0) {
        flag = 1;
      } else if (CompareStringNoCase(text, "FALSE") == 0) {
        flag = 0;
      } else {
        return nullptr;
      }
      value = NewValue(&flag, 1);
      break;
    }
    default:
      // Codes in range that no case above handles give no value.
      return nullptr;
  }
  // `*length` is written only when a value was made, so on failure the caller's count stays as it
  // was.
  if (value != nullptr && length != nullptr) *length = width;
  return value;
}

// Returns a heap string from AllocateStringCopy; a NULL value gives the text "NULL", not a NULL
// result.
char *ConvertValueToString(const void *value, uint8_t type) {
  char *result = nullptr;
  if (value == nullptr) {
    AllocateStringCopy(&result, "NULL");
    return result;
  }
  // Date values are read as a ZelDateTime record, so a block from CreateDateTimeValue works here,
  // since its record comes first.
  if (IsDateType(type)) return ZelDateTimeToString(static_cast<const ZelDateTime *>(value));
  std::string text;
  // NULL for the unsupported code and for any type PlainValueText has no text for.
  if (type == ZEL_SQL_NOT_SUPPORTED_TYPE || !PlainValueText(value, type, text)) return nullptr;
  AllocateStringCopy(&result, text.c_str());
  return result;
}

// The literal is allocated from `pool` and lives as long as the pool; without a pool there is no
// result.
char *ConvertValueToSqlLiteral(const void *value, uint8_t type, MemPool *pool) {
  if (pool == nullptr) return nullptr;
  // A NULL value becomes the SQL keyword NULL, unquoted.
  if (value == nullptr) return PoolStrDup(pool, "NULL");
  // Dates and binary values have no literal form; TEXT is character text like VARCHAR.
  if (type == ZEL_SQL_NOT_SUPPORTED_TYPE || IsDateType(type) || type == ZEL_SQL_BLOB ||
      type == ZEL_SQL_CLOB) {
    return nullptr;
  }
  std::string text;
  if (!PlainValueText(value, type, text)) return nullptr;
  // Numbers come out bare and booleans as 't' or 'f' with their quotes; text types give their text
  // as stored.
  return static_cast<char *>(PoolMemDup(pool, text.data(), text.size()));
}

// Linear search of the first `count` pairs; the first pair holding the value wins.
uint8_t GetCodeForValue(const CodeValuePair *pairs, int32_t count, int32_t value) {
  for (int32_t i = 0; pairs != nullptr && i < count; ++i) {
    if (pairs[i].value == value) return pairs[i].code;
  }
  // 0 both when nothing matches and when `pairs` is NULL, so a result of 0 cannot tell a miss from
  // a pair whose code is 0.
  return 0;
}

int32_t GetValueForCode(const CodeValuePair *pairs, int32_t count, uint8_t code) {
  for (int32_t i = 0; pairs != nullptr && i < count; ++i) {
    if (pairs[i].code == code) return pairs[i].value;
  }
  // Likewise 0 on a miss or a NULL array.
  return 0;
}

}  // extern "C"
