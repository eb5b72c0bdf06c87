// The console the command line draws on: the Windows console when standard
// output is one. Colour and cursor sequences need to be switched on there, and
// the command line writes UTF-8, which the console must be told.
#include <cstdlib>

#include "platform/console.h"
#include "platform/win32/win32_api.h"

namespace console {
namespace {

HANDLE Out() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

}  // namespace

bool IsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(Out(), &mode) != FALSE;
}

int Width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(Out(), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

void EnableControlSequences() {
  DWORD mode = 0;
  if (::GetConsoleMode(Out(), &mode)) ::SetConsoleMode(Out(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace console
