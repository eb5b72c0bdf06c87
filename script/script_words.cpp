/*
 * Splits a UTF-16 line into words and reads single words as names, numbers or file names.
 * WordReader copies no text: its words are views into the text it was given, so that text has to
 * outlive them. Next builds on Peek, and only Next moves the position.
 */
#include "script/script_words.h"

#include "common/text.h"
#include "platform/sys.h"

bool IsWordSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool WordReader::Peek(std::u16string_view* word) const {
  std::size_t begin = pos_;
  while (begin < text_.size() && IsWordSeparator(text_[begin])) ++begin;
  std::size_t end = begin;
  while (end < text_.size() && !IsWordSeparator(text_[end])) ++end;
  // begin stops at a non-separator or at the end, so an empty word means the text is used up;
  // *word is then left alone.
  if (begin == end) return false;
  if (word != nullptr) *word = text_.substr(begin, end - begin);
  return true;
}

bool WordReader::Next(std::u16string_view* word) {
  std::u16string_view found;
  if (!Peek(&found)) {
    pos_ = text_.size();
    return false;
  }
  // The found word points into text_, so the pointer distance is its offset: in " a bc" the first
  // word lies at 1 with size 1, and the position becomes 2.
  pos_ = static_cast<std::size_t>(found.data() - text_.data()) + found.size();
  if (word != nullptr) *word = found;
  return true;
}

bool WordIs(std::u16string_view word, std::u16string_view name) {
  if (word.size() != name.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (FoldAZ(word[i]) != FoldAZ(name[i])) return false;
  }
  return true;
}

namespace {

int DigitValue(char c, unsigned base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

int ParseNumber(std::u16string_view word, std::uint32_t* pdwValue) {
  const std::string ansi = sys::WideToAnsi(word);
  if (ansi.size() > kNumberWordBytes) return -1;
  if (pdwValue == nullptr) return 0;

  // In "100x5" the "0x" sits inside, so the base is 16 but no prefix is skipped; "100" is read as
  // 256 and the x ends it.
  const bool hex = ansi.find("0x") != std::string::npos || ansi.find("0X") != std::string::npos;
  const unsigned base = hex ? 16 : 10;
  std::size_t i = 0;
  bool negative = false;
  if (i < ansi.size() && (ansi[i] == '+' || ansi[i] == '-')) negative = ansi[i++] == '-';
  // "0x" with no hexadecimal digit after it reads as the number 0.
  bool anyDigit = false;
  if (hex && i + 1 < ansi.size() && ansi[i] == '0' && (ansi[i + 1] == 'x' || ansi[i + 1] == 'X')) {
    anyDigit = true;
    i += 2;
  }
  std::uint64_t value = 0;
  for (; i < ansi.size(); ++i) {
    const int digit = DigitValue(ansi[i], base);
    if (digit < 0) break;
    anyDigit = true;
    // value is at most 0xFFFFFFFF before this step, so the 64-bit product cannot overflow.
    value = value * base + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFull) return 0;  // too large: the preset stays
  }
  if (!anyDigit) return 0;
  std::uint32_t result = static_cast<std::uint32_t>(value);
  if (negative) result = 0u - result;
  *pdwValue = result;
  return 0;
}

bool GetQuotedToken(std::u16string_view word, std::u16string* pToken) {
  if (word.find(u'"') == std::u16string_view::npos) {
    if (pToken != nullptr) pToken->assign(word);
    return !word.empty();
  }
  const std::size_t begin = word.find_first_not_of(u'"');
  if (begin == std::u16string_view::npos) return false;
  // For img.bin in double quotes begin is 1 and end is 8, which gives 7 characters; without a
  // second quote the rest of the word is taken.
  std::size_t end = word.find(u'"', begin);
  if (end == std::u16string_view::npos) end = word.size();
  if (pToken != nullptr) pToken->assign(word.substr(begin, end - begin));
  return true;
}
