// Last error, trace output and ending the process on POSIX.
//
// There is no system debug output on POSIX: traces go to the sink a test or
// the command line installs, or to stderr when VELASTRO_TRACE asks for it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/sys.h"
#include "platform/sys_system.h"

namespace sys {
namespace {

thread_local std::uint32_t t_lastError = 0;

}  // namespace

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t error) { t_lastError = error; }

// The codes here stand for the errno values the file calls map to them
// (sys_files.cpp); the C library says what each means.
std::u16string ErrorText(std::uint32_t error) {
  int err = 0;
  switch (error) {
    case kErrorFileNotFound: err = ENOENT; break;
    case 3: err = ENOTDIR; break;  // ERROR_PATH_NOT_FOUND
    case kErrorAccessDenied: err = EACCES; break;
    case kErrorNotEnoughMemory: err = ENOMEM; break;
    case kErrorInvalidParameter: err = EINVAL; break;
    case kErrorInvalidHandle: err = EBADF; break;
    case 183: err = EEXIST; break;  // ERROR_ALREADY_EXISTS
    default: break;
  }
  if (err == 0) return AnsiToWide("error " + std::to_string(error));
  return AnsiToWide(std::strerror(err));
}

namespace detail {

void SystemDebugOutput(const char16_t* /*text*/) {}

// The ANSI code page is UTF-8 here.
void WriteTraceToStderr(std::u16string_view text) {
  const std::string line = WideToAnsi(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void EndProcess(std::uint32_t code) { _exit(static_cast<int>(code)); }

}  // namespace detail
}  // namespace sys
