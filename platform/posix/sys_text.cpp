// The ANSI code page of this system is UTF-8.
//
// Invalid input never stops a conversion: each maximal invalid byte sequence
// becomes one U+FFFD, and so does a lone surrogate on the way back. Both
// directions stop at the end of the view or at its first zero, whichever comes
// first, since every text the program converts is zero-terminated.
#include <cstdint>

#include "platform/sys.h"

namespace sys {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void PutUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void PutUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at `s[i]` (i < n); advances i past it, or past the
// maximal invalid subsequence, returning U+FFFD for the latter.
char32_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i) {
  const unsigned char b0 = s[i++];
  if (b0 < 0x80) return b0;
  int more;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // no overlong forms
    else if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= n || s[i] == 0) return kReplacement;
    const unsigned char b = s[i];
    if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  const auto* s = reinterpret_cast<const unsigned char*>(ansi.data());
  const std::size_t n = ansi.size();
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n && s[i] != 0;) PutUtf16(out, DecodeUtf8(s, n, i));
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  const std::size_t n = wide.size();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n && wide[i] != 0; ++i) {
    const char16_t u = wide[i];
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = kReplacement;
    }
    PutUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) { return AnsiToWide(utf8); }

std::string WideToUtf8(std::u16string_view wide) { return WideToAnsi(wide); }

}  // namespace sys
