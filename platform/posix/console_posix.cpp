// The terminal on POSIX. Signal handlers only set flags and, at a second
// interrupt, show the cursor again and leave: both with async-signal-safe calls.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace console {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_resized{false};
std::atomic<int> g_cursorFd{-1};  // the stream whose cursor is hidden, -1 none

int Fd(Stream s) { return s == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

int EnvNumber(const char* name, int fallback) {
  if (const char* text = std::getenv(name)) {
    const int n = std::atoi(text);
    if (n > 0) return n;
  }
  return fallback;
}

constexpr char kShowCursor[] = "\x1b[?25h";

void OnInterrupt(int sig) {
  RequestStop(sig == SIGTERM ? StopCause::Terminate : sig == SIGHUP ? StopCause::HangUp : StopCause::CtrlC);
  if (g_interrupts.fetch_add(1) >= 1) {
    const int fd = g_cursorFd.load();
    if (fd >= 0) (void)!write(fd, kShowCursor, sizeof kShowCursor - 1);
    _exit(130);
  }
}

void OnResize(int) { g_resized.store(true); }

}  // namespace

bool IsTerminal(Stream s) { return isatty(Fd(s)) == 1; }

bool TakesControlSequences(Stream s) {
  if (!IsTerminal(s)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != 0 && std::strcmp(term, "dumb") != 0;
}

int Width(Stream s) {
  winsize size{};
  if (ioctl(Fd(s), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return EnvNumber("COLUMNS", 80);
}

int Height(Stream s) {
  winsize size{};
  if (ioctl(Fd(s), TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return EnvNumber("LINES", 24);
}

void UseUtf8Output() {}

void EnableControlSequences(Stream) {}

void HideCursor(Stream s) {
  constexpr char kHide[] = "\x1b[?25l";
  g_cursorFd.store(Fd(s));
  (void)!write(Fd(s), kHide, sizeof kHide - 1);
}

void ShowCursor() {
  const int fd = g_cursorFd.exchange(-1);
  if (fd >= 0) (void)!write(fd, kShowCursor, sizeof kShowCursor - 1);
}

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, nullptr);
  // A reader that goes away (| head) must not kill a run mid-flash: the failed
  // write is seen and ends the run in order.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

bool Interrupted() { return g_interrupts.load() > 0 || StopRequested() != StopCause::None; }

void FinishedAfterInterrupt() {}

// A terminal's end comes as SIGHUP, and sleep is not announced to a process.
void WatchSession(void (*)(SessionEvent, void*), void*) {}

void SetFlashing(bool) {}

bool TakeResized() { return g_resized.exchange(false); }

}  // namespace console
