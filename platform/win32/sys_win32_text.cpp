// Text in the system's ANSI code page (CP_ACP): script lines, image paths and
// everything sent to or received from a board; and text in UTF-8, which the
// command line holds its arguments, paths and output in.
//
// Both directions stop at the end of the view or at its first zero, whichever
// comes first, since every text the program converts is zero-terminated.
// Bytes or units the code page cannot represent become the system's default
// character; a conversion never fails as a whole.
#include <climits>

#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

template <typename Char>
std::size_t LengthToZero(std::basic_string_view<Char> s) {
  const std::size_t zero = s.find(Char(0));
  return zero == std::basic_string_view<Char>::npos ? s.size() : zero;
}

std::u16string ToWide(UINT codePage, std::string_view text) {
  const std::size_t n = LengthToZero(text);
  if (n == 0 || n > INT_MAX) return std::u16string();
  const int len = static_cast<int>(n);
  const int units = ::MultiByteToWideChar(codePage, 0, text.data(), len, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  const int got = ::MultiByteToWideChar(codePage, 0, text.data(), len, win32::W(out.data()), units);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

std::string FromWide(UINT codePage, std::u16string_view wide) {
  const std::size_t n = LengthToZero(wide);
  if (n == 0 || n > INT_MAX) return std::string();
  const int len = static_cast<int>(n);
  const wchar_t* src = win32::W(wide.data());
  const int bytes = ::WideCharToMultiByte(codePage, 0, src, len, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<std::size_t>(bytes), '\0');
  const int got = ::WideCharToMultiByte(codePage, 0, src, len, out.data(), bytes, nullptr, nullptr);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) { return ToWide(CP_ACP, ansi); }

std::string WideToAnsi(std::u16string_view wide) { return FromWide(CP_ACP, wide); }

std::u16string Utf8ToWide(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }

std::string WideToUtf8(std::u16string_view wide) { return FromWide(CP_UTF8, wide); }

}  // namespace sys
