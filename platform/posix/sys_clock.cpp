// Clock, sleep and local time.
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/posix/sys_clock_state.h"
#include "platform/posix/sys_objects.h"
#include "platform/sys.h"

namespace sys::posix {
namespace {

struct ClockState {
  std::mutex lock;
  double speed = 1.0;
  double baseSysMs = 0.0;
  RealClock::time_point baseReal = RealClock::now();
};

ClockState& Clock() {
  static ClockState* state = new ClockState;  // outlives every detached thread
  return *state;
}

double ElapsedMs(RealClock::time_point from, RealClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

double SysNowMs() {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.baseSysMs + ElapsedMs(c.baseReal, RealClock::now()) * c.speed;
}

RealClock::duration RealTimeUntil(double deadlineMs) {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  const double now = c.baseSysMs + ElapsedMs(c.baseReal, RealClock::now()) * c.speed;
  double realMs = (deadlineMs - now) / c.speed;
  if (realMs <= 0.0) return RealClock::duration::zero();
  // Waiters loop until their deadline, so a day per round is plenty and keeps
  // very slow clocks from overflowing the duration.
  constexpr double kMaxRoundMs = 24.0 * 3600 * 1000;
  if (realMs > kMaxRoundMs) realMs = kMaxRoundMs;
  // Round up so a wait never ends a hair before its deadline and spins.
  const auto d = std::chrono::duration<double, std::milli>(realMs);
  return std::chrono::ceil<RealClock::duration>(d);
}

}  // namespace sys::posix

namespace sys {

void SetClockSpeed(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  posix::ClockState& c = posix::Clock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    const auto now = posix::RealClock::now();
    c.baseSysMs += posix::ElapsedMs(c.baseReal, now) * c.speed;
    c.baseReal = now;
    c.speed = factor;
  }
  posix::NotifyClockChanged();
}

double ClockSpeed() {
  posix::ClockState& c = posix::Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.speed;
}

std::uint64_t TickCountMs() { return static_cast<std::uint64_t>(posix::SysNowMs()); }

double ClockMs() { return posix::SysNowMs(); }

std::uint64_t RealTimeMs() {
  static const auto start = posix::RealClock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(posix::RealClock::now() - start).count());
}

void Sleep(std::uint32_t ms) { posix::SleepOnClock(ms); }

namespace {

struct TimeSource {
  std::mutex lock;
  std::shared_ptr<std::function<LocalTime()>> source;
};

TimeSource& Source() {
  static TimeSource* s = new TimeSource;
  return *s;
}

LocalTime RealLocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  LocalTime t{};
  t.wYear = static_cast<std::uint16_t>(parts.tm_year + 1900);
  t.wMonth = static_cast<std::uint16_t>(parts.tm_mon + 1);
  t.wDayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
  t.wDay = static_cast<std::uint16_t>(parts.tm_mday);
  t.wHour = static_cast<std::uint16_t>(parts.tm_hour);
  t.wMinute = static_cast<std::uint16_t>(parts.tm_min);
  // A leap second reads as 59, as Windows never shows 60.
  t.wSecond = static_cast<std::uint16_t>(std::min(parts.tm_sec, 59));
  t.wMilliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

}  // namespace

LocalTime GetLocalTime() {
  std::shared_ptr<std::function<LocalTime()>> source;
  {
    std::lock_guard<std::mutex> guard(Source().lock);
    source = Source().source;
  }
  return source ? (*source)() : RealLocalTime();
}

void SetLocalTimeSource(std::function<LocalTime()> source) {
  auto next = source ? std::make_shared<std::function<LocalTime()>>(std::move(source)) : nullptr;
  std::lock_guard<std::mutex> guard(Source().lock);
  Source().source = std::move(next);
}

}  // namespace sys
