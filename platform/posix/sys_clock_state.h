// The one clock behind every sleep and timed wait, shared by the POSIX sys files.
//
// The sys clock runs at `speed` times real time. It is kept as a base pair
// (sys ms, real time) that is moved whenever the speed changes, so the clock
// never jumps and waits already under way see the new speed.
#pragma once

#include <chrono>
#include <cstdint>

namespace sys::posix {

using RealClock = std::chrono::steady_clock;

// The sys clock now, in milliseconds (fractional, to keep fast clocks exact).
double SysNowMs();
// The real time still to wait until `deadlineMs` on the sys clock, at the
// current speed; zero or less when the deadline has passed.
RealClock::duration RealTimeUntil(double deadlineMs);

// Called when the speed changes, so that waiters recompute their deadlines.
void NotifyClockChanged();

}  // namespace sys::posix
