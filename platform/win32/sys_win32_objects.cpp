// Events, threads and handles: the system's own objects, passed through.
//
// Threads are started through the C++ runtime's thread library (winpthreads)
// rather than by CreateThread: a thread the library did not start, once it has
// used the runtime's mutexes or condition variables, can hang at its exit
// against another thread ending at the same moment, which then never returns
// from its own end. The caller still gets a system handle of its own (a
// duplicate), signalled when the thread ends.
#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

// The seam's thread routine returns a 32-bit code, the library's a pointer. A
// small record bridges the two; the routine waits at its gate until the
// starter has its handle, so a thread whose handle could not be made never
// runs it.
struct ThreadStart {
  ThreadProc proc;
  void* param;
  std::mutex gate;
  bool run = false;
};

void* ThreadMain(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  bool run = false;
  {
    std::lock_guard<std::mutex> guard(start->gate);
    run = start->run;
  }
  const ThreadProc proc = start->proc;
  void* const param = start->param;
  delete start;
  return run ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(proc(param))) : nullptr;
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
  auto* start = new (std::nothrow) ThreadStart;
  if (start == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  start->proc = proc;
  start->param = param;
  const DWORD callerError = ::GetLastError();  // a thread started leaves it as it was
  std::unique_lock<std::mutex> gate(start->gate);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, &ThreadMain, start) != 0) {
    gate.unlock();
    delete start;
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE own = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  const bool ok =
      ::DuplicateHandle(process, ::pthread_gethandle(thread), process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS) != FALSE;
  const DWORD err = ::GetLastError();
  start->run = ok;
  gate.unlock();  // the thread owns `start` from here
  ::pthread_detach(thread);
  ::SetLastError(ok ? callerError : err);
  return ok ? own : nullptr;
}

bool IsCurrentThread(Handle thread) {
  return IsHeld(thread) && ::GetThreadId(thread) == ::GetCurrentThreadId();
}

std::uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t error) { ::SetLastError(error); }

std::u16string ErrorText(std::uint32_t error) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string out;
  if (n != 0 && text != nullptr) out.assign(reinterpret_cast<const char16_t*>(text), n);
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n' || out.back() == u' ')) out.pop_back();
  if (out.empty()) {
    for (char c : "error " + std::to_string(error)) out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

}  // namespace sys
