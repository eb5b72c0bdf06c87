// Controls of a shown dialog through the system's messages.
//
// The log pane is a multi-line edit. Its default text limit (about 32K
// characters) would make EM_REPLACESEL drop new lines silently long before the
// pane's own line cap empties it, so a replacement that would not fit raises
// the limit first.
#include "platform/win32/ui_win32_window.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ui::win32 {

using ::win32::U;
using ::win32::W;

// A null name yields the module of the running executable, so dialog templates, strings and icons
// must be linked into that file; resources in a DLL would not be found.
HINSTANCE AppInstance() { return ::GetModuleHandleW(nullptr); }

HICON LoadAppIcon(int id) {
  // LoadIconW hands out a shared icon: loading it again costs nothing.
  return ::LoadIconW(AppInstance(), MAKEINTRESOURCEW(id));
}

// Looked up afresh on each call. Null covers both a missing window and an unknown id, so the
// methods built on it need only one check.
HWND Win32DialogWindow::Control(int id) const {
  HWND hwnd = Hwnd();
  return hwnd != nullptr ? ::GetDlgItem(hwnd, id) : nullptr;
}

// A missing control answers 0, which looks the same as a genuine 0 from the control. Callers for
// whom 0 is a meaningful reply check HasControl first.
LRESULT Win32DialogWindow::SendTo(int id, UINT msg, WPARAM wParam, LPARAM lParam) const {
  HWND control = Control(id);
  return control != nullptr ? ::SendMessageW(control, msg, wParam, lParam) : 0;
}

// EndDialog only marks the dialog as finished; the result comes out of DoModal once the dialog
// manager leaves its loop.
void Win32DialogWindow::End(std::intptr_t result) {
  if (HWND hwnd = Hwnd()) ::EndDialog(hwnd, result);
}

bool Win32DialogWindow::HasControl(int id) const { return Control(id) != nullptr; }

std::u16string Win32DialogWindow::GetText(int id) const {
  HWND control = Control(id);
  if (control == nullptr) return std::u16string();
  const int len = ::GetWindowTextLengthW(control);
  if (len <= 0) return std::u16string();
  // The extra unit holds the terminator: for a length of 5 the buffer is 6, at most 5 units are
  // copied, and the resize below drops the rest.
  std::u16string text(static_cast<std::size_t>(len) + 1, u'\0');
  const int got = ::GetWindowTextW(control, W(text.data()), len + 1);
  text.resize(static_cast<std::size_t>(std::clamp(got, 0, len)));
  return text;
}

void Win32DialogWindow::SetText(int id, const char16_t* text) {
  if (HWND control = Control(id)) ::SetWindowTextW(control, W(text != nullptr ? text : u""));
}

bool Win32DialogWindow::IsChecked(int id) const {
  HWND hwnd = Hwnd();
  // The third state of a three-state box counts as not checked.
  return hwnd != nullptr && ::IsDlgButtonChecked(hwnd, id) == BST_CHECKED;
}

bool Win32DialogWindow::AppendSystemMenu(std::uint32_t commandId, const char16_t* text) {
  HWND hwnd = Hwnd();
  // FALSE asks for this window's own copy of the system menu, so the additions touch no other
  // window. The system uses the low four bits of a WM_SYSCOMMAND id itself, so commandId should be
  // a multiple of 16 below 0xF000.
  HMENU menu = hwnd != nullptr ? ::GetSystemMenu(hwnd, FALSE) : nullptr;
  if (menu == nullptr || text == nullptr) return false;
  return ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) != FALSE &&
         ::AppendMenuW(menu, MF_STRING, commandId, W(text)) != FALSE;
}

