// Sleeps and timed waits on the sys clock, and the local time, on Windows.
//
// The system's waits know nothing of the sys clock's speed: a timed wait is
// made of real waits of at most kSliceMs, each one recomputed from the sys
// deadline, so a wait already under way follows a change of speed without
// being woken for it.
#include <algorithm>
#include <chrono>

#include "platform/sys.h"
#include "platform/sys_system.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

constexpr DWORD kSliceMs = 50;

// Real milliseconds still to wait until `deadline` on the sys clock; 0 once it has passed.
DWORD RealMsUntil(double deadline) {
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(detail::RealTimeUntil(deadline)).count());
}

std::uint32_t MapWaitResult(DWORD r, DWORD count) {
  if (r < WAIT_OBJECT_0 + count) return kWaitObject0 + (r - WAIT_OBJECT_0);
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return kWaitObject0 + (r - WAIT_ABANDONED_0);
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  return kWaitFailed;
}

// Waits on the handles until the first is signalled or `ms` have passed on the sys clock.
std::uint32_t WaitOnClock(const HANDLE* handles, DWORD count, std::uint32_t ms) {
  if (ms == kInfinite) {
    return MapWaitResult(::WaitForMultipleObjects(count, handles, FALSE, INFINITE), count);
  }
  const double deadline = detail::SysNowMs() + ms;
  for (;;) {
    const DWORD left = RealMsUntil(deadline);
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, std::min(left, kSliceMs));
    if (r != WAIT_TIMEOUT || left == 0) return MapWaitResult(r, count);
    if (RealMsUntil(deadline) == 0) return kWaitTimeout;
  }
}

}  // namespace

namespace detail {

void ClockSpeedChanged() {}  // the slices pick the new speed up

LocalTime SystemLocalTime() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace detail

void Sleep(std::uint32_t ms) {
  if (ms == 0) {
    ::Sleep(0);
    return;
  }
  if (ms == kInfinite) {
    ::Sleep(INFINITE);
    return;
  }
  const double deadline = detail::SysNowMs() + ms;
  for (DWORD left = RealMsUntil(deadline); left > 0; left = RealMsUntil(deadline)) {
    ::Sleep(std::min(left, kSliceMs));
  }
}

std::uint32_t WaitForSingleObject(Handle h, std::uint32_t ms) {
  HANDLE one = h;
  return WaitOnClock(&one, 1, ms);
}

std::uint32_t WaitForMultipleObjects(const Handle* handles, std::uint32_t count, std::uint32_t ms) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  HANDLE copy[MAXIMUM_WAIT_OBJECTS];
  std::copy(handles, handles + count, copy);
  return WaitOnClock(copy, count, ms);
}

}  // namespace sys
