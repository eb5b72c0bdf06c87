// The boards' USB download driver, reached through the system (SetupDi
// enumeration, CreateFileW, DeviceIoControl, overlapped ReadFile/WriteFile,
// device-interface notifications).
#pragma once

#include <memory>

#include "platform/bus.h"

namespace bus::win32 {

// The process's real bus (one object, never destroyed).
Bus& RealBus();
// A real bus of the caller's own.
std::unique_ptr<Bus> MakeRealBus();

// A control request made without an OVERLAPPED is awaited at most this long
// (sys clock); then it is cancelled and fails with kErrorGenFailure.
constexpr std::uint32_t kSyncControlLimitMs = 5000;

}  // namespace bus::win32