void Win32DialogWindow::SetIcon(int id) {
  HWND hwnd = Hwnd();
  HICON icon = LoadAppIcon(id);
  if (hwnd == nullptr || icon == nullptr) return;
  ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool Win32DialogWindow::ShowOpenFileDialog(const OpenFileRequest& request, OpenFileResult* result) {
  // RunOpenFileDialog writes through result without a check, so null is turned away here.
  return result != nullptr && RunOpenFileDialog(Hwnd(), request, result);
}

// --- list view ------------------------------------------------------------

int Win32DialogWindow::ListInsertColumn(int id, int index, const char16_t* header, int width) {
  LVCOLUMNW column;
  std::memset(&column, 0, sizeof column);
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  column.fmt = LVCFMT_LEFT;
  column.cx = width;
  column.pszText = const_cast<wchar_t*>(W(header != nullptr ? header : u""));
  column.iSubItem = index;
  // 0 is a valid column index, so a missing control must be reported as -1 before SendTo can
  // answer 0.
  if (!HasControl(id)) return -1;
  return static_cast<int>(SendTo(id, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
}

void Win32DialogWindow::ListSetExtendedStyle(int id, std::uint32_t style) {
  // A mask of 0 makes the style replace the whole extended set: bits left out of it are cleared.
  SendTo(id, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style));
}

int Win32DialogWindow::ListGetItemCount(int id) const {
  return static_cast<int>(SendTo(id, LVM_GETITEMCOUNT, 0, 0));
}

int Win32DialogWindow::ListInsertItem(int id, int index, const char16_t* text) {
  LVITEMW item;
  std::memset(&item, 0, sizeof item);
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<wchar_t*>(W(text != nullptr ? text : u""));
  if (!HasControl(id)) return -1;
  return static_cast<int>(SendTo(id, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool Win32DialogWindow::ListSetItemText(int id, int row, int column, const char16_t* text) {
  LVITEMW item;
  std::memset(&item, 0, sizeof item);
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(W(text != nullptr ? text : u""));
  return SendTo(id, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)) != 0;
}

std::u16string Win32DialogWindow::ListGetItemText(int id, int row, int column) const {
  // The control copies at most the buffer less one unit; a text that fills it
  // may be longer, so ask again with more room.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    LVITEMW item;
    std::memset(&item, 0, sizeof item);
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    buffer[0] = L'\0';
    const auto got = static_cast<std::size_t>(
        SendTo(id, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    // A reply of 254 in a 256-unit buffer is complete; 255 may have been cut, so the size grows to
    // 1024, then 4096, 16384 and 65536. There the loop stops, and a longer text is returned cut to
    // 65535 units.
    if (got + 1 < buffer.size() || buffer.size() >= 65536) {
      return std::u16string(U(buffer.data()), std::min(got, buffer.size() - 1));
    }
    buffer.assign(buffer.size() * 4, L'\0');
  }
}

bool Win32DialogWindow::ListDeleteItem(int id, int row) {
  return SendTo(id, LVM_DELETEITEM, static_cast<WPARAM>(row), 0) != 0;
}

// --- edit -----------------------------------------------------------------

int Win32DialogWindow::EditGetLineCount(int id) const { return static_cast<int>(SendTo(id, EM_GETLINECOUNT, 0, 0)); }

int Win32DialogWindow::EditGetTextLength(int id) const {
  return static_cast<int>(SendTo(id, WM_GETTEXTLENGTH, 0, 0));
}

void Win32DialogWindow::EditSetFocus(int id) {
  if (HWND control = Control(id)) ::SetFocus(control);
}

void Win32DialogWindow::EditSetSel(int id, int start, int end) {
  // As the edit control defines it, 0 and -1 select everything, and a start of -1 removes the
  // selection.
  SendTo(id, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
}

void Win32DialogWindow::EditScrollCaret(int id) { SendTo(id, EM_SCROLLCARET, 0, 0); }

void Win32DialogWindow::EditReplaceSel(int id, const char16_t* text, bool canUndo) {
  if (text == nullptr || !HasControl(id)) return;
  // The selected text about to be replaced is counted too, so the sum may be too high but not too
  // low.
  const std::size_t needed = static_cast<std::size_t>(EditGetTextLength(id)) + std::u16string_view(text).size();
  const auto limit = static_cast<std::size_t>(SendTo(id, EM_GETLIMITTEXT, 0, 0));
  // With a limit of 30000, 29990 units present and 20 to add, 30010 does not fit and the limit
  // becomes 60000. Doubling keeps these raises rare as the text grows.
  if (needed > limit) SendTo(id, EM_SETLIMITTEXT, std::max(needed, limit * 2), 0);
  SendTo(id, EM_REPLACESEL, canUndo ? TRUE : FALSE, reinterpret_cast<LPARAM>(W(text)));
}

// --- painting -------------------------------------------------------------

bool Win32DialogWindow::PaintIconIfMinimized(int id) {
  HWND hwnd = Hwnd();
  // Returning before BeginPaint leaves the update region untouched, so the caller can still paint
  // normally.
  if (hwnd == nullptr || !::IsIconic(hwnd)) return false;
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  ::SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rect;
  ::GetClientRect(hwnd, &rect);
  // Centres the icon, rounding up: a 101-unit client area and a 32-unit icon give (101 - 32 + 1) /
  // 2 = 35.
  const int x = (rect.right - rect.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (rect.bottom - rect.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  if (HICON icon = LoadAppIcon(id)) ::DrawIcon(dc, x, y, icon);
  ::EndPaint(hwnd, &ps);
  return true;
}

LResult Win32DialogWindow::IconResult(int id) { return reinterpret_cast<LResult>(LoadAppIcon(id)); }

// --- session end and display ------------------------------------------------

bool Win32DialogWindow::SetShutdownBlockReason(const char16_t* reason) {
  HWND hwnd = Hwnd();
  if (hwnd == nullptr) return false;
  // Null withdraws the reason. The system accepts these calls only from the thread that created
  // the window.
  if (reason == nullptr) return ::ShutdownBlockReasonDestroy(hwnd) != FALSE;
  return ::ShutdownBlockReasonCreate(hwnd, W(reason)) != FALSE;
}

int Win32DialogWindow::Dpi() const {
  HWND hwnd = Hwnd();
  // The window's own DPI exists from Windows 10 1607 on; before, every window
  // has the system's.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  // Looked up by name, once per process, so the program still loads where user32.dll lacks the
  // function.
  static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (hwnd != nullptr && dpiForWindow != nullptr) {
    if (const UINT dpi = dpiForWindow(hwnd)) return static_cast<int>(dpi);
  }
  // Without a window this is the screen's DC, so a system value is available even then; 96, the
  // 100% scale, is the last resort.
  HDC dc = ::GetDC(hwnd);
  const int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc != nullptr) ::ReleaseDC(hwnd, dc);
  return dpi > 0 ? dpi : 96;
}

}  // namespace ui::win32
