// Statement writer shared by the four dialects.
//
// Values never enter a statement as raw text: texts, dates and binary values are quoted
// literals with doubled quotes (and doubled backslashes where the engine treats them as
// escapes), numbers are written from their binary value, and floating-point numbers in the
// shortest form that reads back to the same value.
#include "framework/sql/generator.h"

#include <corbel/dates.h>
#include <corbel/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "framework/dictionary/value_text.h"
#include "framework/foundation/text.h"
#include "framework/sql/sql_literals.h"

namespace corbel::sql {

// Typed values as text come from the dictionary.
using corbel::dictionary::IsDecimalNumber;
using corbel::dictionary::NumberText;
using corbel::dictionary::PlainText;

// One record per engine: its kind selects the dialect's forms, and its prefix is written into
// trace lines, as in "Inside MysqlGenCreateQuery". DialectNamed and BuiltInDialect hand out
// pointers to these.
const Dialect kMysql{Kind::Mysql, "Mysql"};
const Dialect kPgsql{Kind::Pgsql, "Pgsql"};
const Dialect kFirebird{Kind::Firebird, "Firebird"};
const Dialect kSqlite{Kind::Sqlite, "Sqlite"};

namespace {

using Text = std::optional<std::string>;

// Logged for every dialect, SQLite included, unlike TraceRowOperation.
void TraceClause(const Dialect &d, const char *operation) {
  LogTrace("@@@@@@@@@@@ - INSIDE %s%s - @@@@@@@@@@@@@", d.prefix, operation);
}

// Entry line of the row operations; SQLite's write none.
void TraceRowOperation(const Dialect &d, const char *operation) {
  if (d.kind != Kind::Sqlite) LogTrace("@@@ Inside %s%s @@@\n", d.prefix, operation);
}

// Only MySQL has backslashes doubled in quoted literals; Quote passes this choice to QuoteText.
bool BackslashEscapes(const Dialect &d) { return d.kind == Kind::Mysql; }

std::string Quote(const Dialect &d, std::string_view text) {
  return QuoteText(text, BackslashEscapes(d));
}

// Visits elements in list order; a null list visits nothing. The visitor cannot stop the walk
// early, so callers use a flag to skip the remaining elements.
template <typename F>
void ForEach(Vector *list, F &&visit) {
  if (list == nullptr) return;
  for (VectorNode *node = list->head; node != nullptr; node = node->next) visit(node->element);
}

// A null list counts as empty, which the separator logic of the list writers relies on.
size_t CountOf(const Vector *list) { return list == nullptr ? 0 : static_cast<size_t>(list->count); }

std::string Str(const char *text) { return text != nullptr ? text : ""; }

// "alias." or "table." or nothing.
std::string Qualifier(const QueryColumn *column) {
  // An alias takes precedence over the table name.
  if (column->tableAlias != nullptr) return std::string(column->tableAlias) + ".";
  if (column->tableName != nullptr) return std::string(column->tableName) + ".";
  return "";
}

std::string Qualified(const QueryColumn *column) {
  return Qualifier(column) + Str(column->columnName);
}

// Literal of a value that the statement writes where a number may stand bare: numbers bare,
// booleans in the dialect's form, everything else quoted. NULL for a null value.
Text BareLiteral(const Dialect &d, const void *value, int32_t length, uint8_t type,
                 const char *trueWord, const char *falseWord) {
  // A null value always gives the text NULL, never a failure; failures come only from date values
  // that give no text.
  if (value == nullptr) return std::string("NULL");
  if (type == ZEL_SQL_BOOLEAN) {
    // Only the byte 1 is true; any other byte gives the false word.
    return std::string(*static_cast<const uint8_t *>(value) == 1 ? trueWord : falseWord);
  }
  // Only 8-byte floating-point values take the exact writers; SQLite writes every non-NaN value
  // that way, Firebird only finite ones, and all other cases fall through to the plain text.
  if ((type == ZEL_SQL_DOUBLE || type == ZEL_SQL_FLOAT || type == ZEL_SQL_REAL) && length == 8) {
    // Both engines misread some shortest decimal texts; they get a form read exactly.
    const double x = corbel::foundation::LoadValue<double>(value);
    if (d.kind == Kind::Sqlite && !std::isnan(x)) return SqliteDoubleLiteral(x);
    if (d.kind == Kind::Firebird && std::isfinite(x)) return FirebirdDoubleLiteral(x);
  }
  Text text = PlainText(value, length, type);
  if (!text) {
    if (type >= ZEL_SQL_DATE && type <= ZEL_SQL_DATETIME) return std::nullopt;
    // Without a typed text the bytes are taken as text up to `length` or the first NUL, whichever
    // comes first; a length of zero or less gives an empty text.
    text = std::string(static_cast<const char *>(value),
                       length > 0 ? strnlen(static_cast<const char *>(value), length) : 0);
  }
  // Codes from ZEL_SQL_TINYINT to ZEL_SQL_REAL are written bare when the text is a plain decimal,
  // e.g. 42, and quoted otherwise.
  if (type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_REAL) {
    // Not-a-number and the infinities have no bare literal.
    return IsDecimalNumber(*text) ? *text : Quote(d, *text);
  }
  if ((type == ZEL_SQL_DECIMAL || type == ZEL_SQL_NUMERIC) && IsDecimalNumber(*text)) return *text;
  // Texts, dates, binary values and decimals that are not plain numbers all end here as quoted
  // literals.
  return Quote(d, *text);
}

// Boolean words of a dialect in criteria, update and insert texts.
const char *TrueWord(const Dialect &d) { return d.kind == Kind::Pgsql ? "'t'" : "1"; }
const char *FalseWord(const Dialect &d) { return d.kind == Kind::Pgsql ? "'f'" : "0"; }

// A null word makes LeafText and GroupByText fail rather than write an operator.
const char *OperatorWord(uint8_t op) { return GetQueryOperatorWord(op); }

// One bound of a BETWEEN text as a literal of the column's type. A bound may come in single
// quotes (with doubled quotes inside), as callers write dates and texts.
Text BoundLiteral(const Dialect &d, std::string bound, uint8_t type) {
  while (!bound.empty() && bound.front() == ' ') bound.erase(0, 1);
  while (!bound.empty() && bound.back() == ' ') bound.pop_back();
  // Example: " 'it''s' " is trimmed to 'it''s' and unquoted to it's, each doubled quote read as
  // one.
  if (bound.size() >= 2 && bound.front() == '\'' && bound.back() == '\'') {
    std::string inner;
    for (size_t i = 1; i + 1 < bound.size(); ++i) {
      inner += bound[i];
      if (bound[i] == '\'' && bound[i + 1] == '\'') ++i;
    }
    bound = inner;
  }
  // An empty bound, also one given as '', fails the whole BETWEEN.
  if (bound.empty()) return std::nullopt;
  const bool numeric = (type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_REAL) ||
                       type == ZEL_SQL_DECIMAL || type == ZEL_SQL_NUMERIC;
  // Numeric bounds are kept as written only when they are plain decimals, so a bound such as abc
  // is refused.
  if (numeric) return IsDecimalNumber(bound) ? Text(bound) : std::nullopt;
  int32_t length = static_cast<int32_t>(bound.size());
  // Other types are parsed into a typed value and written back through BareLiteral, so the bound
  // is requoted by the dialect's rules; the temporary value is freed afterwards.
  void *value = ConvertStringToValue(bound.c_str(), &length, type);
  if (value == nullptr) return std::nullopt;
  Text literal = BareLiteral(d, value, length, type, TrueWord(d), FalseWord(d));
  free(value);
  return literal;
}

// The caller gives both bounds of a BETWEEN with their AND ("1 AND 5"). Each bound is written
// as a literal of the column's type, so that no bound can change the statement.
Text BetweenBounds(const Dialect &d, const std::string &text, uint8_t type) {
  // Quotes toggle a flag, so an " AND " inside a quoted bound is skipped; a doubled quote toggles
  // twice and leaves the state unchanged.
  bool quoted = false;
  for (size_t i = 0; i + 5 <= text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    // The first unquoted " AND ", matched without regard to case, splits the text. Example: "1 and
    // 5" on an int column gives "1 AND 5"; a text with no such separator fails.
    if (!quoted && strncasecmp(text.c_str() + i, " AND ", 5) == 0) {
      Text lo = BoundLiteral(d, text.substr(0, i), type);
      Text hi = BoundLiteral(d, text.substr(i + 5), type);
      if (!lo || !hi) return std::nullopt;
      return *lo + " AND " + *hi;
    }
  }
  return std::nullopt;
}

// Writes one comparison: optional qualifier, column name, operator word and value literal, with
// blanks around the operator and value.
Text LeafText(const Dialect &d, const QueryCriteria *node) {
  const QueryColumn *column = node->column;
  const char *word = OperatorWord(node->op);
  if (column == nullptr || word == nullptr) return std::nullopt;
  std::string out;
  if (column->tableAlias != nullptr) {
    out += " " + std::string(column->tableAlias) + ".";
  } else if (column->tableName != nullptr) {
    out += " " + std::string(column->tableName) + ".";
  }
  out += Str(column->columnName);
  out += " " + std::string(word) + " ";
  // BETWEEN on any type but boolean expects its value as a C text holding both bounds; a boolean
  // BETWEEN is written like any other operator.
  if (node->op == QUERY_OP_BETWEEN && column->dataType != ZEL_SQL_BOOLEAN) {
    const char *text = static_cast<const char *>(node->value);
    Text bounds = BetweenBounds(d, Str(text), column->dataType);
    if (!bounds) {
      LogError("BETWEEN value \"%s\" is not two bounds joined by AND: criteria not generated.\n",
               Str(text).c_str());
      return std::nullopt;
    }
    out += " " + *bounds + " ";
    return out;
  }
  // A leaf whose column has no name ends after the operator word and writes no value.
  if (column->columnName == nullptr) return out;
  // A null value becomes NULL; the literal fails only for date values that give no text.
  Text literal = BareLiteral(d, node->value, node->valueLength, column->dataType, TrueWord(d),
                             FalseWord(d));
  if (!literal) return std::nullopt;
  out += " " + *literal + " ";
  return out;
}

// Only AND and OR nodes have operands; a null pointer counts as a leaf.
bool IsInnerNode(const QueryCriteria *node) {
  return node != nullptr && (node->op == QUERY_OP_AND || node->op == QUERY_OP_OR);
}

// The tree written in order: left operand, " AND " or " OR ", right operand. SQL binds AND
// before OR, so an OR under an AND is put in parentheses; every other nesting reads right
// without them. The walk keeps its own stack, so a tree of any depth is written (a node
// that two parents share is written under each).
Text TreeText(const Dialect &d, const QueryCriteria *root) {
  struct Step {
    const QueryCriteria *node;
    int stage;  // 0: before the left operand, 1: before the right one, 2: done
    bool parenthesised;
  };
  std::string out;
  std::vector<Step> stack{{root, 0, false}};
  while (!stack.empty()) {
    // `step` is a reference into the stack, valid only until the next push_back.
    Step &step = stack.back();
    const QueryCriteria *node = step.node;
    if (!IsInnerNode(node)) {
      // A null operand writes nothing.
      if (node != nullptr) {
        Text leaf = LeafText(d, node);
        if (!leaf) return std::nullopt;
        out += *leaf;
      }
      stack.pop_back();
      continue;
    }
    const QueryCriteria *next = nullptr;
    if (step.stage == 0) {
      if (step.parenthesised) out += "(";
      next = node->left;
    } else if (step.stage == 1) {
      out += std::string(" ") + OperatorWord(node->op) + " ";
      next = node->right;
    } else {
      if (step.parenthesised) out += ")";
      stack.pop_back();
      continue;
    }
    // The stage advances before the push, because push_back may reallocate the stack and leave
    // `step` dangling.
    ++step.stage;
    // Example: AND(OR(a, b), c) is written "(a OR b) AND c", while OR(AND(a, b), c) needs no
    // parentheses and is written "a AND b OR c".
    const bool parenthesised =
        node->op == QUERY_OP_AND && IsInnerNode(next) && next->op == QUERY_OP_OR;
    stack.push_back({next, 0, parenthesised});  // `step` is not used past this point
  }
  return out;
}

// The table's columns in definition order; empty when the table is unknown or has none.
std::vector<const ColumnDefn *> ColumnsOf(const TableDefn *table) {
  std::vector<const ColumnDefn *> out;
  if (table == nullptr || table->columns == nullptr) return out;
  ForEach(table->columns, [&](void *e) { out.push_back(static_cast<const ColumnDefn *>(e)); });
  return out;
}

// strdup copies the text to the heap; the caller frees it, and nullptr comes back when the copy
// fails.
char *Finish(const std::string &text) {
  char *copy = strdup(text.c_str());
  if (copy == nullptr) LogError("@@@ Query String Copy falied @@@\n");
  return copy;
}

// Literal of a key value in a where condition. MySQL quotes every key value.
Text KeyLiteral(const Dialect &d, const void *value, int32_t length, uint8_t type) {
  // On MySQL the key is first rendered as plain text, booleans as 1 or 0, and then quoted, so a
  // key of 7 becomes a quoted 7 there and a bare 7 elsewhere. A null key on MySQL falls through to
  // BareLiteral and becomes NULL.
  if (d.kind == Kind::Mysql && value != nullptr) {
    Text plain = type == ZEL_SQL_BOOLEAN ? Text(*static_cast<const uint8_t *>(value) == 1 ? "1" : "0")
                                         : PlainText(value, length, type);
    if (!plain) return std::nullopt;
    return Quote(d, *plain);
  }
  return BareLiteral(d, value, length, type, TrueWord(d), FalseWord(d));
}

}  // namespace

// Identifies the dialect by comparing the ops table's row converter with the four built-in ones;
// any other ops table, or a null one, gives nullptr.
const Dialect *BuiltInDialect(const DialectOps *ops) {
  if (ops == nullptr) return nullptr;
  const struct {
    RowObject *(*convert)(ResultSet *, const char *);
    const Dialect *record;
  } known[] = {{MysqlConvResultsetToRowobject, &kMysql},
               {PgsqlConvResultsetToRowobject, &kPgsql},
               {FirebirdConvResultsetToRowobject, &kFirebird},
               {SqliteConvResultsetToRowobject, &kSqlite}};
  for (const auto &k : known)
    if (ops->ConvResultsetToRowobject == k.convert) return k.record;
  return nullptr;
}

// Literal of a value with the dialect's own boolean words, for callers outside this file.
Text ValueLiteral(const Dialect &d, const void *value, int32_t length, uint8_t type) {
  return BareLiteral(d, value, length, type, TrueWord(d), FalseWord(d));
}

// Case-insensitive match of `name` against the primary key columns; `table` must not be null,
// while a null name or a table without constraints gives false.
bool IsKeyColumn(const TableDefn *table, const char *name) {
  if (table->constraints == nullptr || name == nullptr) return false;
  for (int32_t k = 0; k < table->constraints->primaryKeyCount; ++k) {
    const char *key = table->constraints->primaryKeyColumns[k];
    if (key != nullptr && strcasecmp(key, name) == 0) return true;
  }
  return false;
}

// A missing text gives nullptr; otherwise the copy is made in the pool.
char *ToPool(const std::optional<std::string> &text, MemPool *pool) {
  if (!text) return nullptr;
  return PoolStrDup(pool, text->c_str());
}

// A missing text gives nullptr; otherwise a heap copy the caller frees.
char *ToHeap(const std::optional<std::string> &text) {
  if (!text) return nullptr;
  return Finish(*text);
}

Text ColumnsText(const Dialect &d, Vector *columns) {
  TraceClause(d, "GenerateColumnsStr");
  std::string out;
  size_t index = 0;
  const size_t count = CountOf(columns);
  // Example: column a with alias x and column c of table b give "a as x ,b.c \n"; the last entry
  // ends with " \n" and the others with a comma.
  ForEach(columns, [&](void *e) {
    const auto *column = static_cast<const QueryColumn *>(e);
    if (column->function == QUERY_FN_NONE) {
      out += Qualified(column);
      if (column->columnAlias != nullptr) out += " as " + std::string(column->columnAlias) + " ";
    } else {
      // Function columns wrap the qualified column, or * when no column name is set.
      const char *word = GetQueryFunctionWord(column->function);
      if (column->columnName != nullptr) {
        out += " " + Str(word) + "(" + Qualified(column) + ")";
      } else {
        out += " " + Str(word) + "(*)";
      }
    }
    out += ++index < count ? "," : " \n";
  });
  return out;
}

Text JoinsText(const Dialect &d, Vector *joins) {
  TraceClause(d, "GenerateJoinsStr");
  // Firebird writes aliases without "as".
  const bool withAs = d.kind != Kind::Firebird;
  auto alias = [&](const char *name) { return withAs ? "as " + Str(name) + " " : Str(name) + " "; };
  std::string out;
  bool first = true;
  bool valid = true;
  ForEach(joins, [&](void *e) {
    if (!valid) return;
    const auto *join = static_cast<const QueryJoin *>(e);
    // The base table is written only for the first join; later joins chain their reference tables
    // onto it.
    if (first) {
      if (join->baseTableName != nullptr) out += " " + Str(join->baseTableName) + " ";
      if (join->baseTableAlias != nullptr) out += alias(join->baseTableAlias);
      first = false;
    }
    // An unknown join type fails the whole text, and the flag skips the joins that remain.
    if (join->joinType == INNER_JOIN) {
      out += " inner join ";
    } else if (join->joinType == LEFT_JOIN) {
      out += " left join ";
    } else {
      LogError("Invalid Join Type\n");
      valid = false;
      return;
    }
    if (join->refTableName != nullptr) out += " " + Str(join->refTableName) + " ";
    if (join->refTableAlias != nullptr) out += alias(join->refTableAlias);
    // A join without column lists gets no "on" condition.
    if (join->baseColumns == nullptr || join->refColumns == nullptr) return;
    out += " on ";
    const size_t pairs = CountOf(join->baseColumns);
    // Fewer reference columns than base columns fails the text; extra reference columns are
    // ignored.
    if (CountOf(join->refColumns) < pairs) {
      LogError("Invalid Join Type\n");
      valid = false;
      return;
    }
    // An unqualified column falls back to its side's alias or, failing that, its table name; e.g.
    // base alias e with column id and reference table dept with column eid give "e.id = dept.eid".
    const char *baseFallback = join->baseTableAlias ? join->baseTableAlias : join->baseTableName;
    const char *refFallback = join->refTableAlias ? join->refTableAlias : join->refTableName;
    VectorNode *refNode = join->refColumns->head;
    size_t index = 0;
    ForEach(join->baseColumns, [&](void *be) {
      const auto *base = static_cast<const QueryColumn *>(be);
      const auto *ref = static_cast<const QueryColumn *>(refNode->element);
      refNode = refNode->next;
      auto side = [](const QueryColumn *c, const char *fallback) {
        std::string q = Qualifier(c);
        if (q.empty() && fallback != nullptr) q = std::string(fallback) + ".";
        return q + Str(c->columnName);
      };
      out += side(base, baseFallback) + " = " + side(ref, refFallback);
      // Pairs are joined with " and ", and the last is followed by a blank.
      out += ++index < pairs ? " and " : " ";
    });
  });
  if (!valid) return std::nullopt;
  return out;
}

Text TableListText(const Dialect &d, Vector *tables) {
  TraceClause(d, "GenerateTableListStr");
  std::string out;
  size_t index = 0;
  const size_t count = CountOf(tables);
  ForEach(tables, [&](void *e) {
    const auto *table = static_cast<const QueryTable *>(e);
    if (table->tableName != nullptr) out += table->tableName;
    if (table->tableAlias != nullptr) {
      // Firebird again omits "as" before the alias.
      out += (d.kind == Kind::Firebird ? " " : " as ") + std::string(table->tableAlias) + " ";
    }
    // Tables are separated by ", ", the last followed by a newline.
    out += ++index < count ? ", " : "\n";
  });
  return out;
}

Text CriteriaTreeText(const Dialect &d, QueryCriteria *criteria) {
  TraceClause(d, "GenCriteriaString");
  // Unlike CriteriaText, no "where" is written in front.
  return TreeText(d, criteria);
}

Text CriteriaText(const Dialect &d, QueryCriteria *criteria) {
  TraceClause(d, "GenerateCriteriaStr");
  Text tree = TreeText(d, criteria);
  if (!tree) return std::nullopt;
  return "where " + *tree;
}

Text GroupByText(const Dialect &d, GroupByClause *groupBy) {
  TraceClause(d, "GenerateGroupByStr");
  // A missing clause gives nullopt, so callers check for it first, as SelectText does.
  if (groupBy == nullptr) return std::nullopt;
  std::string out = "group by ";
  size_t index = 0;
  const size_t count = CountOf(groupBy->columns);
  ForEach(groupBy->columns, [&](void *e) {
    const auto *column = static_cast<const QueryColumn *>(e);
    // A column alias takes precedence, then table.column with the table name (not its alias), then
    // the bare name.
    if (column->columnAlias != nullptr) {
      out += column->columnAlias;
    } else if (column->tableName != nullptr) {
      out += std::string(column->tableName) + "." + Str(column->columnName);
    } else {
      out += Str(column->columnName);
    }
    out += ++index < count ? "," : "\n";
  });
  // HAVING takes a single comparison, written as function(column) operator literal; a missing
  // column or operator, or a failed literal, fails the whole clause.
  if (groupBy->having != nullptr) {
    const QueryCriteria *having = groupBy->having;
    const QueryColumn *column = having->column;
    const char *op = OperatorWord(having->op);
    if (column == nullptr || op == nullptr) return std::nullopt;
    Text literal = BareLiteral(d, having->value, having->valueLength, column->dataType,
                               TrueWord(d), FalseWord(d));
    if (!literal) return std::nullopt;
    out += "having ";
    out += " " + Str(GetQueryFunctionWord(column->function)) + "(";
    out += Qualified(column) + ") ";
    out += " " + std::string(op) + " ";
    out += " " + *literal + " ";
  }
  return out;
}

Text SortText(const Dialect &d, SortClause *sort) {
  TraceClause(d, "GenerateSortColumnStr");
  if (sort == nullptr) return std::nullopt;
  std::string out = "order by ";
  size_t index = 0;
  const size_t count = CountOf(sort->columns);
  // The direction is one for the whole list, but SQL gives a direction word to the column
  // before it alone: every column of a descending list carries its own "desc".
  const char *separator = sort->ascending == 0 ? " desc," : ",";
  ForEach(sort->columns, [&](void *e) {
    out += Qualified(static_cast<const QueryColumn *>(e));
    out += ++index < count ? separator : " ";
  });
  // Example: a descending sort on a and b gives "order by a desc,b  desc ", an ascending one
  // "order by a,b  asc ".
  out += sort->ascending == 0 ? " desc " : " asc ";
  return out;
}

Text SelectText(const Dialect &d, SelectQuery *query) {
  TraceClause(d, "GenSelectQuery");
  // Builds the statement in order: column list, from, joins, table list, where, group by, order by
  // and limit; any part that fails gives nullopt for the whole statement.
  if (query == nullptr) return std::nullopt;
  const bool hasColumns = query->columns.count > 0;
  const bool hasJoins = query->joins.count > 0;
  const bool hasTables = query->tables.count > 0;
  // At least one join or table is required; with no columns the list is *.
  if (!hasJoins && !hasTables) {
    LogError("\nNo Tables To Be Selected\n");
    return std::nullopt;
  }
  std::string out;
  Text columns;
  if (hasColumns) {
    columns = ColumnsText(d, &query->columns);
    if (!columns) return std::nullopt;
  }
  if (d.kind == Kind::Firebird) {
    out += "select ";
    // Firebird writes limit and offset right after select as first and skip, and writes skip even
    // without a limit.
    if (query->limit != 0) out += "first " + std::to_string(query->limit) + " ";
    if (query->offset != 0) out += "skip " + std::to_string(query->offset) + " ";
    out += hasColumns ? *columns + "from " : " * from ";
  } else {
    out += hasColumns ? "select " + *columns + "from " : "select * from ";
  }
  if (hasJoins) {
    Text joins = JoinsText(d, &query->joins);
    if (!joins) return std::nullopt;
    out += *joins;
  }
  if (hasTables) {
    Text tables = TableListText(d, &query->tables);
    if (!tables) return std::nullopt;
    // A comma separates the join text from the table list when both are present.
    if (hasJoins) out += ",";
    out += *tables;
  }
  if (query->criteria != nullptr) {
    Text criteria = CriteriaText(d, query->criteria);
    if (!criteria) return std::nullopt;
    out += *criteria;
  }
  if (query->groupBy != nullptr) {
    Text groupBy = GroupByText(d, query->groupBy);
    if (!groupBy) return std::nullopt;
    out += *groupBy;
  }
  if (query->sort != nullptr) {
    Text sort = SortText(d, query->sort);
    if (!sort) return std::nullopt;
    out += *sort;
  }
  if (query->limit != 0) {
    // MySQL writes "limit offset , count"; PostgreSQL and SQLite write "limit count offset
    // offset". Outside Firebird an offset is written only together with a limit.
    if (d.kind == Kind::Mysql) {
      out += "limit";
      if (query->offset != 0) out += " " + std::to_string(query->offset) + " ,";
      out += " " + std::to_string(query->limit);
    } else if (d.kind != Kind::Firebird) {
      out += "limit " + std::to_string(query->limit);
      if (query->offset != 0) out += " offset " + std::to_string(query->offset);
    }
  }
  LogTrace("\nSelect Query constructed is\n%s\n", out.c_str());
  return out;
}

// Builds an update of one row, identified by its primary key values. `written`, when given, marks
// by definition index which non-key columns are set; columns past its end count as unmarked, and a
// null mask sets them all. Returns a heap copy the caller frees, or nullptr.
char *UpdateStatement(const Dialect &d, const char *tableName, RowObject *row,
                      const std::vector<bool> *written) {
  TraceRowOperation(d, "GenUpdateQuery");
  if (tableName == nullptr || row == nullptr) return nullptr;
  const TableDefn *table = GetTableDefn(tableName);
  const auto columns = ColumnsOf(table);
  if (columns.empty()) return nullptr;
  std::string set;
  std::string keys;
  std::string firstKey;  // "key=value" of the first key column
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDefn *column = columns[i];
    const bool isKey = IsKeyColumn(table, column->name);
    if (isKey) LogTrace("@@@ Update Query has Primary Key in Set clause @@@\n");
    // Key columns are never skipped, because they form the where clause.
    if (!isKey && written != nullptr && (i >= written->size() || !(*written)[i])) continue;
    // row->values is indexed by column definition order, so the row must hold at least as many
    // values as the table has columns.
    const void *value = row->values[i];
    const int32_t length = row->lengths != nullptr ? row->lengths[i] : 0;
    if (value == nullptr) {
      // A null non-key value is set to NULL; a null key value is left out of the where clause.
      if (!isKey) set += (set.empty() ? "" : ",") + std::string(column->name) + "=NULL";
      continue;
    }
    if (isKey) {
      // KeyLiteral quotes every key value on MySQL and writes the others like any literal.
      Text literal = KeyLiteral(d, value, length, column->type);
      if (!literal) {
        LogError("Unsupported Datatype Used in Query generation.\n");
        return nullptr;
      }
      keys += (keys.empty() ? "" : " and ") + std::string(column->name) + "=" + *literal;
      // The first key pair is kept as the set clause for a row whose other columns are all
      // skipped.
      if (firstKey.empty()) firstKey = std::string(column->name) + "=" + *literal;
      continue;
    }
    Text literal = BareLiteral(d, value, length, column->type, TrueWord(d), FalseWord(d));
    if (!literal || column->type == ZEL_SQL_NOT_SUPPORTED_TYPE) {
      LogError("Unsupported Datatype Used in Query generation.\n");
      return nullptr;
    }
    set += (set.empty() ? "" : ",") + std::string(column->name) + "=" + *literal;
  }
  if (keys.empty()) {
    // Without a key condition the statement would change every row of the table.
    LogError("No primary key value for %s: update not generated.\n", tableName);
    return nullptr;
  }
  if (set.empty()) set = firstKey;  // nothing else to set: the row is only looked for
  std::string text = "update " + std::string(tableName) + " set " + set + " where " + keys;
  LogTrace(d.kind == Kind::Mysql ? "Update query is @@@ %s\n" : "Update query is @@@%s\n",
           text.c_str());
  return Finish(text);
}

