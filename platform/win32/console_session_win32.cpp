// The command line's hidden window, which hears the session and the machine's
// sleep. A console program that loads user32 (velastro-cli.exe does, for the
// device calls) gets no log-off or shutdown event on its console; a program
// with a top-level window gets WM_QUERYENDSESSION, WM_ENDSESSION and the power
// broadcasts there, hidden or not (a message-only window gets no broadcasts).
// The window lives on a thread of its own that does nothing else.
//
// While boards are being flashed the window holds the session's end up, with
// the reason the system shows the user; the reason stands from the first
// running board to the last, as the system may read it before it asks. Once
// the session ends anyway the process is taken soon after WM_ENDSESSION
// returns: the run is stopped, and the answer waits (bounded) until the run
// has written its results.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/win32/console_win32.h"
#include "platform/win32/win32_api.h"

namespace console {
namespace {

constexpr UINT kFlashingChanged = WM_APP + 1;
constexpr wchar_t kClassName[] = L"VelastroCliSession";
constexpr wchar_t kBlockReason[] = L"Boards are being flashed";

std::mutex g_watchMutex;  // the watch's start and end
std::thread g_thread;
std::atomic<HWND> g_window{nullptr};
std::atomic<bool> g_flashing{false};
// Set before the window's thread starts and cleared after it ended.
void (*g_onEvent)(SessionEvent, void*) = nullptr;
void* g_context = nullptr;
bool g_reasonShown = false;  // the window's thread only

void Tell(SessionEvent event) {
  if (g_onEvent != nullptr) g_onEvent(event, g_context);
}

void ShowReason(HWND window, bool show) {
  if (show == g_reasonShown) return;
  if (show) {
    g_reasonShown = ::ShutdownBlockReasonCreate(window, kBlockReason) != FALSE;
  } else {
    ::ShutdownBlockReasonDestroy(window);
    g_reasonShown = false;
  }
}

LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kFlashingChanged: ShowReason(window, g_flashing.load()); return 0;
    case WM_QUERYENDSESSION: {
      const bool flashing = g_flashing.load();
      ShowReason(window, flashing);
      return flashing ? FALSE : TRUE;
    }
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        Tell(SessionEvent::SessionEnding);
        detail::EndInOrder((lParam & ENDSESSION_LOGOFF) != 0 ? StopCause::LogOff : StopCause::Shutdown);
      }
      return 0;
    case WM_POWERBROADCAST:
      // Resuming, the system sends the automatic resume always and a second
      // one only when a user is present: the first is the one to tell.
      if (wParam == PBT_APMSUSPEND) Tell(SessionEvent::Suspending);
      if (wParam == PBT_APMRESUMEAUTOMATIC) Tell(SessionEvent::Resumed);
      return TRUE;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY:
      ShowReason(window, false);
      ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void WindowThread(std::promise<HWND>* ready) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW cls;
  ZeroMemory(&cls, sizeof cls);
  cls.lpfnWndProc = OnMessage;
  cls.hInstance = instance;
  cls.lpszClassName = kClassName;
  ::RegisterClassW(&cls);  // already there from an earlier watch: fine
  const HWND window = ::CreateWindowExW(0, kClassName, L"velastro-cli", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                        instance, nullptr);
  g_window.store(window);
  ready->set_value(window);
  if (window == nullptr) return;
  ShowReason(window, g_flashing.load());
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
  g_window.store(nullptr);
}

}  // namespace

void WatchSession(void (*onEvent)(SessionEvent, void*), void* context) {
  std::lock_guard<std::mutex> guard(g_watchMutex);
  if (onEvent == nullptr) {
    if (!g_thread.joinable()) return;
    if (const HWND window = g_window.load()) ::PostMessageW(window, WM_CLOSE, 0, 0);
    g_thread.join();
    g_onEvent = nullptr;
    g_context = nullptr;
    return;
  }
  if (g_thread.joinable()) return;
  g_onEvent = onEvent;
  g_context = context;
  std::promise<HWND> ready;
  std::future<HWND> made = ready.get_future();
  g_thread = std::thread(WindowThread, &ready);
  made.wait();  // so that an end of the watch finds the window to close
}

void SetFlashing(bool flashing) {
  if (g_flashing.exchange(flashing) == flashing) return;
  if (const HWND window = g_window.load()) ::PostMessageW(window, kFlashingChanged, 0, 0);
}

}  // namespace console
