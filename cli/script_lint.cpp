/*
 * Finds script words that the reader would accept but not take as written, and gives hints on why
 * a script may not start. ScriptLines reads the file with the reader's own line function;
 * LintScript splits each line at white space and picks out the number words by their position in
 * each directive. CheckNumber holds such a word against what ParseNumber makes of it and adds a
 * note when they differ. ScriptHints works apart from this, on the file's first bytes and each
 * line's first word.
 */
#include "cli/script_lint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "cli/args.h"
#include "common/utf8_path.h"
#include "platform/sys.h"
#include "script/script_lines.h"
#include "script/script_words.h"

namespace cli {
namespace {

// `name` must be given in lower case, as only the script's word is lowered. The cast matters for
// bytes above 127, which std::tolower may not be given as negative values.
bool Is(const std::string& word, const char* name) {
  if (word.size() != std::char_traits<char>::length(name)) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != name[i]) return false;
  return true;
}

// What the reader leaves unread at the end of a number word, or empty.
std::string TrailingText(const std::string& word) {
  // "500ms" gives "ms" and "0x1Fg" gives "g"; "abc" and "500" give nothing.
  std::size_t at = 0;
  if (at < word.size() && (word[at] == '-' || word[at] == '+')) ++at;
  // The prefix is looked for anywhere in the word, so "120x5" counts as hex and is then left alone
  // because it does not begin with it.
  const bool hex = word.find("0x") != std::string::npos || word.find("0X") != std::string::npos;
  if (hex && word.compare(at, 2, "0x") != 0 && word.compare(at, 2, "0X") != 0) return "";  // read elsewhere; not ours
  if (hex) at += 2;
  const std::size_t digitsFrom = at;
  while (at < word.size() && (hex ? std::isxdigit(static_cast<unsigned char>(word[at])) != 0
                                  : std::isdigit(static_cast<unsigned char>(word[at])) != 0))
    ++at;
  // A word without digits is reported by CheckNumber in its own way, so it has no rest here.
  if (at == digitsFrom || at == word.size()) return "";
  return word.substr(at);
}

bool HasDigit(const std::string& word, bool hex) {
  for (const char c : word)
    if (hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0)
      return true;
  return false;
}

// What the reader makes of a number word that it reads without complaint but
// not as written: a negative value wraps, a value over 32 bits or a word
// without digits leaves the step's preset, "0x" alone is 0. An address over
// 32 bits is an error: the board would be sent to the preset address 0.
void CheckNumber(int line, const std::string& word, const char* what, std::vector<LintNote>* out) {
  if (word.find(';') != std::string::npos) return;
  const std::string where = "line " + std::to_string(line) + ": the " + what + " '" + word + "' ";
  const std::u16string wide = sys::AnsiToWide(word);
  // The word is parsed over two different presets to see whether anything was read at all. "0"
  // leaves 0 and 0, "1" leaves 1 and 1, but a word the reader passes over leaves 0 and 1. One
  // parse could not tell a real 0 from an untouched preset.
  std::uint32_t asZero = 0, asOne = 1;
  ParseNumber(wide, &asZero);
  ParseNumber(wide, &asOne);
  const bool hex = word.find("0x") != std::string::npos || word.find("0X") != std::string::npos;
  const std::size_t signAt = !word.empty() && (word[0] == '-' || word[0] == '+') ? 1 : 0;
  if (asZero == 0 && asOne == 1) {  // nothing read: the preset stays
    // Tells "abc", which has no digits, from "99999999999", which has them but is too large. Sign
    // and prefix are skipped first, as the 0 of "0x" is no digit of the value.
    if (!HasDigit(word.substr(signAt + (hex ? 2 : 0)), hex) && !(hex && word.compare(signAt, 1, "0") == 0)) {
      out->push_back({where + "is not a number; the step keeps its preset value", false});
    } else if (std::string(what) == "address") {
      out->push_back({where + "does not fit in 32 bits; the board would be sent to address 0", true});
    } else {
      out->push_back({where + "does not fit in 32 bits; the step keeps its preset value", false});
    }
    return;
  }
  if (hex && word.compare(signAt, 2, "0x") != 0 && word.compare(signAt, 2, "0X") != 0) return;  // read elsewhere
  // Only the first character after the prefix counts, so "0xZZ" is treated like "0x".
  if (hex && !HasDigit(word.substr(signAt + 2, 1), true)) {
    out->push_back({where + "has no digits after 0x; it is read as 0", false});
    return;
  }
  // "-1" wraps to 4294967295. "-0" is still 0 and gets no note here.
  if (signAt == 1 && word[0] == '-' && asZero != 0) {
    out->push_back({where + "is negative; it is read as " + std::to_string(asZero), false});
    return;
  }
  const std::string rest = TrailingText(word);
  if (rest.empty()) return;
  // For "500ms" the note says that it is read as 500 and that 'ms' is ignored.
  out->push_back({where + "is read as " + word.substr(0, word.size() - rest.size()) + "; '" + rest + "' is ignored",
                  false});
}

// The time-out and delay words after a file word.
void CheckTail(int line, const std::vector<std::string>& words, std::size_t from, std::vector<LintNote>* out) {
  bool afterSemicolon = false;
  const char* names[] = {"time-out", "delay"};
  // Looks at two words at most, and at none when `from` lies past the end, so callers need not
  // check the line's length.
  for (std::size_t i = from; i < words.size() && i < from + 2; ++i) {
    // The word holding ';' is passed over, but the next one is still read by position: in
    // "image.bin ;slow 50", with `from` at ";slow", the 50 is the delay.
    if (words[i].find(';') != std::string::npos) {
      afterSemicolon = true;
      continue;
    }
    if (afterSemicolon)
      out->push_back({"line " + std::to_string(line) + ": the word '" + words[i] + "' after ';' is read as the " +
                          names[i - from] + "; ';' starts a comment only at the start of a line",
                      false});
    CheckNumber(line, words[i], names[i - from], out);
  }
}

// OXA_FASTBOOT: each sub-command's time-out word, sub-command after sub-command.
void CheckFastboot(int line, const std::vector<std::string>& words, std::vector<LintNote>* out) {
  // Word 0 is the directive. In "OXA_FASTBOOT getvar product 500 reboot", getvar at 1 has its
  // time-out at 3 and moves on to 4, where reboot ends the line untimed.
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& sub = words[i];
    std::size_t timeoutAt = 0, next = 0;
    if (Is(sub, "getvar") || Is(sub, "erase")) {
      timeoutAt = i + 2;
      next = i + 3;
    } else if (Is(sub, "-w") || Is(sub, "devices")) {
      timeoutAt = i + 1;
      next = i + 2;
    } else if (Is(sub, "flash")) {
      // flash takes three words after it, with the time-out as the second.
      timeoutAt = i + 2;
      next = i + 4;
    } else if (Is(sub, "reboot")) {
      // Its time-out is optional: a word that begins with a digit.
      const bool timed = i + 1 < words.size() && std::isdigit(static_cast<unsigned char>(words[i + 1][0])) != 0;
      // 0 stands for no time-out, which is free to use because word 0 is the directive.
      timeoutAt = timed ? i + 1 : 0;
      next = timed ? i + 2 : i + 1;
    } else {
      return;  // the reader refuses the line and says why
    }
    // The line may end before the sub-command's time-out word, so the index is checked first.
    if (timeoutAt != 0 && timeoutAt < words.size()) CheckNumber(line, words[timeoutAt], "time-out", out);
    i = next;
  }
}

}  // namespace

