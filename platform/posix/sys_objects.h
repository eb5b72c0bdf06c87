// Shared between the POSIX sys files: sleeping on the sys clock.
#pragma once

#include <cstdint>

namespace sys::posix {

// Sleeps `ms` on the sys clock, following changes of its speed.
void SleepOnClock(std::uint32_t ms);

}  // namespace sys::posix
