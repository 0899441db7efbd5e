// What the handler prints on standard output: the rule PDFsamBasic's progress texts, and
// for a person at the console the usage, the rule list and a dry run's actions.
#pragma once

#include <string_view>

namespace ovr {

// `text` as it stands, without a line end, flushed at once.
void WriteStandardOutput(std::string_view text);

// `line` on a line of its own: a line end first when earlier text left the line open.
void PrintLine(std::string_view line);

}  // namespace ovr
