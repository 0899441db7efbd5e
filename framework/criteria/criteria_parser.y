/* Grammar of the store's criteria language: lines of comparisons combined with and / or.
 * Each comparison names exactly one column and one value; the value-first form is mirrored
 * so that a leaf always reads column, operator, value. "or" binds looser than "and"; both
 * associate to the right. The parser stack starts with 200 entries and doubles up to 10000.
 * The parser is pure: its state lives in the call and in the parse it is given. */
%define api.prefix {criteria_yy}
%define api.pure full
%define parse.error simple

%code requires {
#include <corbel/criteria.h>

struct CriteriaParse;
#ifndef YY_TYPEDEF_YY_SCANNER_T
#define YY_TYPEDEF_YY_SCANNER_T
typedef void *yyscan_t;
#endif
}

%param {yyscan_t scanner}
%parse-param {CriteriaParse *parse}

%code {
#include <cstdlib>
#include <cstring>

#include "criteria_input.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
#define YYSTACK_USE_ALLOCA 0

int criteria_yylex(CRITERIA_YYSTYPE *value, yyscan_t scanner);

static void criteria_yyerror(yyscan_t, CriteriaParse *parse, const char *message) {
  // The growth limit of the stack comes as the generator's own "memory exhausted".
  parse->Fail(std::strcmp(message, "memory exhausted") == 0 ? "yacc stack overflow" : message);
}

// A node that cannot be allocated ends the parse: its parts are freed here, everything
// still on the stack by the destructors below.
#define NEW_LEAF(result, column, op, value)                 \
  do {                                                      \
    (result) = CreateCriteriaLeaf((column), (op), (value)); \
    if ((result) == nullptr) {                              \
      std::free(column);                                    \
      std::free(value);                                     \
      parse->Fail("memory exhausted");                      \
      YYABORT;                                              \
    }                                                       \
  } while (0)

#define NEW_NODE(result, left, right, op)               \
  do {                                                  \
    (result) = CreateCriteriaNode((left), (right), (op)); \
    if ((result) == nullptr) {                          \
      FreeCriteriaTree(left);                           \
      FreeCriteriaTree(right);                          \
      parse->Fail("memory exhausted");                  \
      YYABORT;                                          \
    }                                                   \
  } while (0)
}

%union {
  char *text;
  CriteriaNode *node;
  int op;
}

%token <text> VALUE 257 IDENTIFIER 258
%token LT 259 GT 260 GE 261 LE 262 EQ 263 NE 264 AND 265 OR 266
%token INVALID 267

%type <node> expr
%type <op> compare

%destructor { std::free($$); } <text>
%destructor { FreeCriteriaTree($$); } <node>

%right OR
%right AND

%start list

%%

list:
    %empty
  | list expr '\n'            { parse->KeepLine($2); }
  ;

expr:
    IDENTIFIER compare VALUE  { NEW_LEAF($$, $1, static_cast<uint8_t>($2), $3); }
  | VALUE compare IDENTIFIER  { NEW_LEAF($$, $3, static_cast<uint8_t>(MirrorCriteriaOp($2)), $1); }
  | expr AND expr             { NEW_NODE($$, $1, $3, CRITERIA_AND); }
  | expr OR expr              { NEW_NODE($$, $1, $3, CRITERIA_OR); }
  | '(' expr ')'              { $$ = $2; }
  ;

compare:
    LT { $$ = CRITERIA_LT; }
  | GT { $$ = CRITERIA_GT; }
  | LE { $$ = CRITERIA_LE; }
  | GE { $$ = CRITERIA_GE; }
  | EQ { $$ = CRITERIA_EQ; }
  | NE { $$ = CRITERIA_NE; }
  ;

%%
