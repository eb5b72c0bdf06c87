// Modal dialogs from the program's templates, run by the system's dialog
// manager (DialogBoxParamW), and the dispatch of their messages to ui::Dialog.
//
// The dispatch stands in for a framework's message map: every message goes to
// OnMessage first; what it does not handle goes to the dialog manager, except
// that the IDOK and IDCANCEL commands (Enter, Esc, the system-menu close)
// become OnOK and OnCancel, which end the dialog by default. A handled
// message's result goes back through DWLP_MSGRESULT, or as the procedure's own
// return value for the few messages whose result the system reads there.
// A dialog that does not place itself while it initialises is centred on its
// owner (the main dialog on the screen), as dialogs of this kind always are.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/ui.h"
#include "platform/win32/ui_win32.h"
#include "platform/win32/ui_win32_window.h"

namespace ui::win32 {
namespace {

std::atomic<InitDialogHook> g_initHook{nullptr};

// The dialogs shown on this thread, innermost last: the owner of the next one.
thread_local std::vector<HWND> t_shown;

bool ResultIsReturnValue(UINT msg) {
  switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
      return true;
    default:
      return false;
  }
}

Dialog* DialogOf(HWND hwnd) { return reinterpret_cast<Dialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER)); }

void CenterOnOwner(HWND hwnd) {
  RECT box, area;
  ::GetWindowRect(hwnd, &box);
  HWND owner = ::GetWindow(hwnd, GW_OWNER);
  MONITORINFO monitor;
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(owner != nullptr ? owner : hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return;
  }
  if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    area = monitor.rcWork;
  }
  const LONG w = box.right - box.left, h = box.bottom - box.top;
  const RECT& work = monitor.rcWork;
  LONG x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
  x = std::max(work.left, std::min(x, work.right - w));
  y = std::max(work.top, std::min(y, work.bottom - h));
  ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR InitDialog(HWND hwnd, Dialog* dialog) {
  ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
  dialog->AttachWindow(new Win32DialogWindow(hwnd));
  t_shown.push_back(hwnd);
  RECT before, after;
  ::GetWindowRect(hwnd, &before);
  const bool setFocus = dialog->OnInitDialog();
  ::GetWindowRect(hwnd, &after);
  if (std::memcmp(&before, &after, sizeof before) == 0) CenterOnOwner(hwnd);
  if (InitDialogHook hook = g_initHook.load()) hook(*dialog);
  return setFocus ? TRUE : FALSE;
}

void Detach(HWND hwnd, Dialog* dialog) {
  auto* window = static_cast<Win32DialogWindow*>(dialog->Window());
  if (window != nullptr) window->Forget();  // kept: see ui_win32_window.h
  dialog->AttachWindow(nullptr);
  ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  for (auto it = t_shown.begin(); it != t_shown.end(); ++it) {
    if (*it == hwnd) {
      t_shown.erase(it);
      break;
    }
  }
}

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) return InitDialog(hwnd, reinterpret_cast<Dialog*>(lParam));
  Dialog* dialog = DialogOf(hwnd);
  if (dialog == nullptr) return FALSE;  // before WM_INITDIALOG or after the end

  LResult result = 0;
  const bool handled = dialog->OnMessage(msg, wParam, lParam, &result);
  if (msg == WM_NCDESTROY) {
    Detach(hwnd, dialog);
    return FALSE;
  }
  if (handled) {
    if (ResultIsReturnValue(msg)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
  }
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      dialog->OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      dialog->OnCancel();
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

bool StartUp() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  const bool ok = ::InitCommonControlsEx(&controls) != FALSE;
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return ok && SUCCEEDED(com);
}

void ShutDown() { ::CoUninitialize(); }

void SetInitDialogHook(InitDialogHook hook) { g_initHook.store(hook); }

}  // namespace ui::win32

namespace ui {

std::intptr_t Dialog::DoModal() {
  using namespace ui::win32;
  HWND owner = t_shown.empty() ? nullptr : t_shown.back();
  return ::DialogBoxParamW(AppInstance(), MAKEINTRESOURCEW(TemplateId()), owner, &DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

std::u16string Dialog::LoadString(int id) {
  // With a zero buffer size the call hands out the resource's own text.
  const wchar_t* text = nullptr;
  const int len = ::LoadStringW(ui::win32::AppInstance(), static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&text), 0);
  if (len <= 0 || text == nullptr) return std::u16string();
  return std::u16string(::win32::U(text), static_cast<std::size_t>(len));
}

bool PostMessage(Hwnd window, std::uint32_t msg, WParam wParam, LParam lParam) {
  // The system would queue a message without a window on the calling thread,
  // where nobody reads it and its buffers would never be freed.
  if (window == nullptr) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return ::PostMessageW(static_cast<HWND>(window), msg, wParam, lParam) != FALSE;
}

LResult SendMessage(Hwnd window, std::uint32_t msg, WParam wParam, LParam lParam) {
  return ::SendMessageW(static_cast<HWND>(window), msg, wParam, lParam);
}

int MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  return ::MessageBoxW(static_cast<HWND>(owner), ::win32::W(text != nullptr ? text : u""),
                       caption != nullptr ? ::win32::W(caption) : nullptr, type);
}

}  // namespace ui