// A file that cannot be opened gives no lines, just as an empty one does, so callers cannot tell
// the two apart by the result.
std::vector<std::string> ScriptLines(const std::string& path) {
  std::vector<std::string> lines;
  std::FILE* f = utf8::OpenPath(path, "rb");
  if (f == nullptr) return lines;
  FileScriptSource source(f);
  ScriptLine line;
  while (ReadScriptLine(&source, &line)) lines.push_back(line.text);
  return lines;
}

std::vector<LintNote> LintScript(const std::vector<std::string>& lines) {
  std::vector<LintNote> out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const int line = static_cast<int>(n + 1);
    std::istringstream in(lines[n]);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // A lone directive has no number to check. Words split at white space are never empty, so
    // their first character can be read.
    if (words.size() < 2 || words[0][0] == ';') continue;
    if (Is(words[0], "oxa_store")) {
      if (words.size() > 3) CheckNumber(line, words[3], "time-out", &out);
      if (words.size() > 4) CheckNumber(line, words[4], "delay", &out);
      continue;
    }
    if (Is(words[0], "oxa_fastboot")) {
      CheckFastboot(line, words, &out);
      continue;
    }
    // Other first words are passed over here; ScriptHints is what reports an unknown directive.
    if (!Is(words[0], "oxa_command")) continue;
    const std::string& sub = words[1];
    if (Is(sub, "getstate") || Is(sub, "devinfo") || Is(sub, "reboot")) {
      if (words.size() > 2) CheckNumber(line, words[2], "time-out", &out);
      if (words.size() > 3) CheckNumber(line, words[3], "delay", &out);
    } else if (Is(sub, "dnload") && words.size() > 2) {
      std::size_t at = 2;
      const std::string& storage = words[at++];
      const bool known = Is(storage, "emmc") || Is(storage, "mmc_card") || Is(storage, "ufs");
      if (!known)
        out.push_back({"line " + std::to_string(line) + ": unknown storage word '" + storage +
                           "' (emmc, mmc_card or ufs); the packet names no storage",
                       false});
      // emmc and ufs have one word more, which moves the rest along: the address is word 4 and the
      // tail starts at 6, while for mmc_card they are 3 and 5. An unknown storage word is counted
      // like mmc_card.
      if (Is(storage, "emmc") || Is(storage, "ufs")) ++at;  // the partition word
      if (at < words.size()) CheckNumber(line, words[at], "address", &out);
      CheckTail(line, words, at + 2, &out);  // after the address and the file word
    } else if (Is(sub, "store")) {
      CheckTail(line, words, 5, &out);  // after two label words and the file word
    }
  }
  return out;
}

