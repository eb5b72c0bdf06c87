// The text console the command line draws on, and the interrupts it answers.
#pragma once

namespace console {

enum class Stream { Out, Err };

// True when the stream is an interactive terminal.
bool IsTerminal(Stream stream);
// True when the terminal takes cursor and erase sequences (not TERM=dumb).
bool TakesControlSequences(Stream stream);
// Columns and rows of the terminal (80 and 24 when unknown).
int Width(Stream stream);
int Height(Stream stream);
// The program writes UTF-8: the console is told so (Windows: its output code
// page, put back when the program ends; a no-op where terminals take UTF-8).
void UseUtf8Output();
// Lets the terminal take ANSI control sequences (a no-op where they always work).
void EnableControlSequences(Stream stream);
// Hides the cursor while a view draws; the cursor is shown again by ShowCursor,
// and by the second interrupt's immediate exit.
void HideCursor(Stream stream);
void ShowCursor();

// From now on an interrupt (Ctrl-C, SIGTERM, SIGHUP; on Windows also the
// console's close, log-off and shutdown events) sets a flag for the program to
// end in order; a second one ends the process at once with exit code 130.
// Writes to a closed pipe fail (EPIPE) instead of killing the process.
void CatchInterrupts();
bool Interrupted();

// What asks the program to end in order. Every interrupt and a write to a
// closed output come to the one stop below, which keeps the first cause.
enum class StopCause { None, CtrlC, CtrlBreak, Terminate, HangUp, ConsoleClosed, LogOff, Shutdown, ClosedOutput };
// Async-signal-safe (a console's control handler or a signal handler may call it).
void RequestStop(StopCause cause);
// The first cause asked for; None while none. Interrupted() is true once one is.
StopCause StopRequested();
// "Ctrl-C", "SIGTERM", "the console was closed", ...: what ended the run.
const char* StopCauseText(StopCause cause);
// True for the causes after which the system ends the process within seconds
// whatever it does (a closed console window, log-off, shutdown): what the run
// must leave behind is written before anything is waited for.
bool StopEndsProcess(StopCause cause);
// The program has written what it had to after an interrupt (Windows waits for
// this, a few seconds at most, before a closing console takes the process).
void FinishedAfterInterrupt();

// Log-off, shutdown and the machine's sleep as the command line meets them. On
// Windows a hidden window hears them (a console program that loads user32 gets
// no log-off or shutdown event on its console); elsewhere nothing comes.
enum class SessionEvent { Suspending, Resumed, SessionEnding };
// `onEvent` is called on the window's own thread and must return soon; it
// stays set until the watch ends. The window is gone when WatchSession(nullptr)
// returns.
void WatchSession(void (*onEvent)(SessionEvent event, void* context), void* context);
// While boards are being flashed the session's end is held up, with the reason
// the system shows the user.
void SetFlashing(bool flashing);
// True once after the terminal's size changed.
bool TakeResized();

}  // namespace console
