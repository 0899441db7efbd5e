// The seam between the generated criteria scanner and parser and the rest of the parser
// module: the state of one parse, which the scanner and the parser carry with them instead
// of keeping anything process-wide.
#pragma once

#include <cstddef>

#include <corbel/criteria.h>

// One parse: the tree of the last complete line and the first failure.
struct CriteriaParse {
  CriteriaNode *lineTree = nullptr;
  const char *error = nullptr;
  std::size_t offset = 0;      // characters of the text the scanner has matched
  std::size_t tokenStart = 0;  // where the token matched last begins
  long errorAt = -1;           // where the token of the first failure begins

  // The first failure names the parse's fault; the parser's own "syntax error" that follows
  // an invalid character adds nothing. It happens at the token scanned last: the parser's
  // lookahead, or the invalid character itself.
  void Fail(const char *message) {
    if (error != nullptr) return;
    error = message != nullptr ? message : "syntax error";
    errorAt = static_cast<long>(tokenStart);
  }
  // Rule "list → list expr line-feed": the tree of a complete line replaces (and frees) the
  // tree of the line before; the last line's tree is the parse result.
  void KeepLine(CriteriaNode *root) {
    FreeCriteriaTree(lineTree);
    lineTree = root;
  }
};

// Scans and parses `buffer`, whose last two of `size` bytes are 0 (the scanner reads it in
// place and may write into it). False when the scanner could not be set up.
bool ScanCriteria(CriteriaParse *parse, char *buffer, std::size_t size);

// The operator that reads the same with its operands swapped («5 < size» is «size > 5»).
int MirrorCriteriaOp(int op);
