// Sleeps and timed waits on the sys clock, thread CPU time and the local
// time, on Windows.
//
// The system's waits know nothing of the sys clock's speed: a timed wait is
// made of real waits of at most kSliceMs, each one recomputed from the sys
// deadline, so a wait already under way follows a change of speed without
// being woken for it.
//
// The system's own timeouts are whole milliseconds on a tick that may be
// 15.6 ms long, so a board's 10 ms pause could last 16. Each thread that waits
// keeps a waitable timer of its own, high-resolution where the system has
// that kind (Windows 10 version 1803 on), and waits for it alongside its
// handles; without one (older systems, Wine) the waits fall back to the
// millisecond timeouts, still never shorter than asked.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/sys.h"
#include "platform/sys_system.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

constexpr DWORD kSliceMs = 50;
// Not in every SDK's headers; the system refuses it where it has no such timer.
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// Real milliseconds still to wait until `deadline` on the sys clock; 0 once it has passed.
DWORD RealMsUntil(double deadline) {
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(detail::RealTimeUntil(deadline)).count());
}

// The calling thread's waitable timer (auto-reset), made on its first timed
// wait and closed when the thread ends; null when none can be made.
HANDLE ThreadTimer() {
  struct Timer {
    HANDLE h = nullptr;
    bool made = false;
    ~Timer() {
      if (h != nullptr) ::CloseHandle(h);
    }
  };
  thread_local Timer timer;
  if (!timer.made) {
    timer.made = true;
    timer.h = ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer.h == nullptr) timer.h = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  return timer.h;
}

// Arms the thread's timer for the real time left until `deadline`, at most a
// slice; false when there is no timer (the caller then waits in milliseconds).
bool ArmTimer(HANDLE timer, double deadline) {
  if (timer == nullptr) return false;
  const auto left = std::min<detail::RealClock::duration>(detail::RealTimeUntil(deadline),
                                                         std::chrono::milliseconds(kSliceMs));
  // Relative due times are negative, in 100-ns units, rounded up.
  using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;
  LARGE_INTEGER due;
  due.QuadPart = -std::max<LONGLONG>(1, std::chrono::ceil<Ticks>(left).count());
  return ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

std::uint32_t MapWaitResult(DWORD r, DWORD count) {
  if (r < WAIT_OBJECT_0 + count) return kWaitObject0 + (r - WAIT_OBJECT_0);
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return kWaitObject0 + (r - WAIT_ABANDONED_0);
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  return kWaitFailed;
}

// Waits on the handles until the first is signalled or the sys clock reads `deadline`.
std::uint32_t WaitOnClock(const HANDLE* handles, DWORD count, double deadline) {
  // The timer takes a place of its own after the handles, if one is left.
  const HANDLE timer = count < MAXIMUM_WAIT_OBJECTS ? ThreadTimer() : nullptr;
  HANDLE withTimer[MAXIMUM_WAIT_OBJECTS];
  if (timer != nullptr) {
    std::copy(handles, handles + count, withTimer);
    withTimer[count] = timer;
  }
  for (;;) {
    if (detail::RealTimeUntil(deadline) > detail::RealClock::duration::zero() && ArmTimer(timer, deadline)) {
      const DWORD r = ::WaitForMultipleObjects(count + 1, withTimer, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + count) continue;  // a slice has passed: look at the deadline again
      ::CancelWaitableTimer(timer);
      return MapWaitResult(r, count);
    }
    const DWORD left = RealMsUntil(deadline);
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, std::min(left, kSliceMs));
    if (r != WAIT_TIMEOUT || left == 0) return MapWaitResult(r, count);
    if (detail::RealTimeUntil(deadline) <= detail::RealClock::duration::zero()) return kWaitTimeout;
  }
}

std::uint32_t WaitOnClockMs(const HANDLE* handles, DWORD count, std::uint32_t ms) {
  if (ms == kInfinite) return MapWaitResult(::WaitForMultipleObjects(count, handles, FALSE, INFINITE), count);
  return WaitOnClock(handles, count, detail::SysNowMs() + ms);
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
  const HANDLE timer = ThreadTimer();
  while (detail::RealTimeUntil(deadline) > detail::RealClock::duration::zero()) {
    if (ArmTimer(timer, deadline)) {
      ::WaitForSingleObject(timer, INFINITE);
    } else {
      ::Sleep(std::min(RealMsUntil(deadline), kSliceMs));
    }
  }
}

double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
  };
  return ms(kernel) + ms(user);
}

std::uint32_t WaitForSingleObject(Handle h, std::uint32_t ms) {
  HANDLE one = h;
  return WaitOnClockMs(&one, 1, ms);
}

std::uint32_t WaitForSingleObjectUntil(Handle h, double deadlineMs) {
  HANDLE one = h;
  return WaitOnClock(&one, 1, deadlineMs);
}

std::uint32_t WaitForMultipleObjects(const Handle* handles, std::uint32_t count, std::uint32_t ms) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  HANDLE copy[MAXIMUM_WAIT_OBJECTS];
  std::copy(handles, handles + count, copy);
  return WaitOnClockMs(copy, count, ms);
}

}  // namespace sys
