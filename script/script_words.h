// Words of a script line and the small readers the directives share.
//
// Words are separated by runs of space, tab, CR and LF. Directive and
// sub-command words compare ignoring the case of A to Z only; arguments keep
// their case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

bool IsWordSeparator(char16_t c);

// Hands out the words of a text one by one; each reader keeps its own position.
class WordReader {
 public:
  explicit WordReader(std::u16string_view text) : text_(text) {}
  // The next word; false at the end of the text.
  bool Next(std::u16string_view* word);
  // The next word without taking it.
  bool Peek(std::u16string_view* word) const;

 private:
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

// True when `word` equals `name` ignoring the case of A to Z.
bool WordIs(std::u16string_view word, std::u16string_view name);

// The longest number word, in ANSI bytes, that ParseNumber reads.
constexpr std::size_t kNumberWordBytes = 255;

// Reads a number word into *pdwValue: hexadecimal when the word contains "0x"
// or "0X" anywhere (with an optional leading "0x"), decimal otherwise; an
// optional sign ("-" negates modulo 2^32); reading stops at the first character
// that is no digit of the base. Without any digit, or when the value does not
// fit in 32 bits, *pdwValue keeps the value it had (callers preset it). 0, or
// -1 when the word is longer than kNumberWordBytes (nothing is read).
int ParseNumber(std::u16string_view word, std::uint32_t* pdwValue);

// A file-name word: with a double quote in it, its first run of characters
// other than the double quote (so "a b" quoting is removed); otherwise the word
// itself. False when the word is made of double quotes only.
bool GetQuotedToken(std::u16string_view word, std::u16string* pToken);
