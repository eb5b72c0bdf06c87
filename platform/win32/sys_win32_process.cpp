// Debug output and ending the process.
//
// Traces always reach the system's debug output (a debugger or DebugView shows
// them); a test or the command line may also watch them through the sink.
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace sys {
namespace {

template <typename Fn>
struct Hook {
  std::mutex lock;
  std::shared_ptr<Fn> fn;

  std::shared_ptr<Fn> Get() {
    std::lock_guard<std::mutex> guard(lock);
    return fn;
  }
  void Set(Fn next) {
    auto p = next ? std::make_shared<Fn>(std::move(next)) : nullptr;
    std::lock_guard<std::mutex> guard(lock);
    fn = std::move(p);
  }
};

using DebugSinkFn = std::function<void(std::u16string_view)>;
using ExitHookFn = std::function<void(std::uint32_t)>;

// Both outlive every detached thread.
Hook<DebugSinkFn>& DebugSink() {
  static auto* hook = new Hook<DebugSinkFn>;
  return *hook;
}
Hook<ExitHookFn>& ExitHook() {
  static auto* hook = new Hook<ExitHookFn>;
  return *hook;
}

}  // namespace

void OutputDebugString(const char16_t* text) {
  if (text == nullptr) return;
  // The call may change the thread's last error; callers do not expect that.
  const DWORD err = ::GetLastError();
  ::OutputDebugStringW(win32::W(text));
  if (auto sink = DebugSink().Get()) (*sink)(std::u16string_view(text));
  ::SetLastError(err);
}

void SetDebugSink(std::function<void(std::u16string_view)> sink) { DebugSink().Set(std::move(sink)); }

void ExitProcess(std::uint32_t code) {
  if (auto hook = ExitHook().Get()) {
    (*hook)(code);
    return;
  }
  std::fflush(nullptr);
  ::ExitProcess(code);
}

void SetExitProcessHook(std::function<void(std::uint32_t)> hook) { ExitHook().Set(std::move(hook)); }

}  // namespace sys
