// Last error, debug output and ending the process.
//
// There is no system debug output on POSIX. Traces go to the sink a test or the
// command line installs; without one they are dropped, unless VELASTRO_TRACE is
// set in the environment, when they go to stderr so a developer can watch them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/sys.h"

namespace sys {
namespace {

thread_local std::uint32_t t_lastError = 0;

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

bool TraceToStderr() { return std::getenv("VELASTRO_TRACE") != nullptr; }

}  // namespace

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t error) { t_lastError = error; }

void OutputDebugString(const char16_t* text) {
  if (text == nullptr) return;
  const std::u16string_view view(text);
  if (auto sink = DebugSink().Get()) {
    (*sink)(view);
    return;
  }
  if (!TraceToStderr()) return;
  const std::string line = WideToAnsi(view);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetDebugSink(std::function<void(std::u16string_view)> sink) { DebugSink().Set(std::move(sink)); }

void ExitProcess(std::uint32_t code) {
  if (auto hook = ExitHook().Get()) {
    (*hook)(code);
    return;
  }
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

void SetExitProcessHook(std::function<void(std::uint32_t)> hook) { ExitHook().Set(std::move(hook)); }

}  // namespace sys
