// Standard output. Texts without line ends (the rule PDFsamBasic prints some) leave the line
// open; a whole line printed after them starts on a fresh one.
#include "handler/console.h"

#include <cstdio>

namespace ovr {
namespace {

bool lineOpen = false;

}  // namespace

void WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!text.empty()) lineOpen = text.back() != '\n';
}

void PrintLine(std::string_view line) {
  if (lineOpen) std::fputc('\n', stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  lineOpen = false;
}

}  // namespace ovr
