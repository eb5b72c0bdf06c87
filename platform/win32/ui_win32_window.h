// The platform's window of a shown dialog: controls reached by id through the
// system's messages (list-view and edit messages, the system menu, icons).
//
// A dialog's controls may be used from other threads (the start-up search
// inserts list rows); the system then sends the messages to the dialog's
// thread. Such a thread may still hold a control wrapper after the dialog has
// closed, so a window object is never freed: once its window is destroyed it
// only forgets the handle, and every call then fails quietly. One small object
// stays behind per dialog shown.
#pragma once

#include <atomic>

#include "platform/ui.h"
#include "platform/win32/win32_api.h"

namespace ui::win32 {

class Win32DialogWindow final : public DialogWindow {
 public:
  explicit Win32DialogWindow(HWND hwnd) : hwnd_(hwnd) {}
  void Forget() { hwnd_.store(nullptr); }

  Hwnd Handle() const override { return hwnd_.load(); }
  void End(std::intptr_t result) override;
  bool HasControl(int id) const override;
  std::u16string GetText(int id) const override;
  void SetText(int id, const char16_t* text) override;
  bool IsChecked(int id) const override;
  bool AppendSystemMenu(std::uint32_t commandId, const char16_t* text) override;
  void SetIcon(int id) override;
  bool ShowOpenFileDialog(const OpenFileRequest& request, OpenFileResult* result) override;

  int ListInsertColumn(int id, int index, const char16_t* header, int width) override;
  void ListSetExtendedStyle(int id, std::uint32_t style) override;
  int ListGetItemCount(int id) const override;
  int ListInsertItem(int id, int index, const char16_t* text) override;
  bool ListSetItemText(int id, int row, int column, const char16_t* text) override;
  std::u16string ListGetItemText(int id, int row, int column) const override;
  bool ListDeleteItem(int id, int row) override;

  int EditGetLineCount(int id) const override;
  int EditGetTextLength(int id) const override;
  void EditSetFocus(int id) override;
  void EditSetSel(int id, int start, int end) override;
  void EditScrollCaret(int id) override;
  void EditReplaceSel(int id, const char16_t* text, bool canUndo) override;

  bool PaintIconIfMinimized(int id) override;
  LResult IconResult(int id) override;
  bool SetShutdownBlockReason(const char16_t* reason) override;
  int Dpi() const override;

 private:
  HWND Hwnd() const { return hwnd_.load(); }
  HWND Control(int id) const;
  LRESULT SendTo(int id, UINT msg, WPARAM wParam, LPARAM lParam) const;

  std::atomic<HWND> hwnd_;
};

// The program's icon resource `id`, loaded once (shared, never destroyed).
HICON LoadAppIcon(int id);
HINSTANCE AppInstance();

// The item-based open-file dialog, owned by `owner`.
bool RunOpenFileDialog(HWND owner, const OpenFileRequest& request, OpenFileResult* result);

}  // namespace ui::win32
