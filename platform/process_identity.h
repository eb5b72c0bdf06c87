// Who a process is, so that a record left "running" can be told apart from one
// whose process is gone: the host, the process id, and the process's start
// time (a reused id gets a different start time).
#pragma once

#include <cstdint>
#include <string>

namespace sys {

std::string HostName();
std::uint32_t CurrentProcessId();
// The start time of process `pid` in the system's own units (comparable only
// with another value of this function on the same host); 0 when there is no
// such process.
std::uint64_t ProcessStartTime(std::uint32_t pid);

}  // namespace sys