// Values are written in column definition order with no column list; a null value, an unsupported
// type or a failed literal each becomes NULL. Returns a heap copy the caller frees.
char *InsertStatement(const Dialect &d, const char *tableName, RowObject *row) {
  TraceRowOperation(d, "GenInsertQuery");
  if (tableName == nullptr || row == nullptr) return nullptr;
  const auto columns = ColumnsOf(GetTableDefn(tableName));
  if (columns.empty()) return nullptr;
  std::string text = "insert into  " + std::string(tableName) + " values(";
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDefn *column = columns[i];
    if (i > 0) text += ",";
    const void *value = row->values[i];
    const int32_t length = row->lengths != nullptr ? row->lengths[i] : 0;
    Text literal;
    if (value != nullptr && column->type != ZEL_SQL_NOT_SUPPORTED_TYPE) {
      literal = BareLiteral(d, value, length, column->type, TrueWord(d), FalseWord(d));
    }
    text += literal ? *literal : "NULL";
  }
  // Only MySQL leaves out the closing semicolon.
  text += d.kind == Kind::Mysql ? ")" : ");";
  LogTrace("Insert query is @@@%s\n", text.c_str());
  return Finish(text);
}

// Builds a delete of one row whose where clause joins every key column's value with "and"; a null
// key value is written as NULL. Returns a heap copy the caller frees, or nullptr.
char *DeleteStatement(const Dialect &d, const char *tableName, RowObject *row) {
  TraceRowOperation(d, d.kind == Kind::Mysql ? "GenDelteQuery" : "GenDeleteQuery");
  if (tableName == nullptr || row == nullptr) return nullptr;
  const TableDefn *table = GetTableDefn(tableName);
  const auto columns = ColumnsOf(table);
  if (columns.empty()) return nullptr;
  std::string keys;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDefn *column = columns[i];
    if (!IsKeyColumn(table, column->name)) continue;
    const int32_t length = row->lengths != nullptr ? row->lengths[i] : 0;
    Text literal = BareLiteral(d, row->values[i], length, column->type, TrueWord(d),
                               FalseWord(d));
    // A key that gives no literal or has an unsupported type fails the statement without a log
    // line.
    if (!literal || column->type == ZEL_SQL_NOT_SUPPORTED_TYPE) return nullptr;
    keys += (keys.empty() ? "" : " and ") + std::string(column->name) + "=" + *literal;
  }
  if (keys.empty()) {
    // Without a key condition the statement would remove every row of the table.
    LogError("No primary key value for %s: delete not generated.\n", tableName);
    return nullptr;
  }
  std::string text = "delete from " + std::string(tableName) + "  where " + keys;
  LogTrace("Delete query is @@@%s\n", text.c_str());
  return Finish(text);
}

}  // namespace corbel::sql
