// Warnings about a script that the reader accepts but most likely not as its
// author meant: a number word with letters after its digits ("3O" is read as
// 3), a dnload storage word the reader does not know ("emcc"), and a number
// word after a ";" word (";" starts a comment only at the start of a line).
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
// "line 4: ..." for each doubtful word.
std::vector<std::string> LintScript(const std::vector<std::string>& lines);

}  // namespace cli
