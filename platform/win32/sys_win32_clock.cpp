// The sys clock on Windows: sleeps and timed waits, the tick count, local time.
//
// The clock runs at `speed` times real time and is kept as a base pair (sys ms,
// real time) moved at every change of speed, so it never jumps. A timed wait is
// made of real waits of at most kSliceMs, each one recomputed from the sys
// deadline, so a wait already under way follows a change of speed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

using RealClock = std::chrono::steady_clock;
constexpr DWORD kSliceMs = 50;

struct ClockState {
  std::mutex lock;
  double speed = 1.0;
  double baseSysMs = 0.0;
  RealClock::time_point baseReal = RealClock::now();
};

ClockState& Clock() {
  static auto* state = new ClockState;  // outlives every detached thread
  return *state;
}

double ElapsedMs(RealClock::time_point from, RealClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double SysNowMs() {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.baseSysMs + ElapsedMs(c.baseReal, RealClock::now()) * c.speed;
}

// Real milliseconds still to wait until `deadline` on the sys clock, rounded
// up so a wait never ends a hair early; 0 once it has passed.
DWORD RealMsUntil(double deadline) {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  const double now = c.baseSysMs + ElapsedMs(c.baseReal, RealClock::now()) * c.speed;
  const double realMs = (deadline - now) / c.speed;
  if (realMs <= 0.0) return 0;
  return static_cast<DWORD>(std::min(std::ceil(realMs), 1e9));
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
  const double deadline = SysNowMs() + ms;
  for (;;) {
    const DWORD left = RealMsUntil(deadline);
    const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, std::min(left, kSliceMs));
    if (r != WAIT_TIMEOUT || left == 0) return MapWaitResult(r, count);
    if (RealMsUntil(deadline) == 0) return kWaitTimeout;
  }
}

struct TimeSource {
  std::mutex lock;
  std::shared_ptr<std::function<LocalTime()>> source;
};

TimeSource& Source() {
  static auto* s = new TimeSource;
  return *s;
}

}  // namespace

void SetClockSpeed(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  const auto now = RealClock::now();
  c.baseSysMs += ElapsedMs(c.baseReal, now) * c.speed;
  c.baseReal = now;
  c.speed = factor;
}

double ClockSpeed() {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.speed;
}

std::uint64_t TickCountMs() { return static_cast<std::uint64_t>(SysNowMs()); }

double ClockMs() { return SysNowMs(); }

std::uint64_t RealTimeMs() {
  static const auto start = RealClock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now() - start).count());
}

void Sleep(std::uint32_t ms) {
  if (ms == 0) {
    ::Sleep(0);
    return;
  }
  if (ms == kInfinite) {
    ::Sleep(INFINITE);
    return;
  }
  const double deadline = SysNowMs() + ms;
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

LocalTime GetLocalTime() {
  std::shared_ptr<std::function<LocalTime()>> source;
  {
    std::lock_guard<std::mutex> guard(Source().lock);
    source = Source().source;
  }
  if (source) return (*source)();
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDayOfWeek, st.wDay,
                   st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

void SetLocalTimeSource(std::function<LocalTime()> source) {
  auto next = source ? std::make_shared<std::function<LocalTime()>>(std::move(source)) : nullptr;
  std::lock_guard<std::mutex> guard(Source().lock);
  Source().source = std::move(next);
}

}  // namespace sys
