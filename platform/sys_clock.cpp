// The sys clock behind every sleep and timed wait, and the local time.
//
// The sys clock runs at `speed` times real time. It is kept as a base pair
// (sys ms, real time) that is moved whenever the speed changes, so the clock
// never jumps and waits already under way see the new speed.
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sys.h"
#include "platform/sys_system.h"

namespace sys {
namespace detail {
namespace {

struct ClockState {
  std::mutex lock;
  double speed = 1.0;
  double baseSysMs = 0.0;
  RealClock::time_point baseReal = RealClock::now();

  double NowLocked() const {
    return baseSysMs + std::chrono::duration<double, std::milli>(RealClock::now() - baseReal).count() * speed;
  }
};

ClockState& Clock() {
  static auto* state = new ClockState;  // outlives every detached thread
  return *state;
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

double SysNowMs() {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.NowLocked();
}

RealClock::duration RealTimeUntil(double deadlineMs) {
  ClockState& c = Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  double realMs = (deadlineMs - c.NowLocked()) / c.speed;
  if (realMs <= 0.0) return RealClock::duration::zero();
  // A day per round keeps very slow clocks from overflowing the duration.
  constexpr double kMaxRoundMs = 24.0 * 3600 * 1000;
  if (realMs > kMaxRoundMs) realMs = kMaxRoundMs;
  return std::chrono::ceil<RealClock::duration>(std::chrono::duration<double, std::milli>(realMs));
}

}  // namespace detail

void SetClockSpeed(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  detail::ClockState& c = detail::Clock();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.baseSysMs = c.NowLocked();
    c.baseReal = detail::RealClock::now();
    c.speed = factor;
  }
  detail::ClockSpeedChanged();
}

double ClockSpeed() {
  detail::ClockState& c = detail::Clock();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.speed;
}

std::uint64_t TickCountMs() { return static_cast<std::uint64_t>(detail::SysNowMs()); }

double ClockMs() { return detail::SysNowMs(); }

std::uint64_t RealTimeMs() {
  static const auto start = detail::RealClock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(detail::RealClock::now() - start).count());
}

LocalTime GetLocalTime() {
  std::shared_ptr<std::function<LocalTime()>> source;
  {
    std::lock_guard<std::mutex> guard(detail::Source().lock);
    source = detail::Source().source;
  }
  return source ? (*source)() : detail::SystemLocalTime();
}

void SetLocalTimeSource(std::function<LocalTime()> source) {
  auto next = source ? std::make_shared<std::function<LocalTime()>>(std::move(source)) : nullptr;
  std::lock_guard<std::mutex> guard(detail::Source().lock);
  detail::Source().source = std::move(next);
}

}  // namespace sys
