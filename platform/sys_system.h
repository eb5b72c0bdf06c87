// What each system's sys files supply to the portable ones (platform/sys_*.cpp):
// the few calls that differ between POSIX and Windows behind the sys clock,
// the local time, the trace output and the end of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/sys.h"

namespace sys::detail {

// --- provided by the portable sys_clock.cpp ---------------------------------

using RealClock = std::chrono::steady_clock;

// The sys clock now, in milliseconds (fractional, to keep fast clocks exact).
double SysNowMs();
// The real time still to wait until `deadlineMs` on the sys clock at the
// current speed, rounded up so a wait never ends a hair early; zero once the
// deadline has passed, at most a day (waiters loop until their deadline).
RealClock::duration RealTimeUntil(double deadlineMs);

// --- provided by each system ------------------------------------------------

// Called after the clock's speed changed, so that waits under way recompute
// their deadlines.
void ClockSpeedChanged();
// The local time as the system tells it.
LocalTime SystemLocalTime();
// The system's own debug output (none on POSIX).
void SystemDebugOutput(const char16_t* text);
// A trace on stderr, in UTF-8, for a developer who asked for it.
void WriteTraceToStderr(std::u16string_view text);
// Ends the process now with `code`, its output flushed.
[[noreturn]] void EndProcess(std::uint32_t code);
// Sets or withdraws the calling thread's request that the system stay awake
// (nothing on systems without one).
void SystemKeepAwake(bool on);

}  // namespace sys::detail
