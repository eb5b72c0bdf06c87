// Debug output and ending the process.
//
// Traces always reach the system's debug output (a debugger or DebugView shows
// them); a test or the command line may also watch them through the sink.
// Without a sink, a developer who sets VELASTRO_TRACE (read at each trace)
// also gets them on stderr in UTF-8, as on the other systems.
#include <cstdio>
#include <cstdlib>
#include <string>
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

void TraceToStderr(const char16_t* text) {
  if (std::getenv("VELASTRO_TRACE") == nullptr) return;
  const int units = static_cast<int>(std::u16string_view(text).size());
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, win32::W(text), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  std::string line(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, win32::W(text), units, line.data(), bytes, nullptr, nullptr);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void OutputDebugString(const char16_t* text) {
  if (text == nullptr) return;
  // The call may change the thread's last error; callers do not expect that.
  const DWORD err = ::GetLastError();
  ::OutputDebugStringW(win32::W(text));
  if (auto sink = DebugSink().Get()) {
    (*sink)(std::u16string_view(text));
  } else {
    TraceToStderr(text);
  }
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
