// A process's start time on Linux: field 22 of /proc/PID/stat, clock ticks
// since boot. Added to the boot time so that a process of an earlier boot with
// the same id and tick count is not taken for a live one.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process_identity.h"

namespace sys {
namespace {

std::uint64_t BootTimeS() {
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long boot = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "btime %llu", &boot) == 1) break;
  std::fclose(f);
  return boot;
}

}  // namespace

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t ProcessStartTime(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // The command name in parentheses may hold spaces: fields count from its end.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return 0;
  unsigned long long ticks = 0;
  char state = 0;
  // After ")": state (3), then 4..21 skipped, 22 is the start time.
  if (std::sscanf(p + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &ticks) != 2)
    return 0;
  if (state == 'Z' || state == 'X') return 0;  // a zombie has ended
  const long hz = ::sysconf(_SC_CLK_TCK);
  return BootTimeS() * static_cast<std::uint64_t>(hz > 0 ? hz : 100) + ticks + 1;
}

}  // namespace sys