std::vector<std::string> ScriptHints(const std::string& path) {
  std::vector<std::string> hints;
  std::string head(3, '\0');
  if (std::FILE* f = utf8::OpenPath(path, "rb")) {
    // Cut to the bytes really read, so a file shorter than three bytes is not compared with
    // leftover zeros.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
  }
  if (head == "\xEF\xBB\xBF")
    hints.push_back("the script starts with a UTF-8 byte-order mark (the bytes EF BB BF, which editors do not "
                    "show), and the reader takes it as part of the first word; save the script without it "
                    "(\"UTF-8\" rather than \"UTF-8 with BOM\", or ANSI)");
  static const std::vector<std::string> directives = {"OXA_WAIT", "OXA_STORE", "OXA_FASTBOOT", "OXA_COMMAND"};
  const std::vector<std::string> lines = ScriptLines(path);
  bool anyDirective = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::istringstream in(lines[n]);
    std::string word;
    if (!(in >> word) || word[0] == ';') continue;
    // Set for an unknown word too, so that a misspelt directive gets its own hint and not also the
    // one about an empty script.
    anyDirective = true;
    // The mark has its own hint above; taking it off lets a correct first directive pass.
    if (n == 0 && word.rfind("\xEF\xBB\xBF", 0) == 0) word.erase(0, 3);
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(directives.begin(), directives.end(), upper) != directives.end()) continue;
    const std::string near = DidYouMean(upper, directives);
    hints.push_back("line " + std::to_string(n + 1) + ": '" + word + "' is no directive (OXA_WAIT, OXA_STORE, "
                    "OXA_FASTBOOT or OXA_COMMAND)" + near);
    // Only the first wrong directive is told.
    break;
  }
  if (!anyDirective)
    hints.push_back("the script has no directive, only blank lines and ';' comments; Start needs at least one");
  return hints;
}

}  // namespace cli
