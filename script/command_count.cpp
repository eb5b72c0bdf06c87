// Pass 1 of the reader: how many records a line will yield, so that the array
// is made once. A fastboot line counts every sub-command word wherever it
// stands, also one that its reader takes as an argument; the surplus stays as
// all-zero records at the end of the array.
#include "common/trace.h"
#include "platform/sys.h"
#include "script/directives.h"
#include "script/script_words.h"

namespace {

int FastbootWordCount(std::u16string_view word) {
  if (WordIs(word, u"flash")) return 5;
  if (WordIs(word, u"-w")) return 2;
  if (WordIs(word, u"getvar") || WordIs(word, u"erase") || WordIs(word, u"reboot") || WordIs(word, u"devices")) {
    return 1;
  }
  return 0;
}

int CommandWordCount(std::u16string_view word) {
  if (WordIs(word, u"getstate") || WordIs(word, u"devinfo") || WordIs(word, u"reboot")) return 1;
  if (WordIs(word, u"dnload") || WordIs(word, u"store")) return 2;
  return 0;
}

}  // namespace

int GetCommandCount(const char* pLine) {
  DebugTrace(u"GetCommandCount ININ\n");
  const std::u16string line = sys::AnsiToWide(pLine != nullptr ? pLine : "");
  WordReader words(line);
  std::u16string_view word;
  int count = 0;
  if (words.Next(&word)) {
    if (word[0] == u';') return 0;
    if (WordIs(word, u"OXA_STORE") || WordIs(word, u"OXA_WAIT")) {
      count = 1;
    } else if (WordIs(word, u"OXA_FASTBOOT")) {
      while (words.Next(&word)) count += FastbootWordCount(word);
    } else if (WordIs(word, u"OXA_COMMAND")) {
      if (words.Next(&word)) count = CommandWordCount(word);
    }
  }
  DebugTrace(u"Number of Command : %d\n", count);
  DebugTrace(u"GetCommandCount END\n");
  return count;
}
