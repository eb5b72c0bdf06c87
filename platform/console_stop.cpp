// The one orderly stop of the command line, shared by every console: signal
// and control handlers only store the cause, with one atomic operation.
#include <atomic>

#include "platform/console.h"

namespace console {
namespace {

std::atomic<int> g_cause{static_cast<int>(StopCause::None)};

}  // namespace

void RequestStop(StopCause cause) {
  int none = static_cast<int>(StopCause::None);
  g_cause.compare_exchange_strong(none, static_cast<int>(cause));
}

StopCause StopRequested() { return static_cast<StopCause>(g_cause.load()); }

bool StopEndsProcess(StopCause cause) {
  return cause == StopCause::ConsoleClosed || cause == StopCause::LogOff || cause == StopCause::Shutdown;
}

const char* StopCauseText(StopCause cause) {
  switch (cause) {
    case StopCause::None: return "nothing";
    case StopCause::CtrlC: return "Ctrl-C";
    case StopCause::CtrlBreak: return "Ctrl-Break";
    case StopCause::Terminate: return "SIGTERM";
    case StopCause::HangUp: return "SIGHUP (the terminal hung up)";
    case StopCause::ConsoleClosed: return "the console window was closed";
    case StopCause::LogOff: return "the user logged off";
    case StopCause::Shutdown: return "the system shuts down";
    case StopCause::ClosedOutput: return "a closed output (the reader of standard output or error went away)";
  }
  return "an interrupt";
}

}  // namespace console
