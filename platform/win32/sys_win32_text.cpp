// Text in the system's ANSI code page (CP_ACP): script lines, image paths and
// everything sent to or received from a board.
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

}  // namespace

std::u16string AnsiToWide(std::string_view ansi) {
  const std::size_t n = LengthToZero(ansi);
  if (n == 0 || n > INT_MAX) return std::u16string();
  const int len = static_cast<int>(n);
  const int units = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), len, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  const int got = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), len, win32::W(out.data()), units);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  const std::size_t n = LengthToZero(wide);
  if (n == 0 || n > INT_MAX) return std::string();
  const int len = static_cast<int>(n);
  const wchar_t* src = win32::W(wide.data());
  const int bytes = ::WideCharToMultiByte(CP_ACP, 0, src, len, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<std::size_t>(bytes), '\0');
  const int got = ::WideCharToMultiByte(CP_ACP, 0, src, len, out.data(), bytes, nullptr, nullptr);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

}  // namespace sys
