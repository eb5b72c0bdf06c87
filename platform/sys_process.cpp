// Traces and ending the process.
//
// Traces reach the system's debug output where there is one (Windows: a
// debugger or a viewer of debug output shows them). A test or the command line
// may watch them through the sink; without a sink, a developer who sets
// VELASTRO_TRACE (read at each trace) gets them on stderr. A trace never
// changes the caller's last error.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sys.h"
#include "platform/sys_system.h"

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
  const std::uint32_t error = GetLastError();
  detail::SystemDebugOutput(text);
  if (auto sink = DebugSink().Get()) {
    (*sink)(std::u16string_view(text));
  } else if (std::getenv("VELASTRO_TRACE") != nullptr) {
    detail::WriteTraceToStderr(text);
  }
  SetLastError(error);
}

void SetDebugSink(std::function<void(std::u16string_view)> sink) { DebugSink().Set(std::move(sink)); }

void ExitProcess(std::uint32_t code) {
  if (auto hook = ExitHook().Get()) {
    (*hook)(code);
    return;
  }
  std::fflush(nullptr);
  detail::EndProcess(code);
}

void SetExitProcessHook(std::function<void(std::uint32_t)> hook) { ExitHook().Set(std::move(hook)); }

}  // namespace sys
