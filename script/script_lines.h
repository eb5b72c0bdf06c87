// Lines of a script, from a file or from memory.
//
// A line runs up to and including its line feed (so CR LF and LF endings both
// stay with it). Lines are read whole, whatever their length: a comment line
// is skipped whole, and a longer line is rejected rather than cut. The blanks
// (space, tab, CR) before the first word are dropped as the line is read; a
// zero byte ends the line's text, as it ends a C string.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class ScriptSource {
 public:
  virtual ~ScriptSource() = default;
  // The next byte (0 to 255), or -1 at the end.
  virtual int GetByte() = 0;
  // Back to the first byte; false when that fails.
  virtual bool Rewind() = 0;
};

// Owns an open file.
class FileScriptSource : public ScriptSource {
 public:
  explicit FileScriptSource(std::FILE* file) : file_(file) {}
  ~FileScriptSource() override;
  FileScriptSource(const FileScriptSource&) = delete;
  FileScriptSource& operator=(const FileScriptSource&) = delete;
  int GetByte() override;
  bool Rewind() override;

 private:
  std::FILE* file_;
};

// Reads a script held by the caller, who keeps it alive.
class MemoryScriptSource : public ScriptSource {
 public:
  explicit MemoryScriptSource(std::string_view text) : text_(text) {}
  int GetByte() override;
  bool Rewind() override;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// What is kept of a line: far more than any line a directive reader takes, so
// a line cut here is too long anyway.
constexpr std::size_t kScriptLineKeep = 4096;

struct ScriptLine {
  std::string text;      // from the first word on, with the line break; empty or "\n" for a blank line
  bool bOverlong = false;  // the line went on beyond kScriptLineKeep bytes
};

// Reads the next line; false at the end of the script.
bool ReadScriptLine(ScriptSource* source, ScriptLine* line);
