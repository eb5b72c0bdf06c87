// Events, threads and handles: the system's own objects, passed through.
#include <new>

#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

// The thread routine of the seam returns a 32-bit code; the system's returns a
// DWORD through its own calling convention. A small record bridges the two.
struct ThreadStart {
  ThreadProc proc;
  void* param;
};

DWORD WINAPI ThreadMain(LPVOID arg) {
  const ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  return start.proc(start.param);
}

}  // namespace

Handle CreateEvent(bool manualReset, bool initiallySignalled) {
  return ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, nullptr);
}

bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }
bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }

bool CloseHandle(Handle h) {
  if (!IsHeld(h)) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ::CloseHandle(h) != FALSE;
}

Handle CreateThread(ThreadProc proc, void* param) {
  if (proc == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* start = new (std::nothrow) ThreadStart{proc, param};
  if (start == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE thread = ::CreateThread(nullptr, 0, &ThreadMain, start, 0, nullptr);
  if (thread == nullptr) {
    const DWORD err = ::GetLastError();
    delete start;
    ::SetLastError(err);
  }
  return thread;
}

bool IsCurrentThread(Handle thread) {
  return IsHeld(thread) && ::GetThreadId(thread) == ::GetCurrentThreadId();
}

std::uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t error) { ::SetLastError(error); }

}  // namespace sys
