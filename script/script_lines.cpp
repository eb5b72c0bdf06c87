/*
 * Cuts a script into lines, byte by byte, from a file or from memory. ReadScriptLine knows a
 * source only through GetByte, where a negative value means the end. Rewind starts the same script
 * again for another pass.
 */
#include "script/script_lines.h"

FileScriptSource::~FileScriptSource() {
  if (file_ != nullptr) std::fclose(file_);
}

int FileScriptSource::GetByte() {
  if (file_ == nullptr) return -1;
  const int c = std::fgetc(file_);
  return c == EOF ? -1 : c;
}

bool FileScriptSource::Rewind() { return file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0; }

int MemoryScriptSource::GetByte() {
  if (pos_ >= text_.size()) return -1;
  // Without the cast a byte from 0x80 up could turn negative and look like the end.
  return static_cast<unsigned char>(text_[pos_++]);
}

bool MemoryScriptSource::Rewind() {
  pos_ = 0;
  return true;
}

bool ReadScriptLine(ScriptSource* source, ScriptLine* line) {
  line->text.clear();
  line->bOverlong = false;
  int c = source->GetByte();
  if (c < 0) return false;
  bool leading = true;
  bool ended = false;  // a zero byte ended the text
  for (; c >= 0; c = source->GetByte()) {
    if (c == 0) ended = true;
    if (!ended) {
      if (leading && (c == ' ' || c == '\t' || c == '\r')) {
        // blanks before the first word
      } else if (line->text.size() < kScriptLineKeep) {
        leading = false;
        line->text.push_back(static_cast<char>(c));
      } else {
        // The excess is dropped but still read, so the next call starts at the next line.
        line->bOverlong = true;
      }
    }
    if (c == '\n') break;
  }
  return true;
}
