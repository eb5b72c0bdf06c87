// Warnings about a script that the reader accepts but most likely not as its
// author meant: a number word with letters after its digits ("3O" is read as
// 3), negative, over 32 bits, "0x" alone or no number at all; a dnload storage
// word the reader does not know ("emcc"); a number word after a ";" word (";"
// starts a comment only at the start of a line). The window reads such words
// as the reader always has; the command line refuses one: an address over 32
// bits, which would send the board to address 0.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct ScriptLineInfo {
  int number = 0;    // from 1
  std::string text;  // from its first word on, with its line break
};

// The script's lines as the reader sees them (empty when it cannot be read).
std::vector<std::string> ScriptLines(const std::string& path);
struct LintNote {
  std::string text;     // "line 4: ..."
  bool bError = false;  // the command line refuses the script
};
// One note for each doubtful word.
std::vector<LintNote> LintScript(const std::vector<std::string>& lines);
// Why the reader may have refused the script at `path`, beyond its own
// message: a byte-order mark, no directive at all, a mistyped directive.
std::vector<std::string> ScriptHints(const std::string& path);

}  // namespace cli
