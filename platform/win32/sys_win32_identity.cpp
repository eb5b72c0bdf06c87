// A process's start time on Windows: its creation time from GetProcessTimes,
// in 100 ns units since 1601. A process that has exited but whose handle some
// other program still holds answers OpenProcess; its exit code tells it apart.
#include <string>

#include "platform/process_identity.h"
#include "platform/win32/win32_api.h"

namespace sys {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size)) return "localhost";
  return std::string(name, size);
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint64_t ProcessStartTime(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  std::uint64_t start = 0;
  if (::GetProcessTimes(process, &created, &exited, &kernel, &user) && ::GetExitCodeProcess(process, &code) &&
      code == STILL_ACTIVE)
    start = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  ::CloseHandle(process);
  return start;
}

}  // namespace sys
