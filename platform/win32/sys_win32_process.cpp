// Trace output and ending the process on Windows.
#include <cstdio>
#include <string>

#include "platform/sys.h"
#include "platform/sys_system.h"
#include "platform/win32/win32_api.h"

namespace sys::detail {

void SystemDebugOutput(const char16_t* text) { ::OutputDebugStringW(win32::W(text)); }

// In UTF-8, as on the other systems, whatever the ANSI code page.
void WriteTraceToStderr(std::u16string_view text) {
  const int units = static_cast<int>(text.size());
  const wchar_t* wide = win32::W(text.data());
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  std::string line(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, units, line.data(), bytes, nullptr, nullptr);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void EndProcess(std::uint32_t code) { ::ExitProcess(code); }

}  // namespace sys::detail
