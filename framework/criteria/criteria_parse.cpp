// The criteria parser's driver: a parse's own copy of its text, the scanner and parser run
// over it, and what each thread can read afterwards (the reason of its last failed parse, the
// characters of the text it is parsing). Nothing here is shared between threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "criteria_input.h"
#include "framework/criteria/criteria_eval.h"

extern "C" void ClearLastCriteriaNode(void);

namespace {

// The failure of this thread's last parse (a static text), NULL after a success, and the
// offset in its text of the token where it happened (-1 when there is none).
thread_local const char *t_error = nullptr;
thread_local long t_errorAt = -1;
// The parse running on this thread and the text it reads, for NextCriteriaChar and for
// CriteriaParseError called while it runs.
thread_local CriteriaParse *t_parse = nullptr;
thread_local const char *t_text = nullptr;
thread_local std::size_t t_position = 0;

// Parses `text` followed by `suffix` (each of its given length). The scanner reads a copy
// that ends in the two 0 bytes it asks for; the copy is made once, here.
CriteriaNode *Parse(std::string_view text, std::string_view suffix) {
  ClearLastCriteriaNode();
  t_error = nullptr;
  t_errorAt = -1;
  const std::size_t size = text.size() + suffix.size() + 2;
  auto *buffer = static_cast<char *>(std::malloc(size));
  if (buffer == nullptr) {
    t_error = "memory exhausted";
    return nullptr;
  }
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  if (!suffix.empty()) std::memcpy(buffer + text.size(), suffix.data(), suffix.size());
  buffer[size - 2] = buffer[size - 1] = '\0';

  CriteriaParse parse;
  CriteriaParse *outer = t_parse;
  const char *outerText = t_text;
  const std::size_t outerPosition = t_position;
  t_parse = &parse;
  t_text = text.data();
  t_position = 0;
  if (!ScanCriteria(&parse, buffer, size)) parse.Fail("memory exhausted");
  t_parse = outer;
  t_text = outerText;
  t_position = outerPosition;
  std::free(buffer);

  // On failure the parser has freed what its stack held; the complete lines before it are
  // freed here, so a failed parse leaves nothing behind.
  CriteriaNode *result = parse.lineTree;
  if (parse.error != nullptr || result == nullptr) {
    t_error = parse.error != nullptr ? parse.error : "syntax error";
    // A text without any line end fails at its end.
    t_errorAt = parse.error != nullptr ? parse.errorAt : static_cast<long>(text.size());
    if (t_errorAt > static_cast<long>(text.size())) t_errorAt = static_cast<long>(text.size());
    FreeCriteriaTree(result);
    ClearLastCriteriaNode();
    return nullptr;
  }
  return result;
}

}  // namespace

int MirrorCriteriaOp(int op) {
  switch (op) {
    case CRITERIA_LT: return CRITERIA_GT;
    case CRITERIA_GT: return CRITERIA_LT;
    case CRITERIA_LE: return CRITERIA_GE;
    case CRITERIA_GE: return CRITERIA_LE;
    default: return op;
  }
}

namespace corbel::store {

CriteriaNode *ParseCriteriaLine(std::string_view criteria) { return Parse(criteria, "\n"); }

}  // namespace corbel::store

extern "C" {

int NextCriteriaChar(void) {
  if (t_text == nullptr || t_text[t_position] == '\0') return EOF;
  return static_cast<unsigned char>(t_text[t_position++]);
}

void CriteriaParseError(const char *message) {
  if (t_parse != nullptr) {
    t_parse->Fail(message);
    return;
  }
  // Outside a parse the caller's text may not outlive the call: the thread keeps a copy.
  t_errorAt = -1;
  thread_local std::string reported;
  try {
    reported = message != nullptr ? message : "syntax error";
    t_error = reported.c_str();
  } catch (const std::bad_alloc &) {
    t_error = "memory exhausted";
  }
}

const char *GetCriteriaParseError(void) { return t_error; }

int32_t GetCriteriaParseErrorOffset(void) {
  return static_cast<int32_t>(t_errorAt);
}

CriteriaNode *RunCriteriaParser(const char *text) {
  if (text == nullptr) {
    ClearLastCriteriaNode();
    t_error = "syntax error";
    t_errorAt = -1;
    return nullptr;
  }
  return Parse(text, {});
}

}  // extern "C"
