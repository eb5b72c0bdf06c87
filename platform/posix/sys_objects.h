// Shared between the POSIX sys files: sleeping on the sys clock, and waking
// the waits under way when its speed changes.
#pragma once

#include <cstdint>

namespace sys::posix {

// Sleeps `ms` on the sys clock, following changes of its speed.
void SleepOnClock(std::uint32_t ms);
// Wakes every wait under way so that it recomputes its deadline (the clock's speed changed).
void NotifyClockChanged();

}  // namespace sys::posix
