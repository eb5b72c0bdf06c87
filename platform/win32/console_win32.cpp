// The console the command line draws on: the Windows console when the stream is
// one. Colour and cursor sequences need to be switched on there, and the
// command line writes UTF-8, which the console must be told.
//
// Console control events arrive on a thread of their own. Ctrl-C and Ctrl-Break
// may return at once; for the close, log-off and shutdown events Windows ends
// the process as soon as the handler returns, and after about 5 s whatever the
// handler does. So the handler stops the run with its cause, the run writes
// its summary, JSON and log lines before it waits for anything, and the handler
// waits for that, 4 s at most. (Log-off and shutdown reach this handler only
// while the process has not loaded user32; the session's hidden window hears
// them otherwise.)
#include <atomic>
#include <cstdlib>

#include "platform/console.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/win32_api.h"

namespace console {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_finished{false};
std::atomic<HANDLE> g_cursorOut{nullptr};
COORD g_lastSize{};
constexpr DWORD kClosingWaitMs = 4000;  // within the system's grace of about 5 s

HANDLE Handle(Stream s) { return ::GetStdHandle(s == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

int EnvNumber(const char* name, int fallback) {
  if (const char* text = std::getenv(name)) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return fallback;
}

void WriteText(HANDLE h, const char* text, DWORD size) {
  DWORD written = 0;
  ::WriteFile(h, text, size, &written, nullptr);
}

StopCause CauseOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return StopCause::CtrlC;
    case CTRL_BREAK_EVENT: return StopCause::CtrlBreak;
    case CTRL_CLOSE_EVENT: return StopCause::ConsoleClosed;
    case CTRL_LOGOFF_EVENT: return StopCause::LogOff;
    case CTRL_SHUTDOWN_EVENT: return StopCause::Shutdown;
    default: return StopCause::CtrlC;
  }
}

// A closing console is no second interrupt: the process ends anyway, so even
// after a Ctrl-C the results get their seconds.
BOOL WINAPI OnControl(DWORD event) {
  const StopCause cause = CauseOf(event);
  if (StopEndsProcess(cause)) {
    detail::EndInOrder(cause);
    return TRUE;
  }
  RequestStop(cause);
  if (g_interrupts.fetch_add(1) >= 1) {
    if (HANDLE h = g_cursorOut.load()) WriteText(h, "\x1b[?25h", 6);
    ::ExitProcess(130);
  }
  return TRUE;
}

}  // namespace

void detail::EndInOrder(StopCause cause) {
  RequestStop(cause);
  g_interrupts.fetch_add(1);
  const ULONGLONG until = ::GetTickCount64() + kClosingWaitMs;
  while (!g_finished.load() && ::GetTickCount64() < until) ::Sleep(20);
}

bool IsTerminal(Stream s) {
  DWORD mode = 0;
  return ::GetConsoleMode(Handle(s), &mode) != FALSE;
}

bool TakesControlSequences(Stream s) { return IsTerminal(s); }

// The visible window of the console's buffer, else COLUMNS and LINES.
static int WindowSize(Stream s, bool columns) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(Handle(s), &info)) {
    const SMALL_RECT& w = info.srWindow;
    const int size = columns ? w.Right - w.Left + 1 : w.Bottom - w.Top + 1;
    if (size > 0) return size;
  }
  return columns ? EnvNumber("COLUMNS", 80) : EnvNumber("LINES", 24);
}

int Width(Stream s) { return WindowSize(s, true); }

int Height(Stream s) { return WindowSize(s, false); }

void UseUtf8Output() {
  static UINT before = 0;
  if (before != 0 || (!IsTerminal(Stream::Out) && !IsTerminal(Stream::Err))) return;
  before = ::GetConsoleOutputCP();
  if (before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit([] { ::SetConsoleOutputCP(before); });
}

void EnableControlSequences(Stream s) {
  DWORD mode = 0;
  if (::GetConsoleMode(Handle(s), &mode)) ::SetConsoleMode(Handle(s), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ::SetConsoleOutputCP(CP_UTF8);
}

void HideCursor(Stream s) {
  g_cursorOut.store(Handle(s));
  WriteText(Handle(s), "\x1b[?25l", 6);
}

void ShowCursor() {
  if (HANDLE h = g_cursorOut.exchange(nullptr)) WriteText(h, "\x1b[?25h", 6);
}

void CatchInterrupts() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

bool Interrupted() { return g_interrupts.load() > 0 || StopRequested() != StopCause::None; }

void FinishedAfterInterrupt() { g_finished.store(true); }

// The console sends no signal on a resize: the window's size is compared at each look.
bool TakeResized() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(Handle(Stream::Out), &info)) return false;
  const COORD size{static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
                   static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
  const bool changed = size.X != g_lastSize.X || size.Y != g_lastSize.Y;
  const bool first = g_lastSize.X == 0;
  g_lastSize = size;
  return changed && !first;
}

}  // namespace console
