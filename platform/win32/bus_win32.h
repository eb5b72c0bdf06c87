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

// A control request made without an OVERLAPPED, on a handle opened for
// overlapped I/O, is awaited at most kSyncControlLimitMs (sys clock); then it
// is cancelled and awaited at most kCancelGraceMs more. A request the driver
// still holds after that is abandoned (its buffers stay with the driver), so
// the call returns within both bounds. It fails with kErrorGenFailure when
// the request ended by its cancel, and with kErrorIoPending when the driver
// still holds it: the board then stays held (its open is exclusive) until the
// driver lets the request go.
// On a handle opened without overlapped I/O the system waits for the driver
// whatever is asked, and no bound applies.
constexpr std::uint32_t kSyncControlLimitMs = 5000;
constexpr std::uint32_t kCancelGraceMs = 1000;

}  // namespace bus::win32
