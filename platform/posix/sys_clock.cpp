// Sleep, thread CPU time and local time on POSIX, and what a change of the clock's speed wakes.
#include <sys/time.h>

#include <algorithm>
#include <ctime>

#include "platform/posix/sys_objects.h"
#include "platform/sys.h"
#include "platform/sys_system.h"

namespace sys {
namespace detail {

void ClockSpeedChanged() { posix::NotifyClockChanged(); }

LocalTime SystemLocalTime() {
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

}  // namespace detail

void Sleep(std::uint32_t ms) { posix::SleepOnClock(ms); }

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace sys
