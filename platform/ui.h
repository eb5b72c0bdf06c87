// The ui seam: one modal dialog with its controls, message boxes, the open-file
// dialog and window messages.
//
// Real Win32 dialogs from resources/*.rc on Windows (platform/win32/ui_*.cpp); a
// headless model elsewhere (platform/headless) that tests and the command line
// inspect and drive. The dialog logic above this header is the same for both.
//
// Threading, as on Windows: every control belongs to the dialog's thread. Posted
// messages are queued and handled on that thread in the order each thread posted
// them. SendMessage from another thread blocks until the dialog's thread has
// handled it. List-view calls made off the dialog's thread are sent to it the
// same way (the start-up search inserts rows from its own thread).
#pragma once

#include <cstdint>
#include <string>

namespace ui {

using Hwnd = void*;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr std::uint32_t WM_ENDSESSION = 0x0016;
constexpr std::uint32_t WM_QUERYDRAGICON = 0x0037;
constexpr std::uint32_t WM_POWERBROADCAST = 0x0218;
constexpr std::uint32_t PBT_APMSUSPEND = 0x0004;
constexpr std::uint32_t PBT_APMRESUMEAUTOMATIC = 0x0012;
constexpr std::uint32_t WM_INITDIALOG = 0x0110;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
constexpr std::uint32_t WM_USER = 0x0400;
constexpr std::uint32_t BN_CLICKED = 0;
constexpr std::uint32_t SC_CLOSE = 0xF060;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// MessageBox types used by the program (OK button only, optional icon).
constexpr std::uint32_t MB_OK = 0x0;
constexpr std::uint32_t MB_ICONERROR = 0x10;
constexpr std::uint32_t MB_ICONWARNING = 0x30;

// Posts a message to a window's queue; false when the window is gone.
bool PostMessage(Hwnd window, std::uint32_t msg, WParam wParam, LParam lParam);
// Sends a message and waits until the window's thread has handled it.
LResult SendMessage(Hwnd window, std::uint32_t msg, WParam wParam, LParam lParam);
// Modal message box; `owner` may be null. Returns the button pressed (IDOK).
int MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, std::uint32_t type);

class DialogWindow;  // the platform's side of a shown dialog

// A list view in report mode (control wrapper; valid while its dialog is shown).
class ListView {
 public:
  ListView() = default;
  ListView(DialogWindow* window, int id) : window_(window), id_(id) {}
  bool IsValid() const { return window_ != nullptr; }
  // Inserts a left-aligned column; returns its index or -1.
  int InsertColumn(int index, const char16_t* header, int width);
  void SetExtendedStyle(std::uint32_t style);  // LVS_EX_FULLROWSELECT = 0x20
  int GetItemCount() const;
  // Inserts a row with the text of column 0; returns its index or -1.
  int InsertItem(int index, const char16_t* text);
  bool SetItemText(int row, int column, const char16_t* text);
  std::u16string GetItemText(int row, int column) const;
  bool DeleteItem(int row);

 private:
  DialogWindow* window_ = nullptr;
  int id_ = 0;
};

// A multi-line edit control.
class EditBox {
 public:
  EditBox() = default;
  EditBox(DialogWindow* window, int id) : window_(window), id_(id) {}
  bool IsValid() const { return window_ != nullptr; }
  // Display lines as the control counts them (the empty line after a final line
  // break counts; the headless model counts one row per line, wrapping aside).
  int GetLineCount() const;
  int GetTextLength() const;
  void SetFocus();
  void SetSel(int start, int end);
  void ScrollCaret();
  void ReplaceSel(const char16_t* text, bool canUndo);
  void SetText(const char16_t* text);
  std::u16string GetText() const;

 private:
  DialogWindow* window_ = nullptr;
  int id_ = 0;
};

struct OpenFileRequest {
  bool fileMustExist = true;
  bool hideReadOnly = true;
  std::u16string initialName;       // "*.cfg"
  std::u16string defaultExtension;  // "cfg"
  struct Filter {
    std::u16string label, pattern;
  };
  Filter filters[2];
};
struct OpenFileResult {
  std::u16string path;    // full path of the chosen file
  std::u16string folder;  // file-system path of the folder of the selection
};

// Base of the program's dialogs, in the manner of the framework's dialog class:
// construct with a template id, DoModal shows it and returns when it ends.
class Dialog {
 public:
  explicit Dialog(int templateId) : templateId_(templateId) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Shows the dialog modally on the calling thread and runs its message loop
  // until EndDialog; returns the value given to EndDialog (-1 if it cannot be shown).
  std::intptr_t DoModal();
  void EndDialog(std::intptr_t result);
  Hwnd GetSafeHwnd() const;
  int TemplateId() const { return templateId_; }

  // Controls of the shown dialog (invalid wrappers when there is no such control).
  bool HasControl(int id) const;
  ListView GetListView(int id);
  EditBox GetEditBox(int id);
  std::u16string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const char16_t* text);
  bool IsDlgButtonChecked(int id) const;
  // Appends a separator and an entry to the system menu; false without one.
  bool AppendSystemMenu(std::uint32_t commandId, const char16_t* text);
  // Loads a string of the program's resources; empty when missing.
  static std::u16string LoadString(int id);
  // Sets the window's big and small icon from icon resource `id`.
  void SetIcon(int id);
  // Runs the open-file dialog modally; false when the user did not confirm.
  bool ShowOpenFileDialog(const OpenFileRequest& request, OpenFileResult* result);
  int MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t type);

  // Called by the platform on the dialog's thread.
  // WM_INITDIALOG: controls exist; return true to let the system set the focus.
  virtual bool OnInitDialog() { return true; }
  // Every message; return true and set *result when handled (the message map).
  virtual bool OnMessage(std::uint32_t msg, WParam wParam, LParam lParam, LResult* result) = 0;
  // Esc, Enter and the system-menu close end the dialog by default.
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual void OnOK() { EndDialog(IDOK); }

  DialogWindow* Window() const { return window_; }
  void AttachWindow(DialogWindow* window) { window_ = window; }

 private:
  int templateId_;
  DialogWindow* window_ = nullptr;
};

// What a platform implements for a shown dialog. Control ids as in the template.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual Hwnd Handle() const = 0;
  virtual void End(std::intptr_t result) = 0;
  virtual bool HasControl(int id) const = 0;
  virtual std::u16string GetText(int id) const = 0;
  virtual void SetText(int id, const char16_t* text) = 0;
  virtual bool IsChecked(int id) const = 0;
  virtual bool AppendSystemMenu(std::uint32_t commandId, const char16_t* text) = 0;
  virtual void SetIcon(int id) = 0;
  virtual bool ShowOpenFileDialog(const OpenFileRequest& request, OpenFileResult* result) = 0;
  // list view
  virtual int ListInsertColumn(int id, int index, const char16_t* header, int width) = 0;
  virtual void ListSetExtendedStyle(int id, std::uint32_t style) = 0;
  virtual int ListGetItemCount(int id) const = 0;
  virtual int ListInsertItem(int id, int index, const char16_t* text) = 0;
  virtual bool ListSetItemText(int id, int row, int column, const char16_t* text) = 0;
  virtual std::u16string ListGetItemText(int id, int row, int column) const = 0;
  virtual bool ListDeleteItem(int id, int row) = 0;
  // edit
  virtual int EditGetLineCount(int id) const = 0;
  virtual int EditGetTextLength(int id) const = 0;
  virtual void EditSetFocus(int id) = 0;
  virtual void EditSetSel(int id, int start, int end) = 0;
  virtual void EditScrollCaret(int id) = 0;
  virtual void EditReplaceSel(int id, const char16_t* text, bool canUndo) = 0;
  // While the window is minimised, draws icon `id` centred in the client area
  // and returns true; otherwise false (the dialog paints as usual).
  virtual bool PaintIconIfMinimized(int id) = 0;
  // The loaded icon `id` as a message result (WM_QUERYDRAGICON).
  virtual LResult IconResult(int id) = 0;
  // Gives the reason shown while this window holds up a log-off or shutdown
  // (ShutdownBlockReasonCreate); null withdraws it. False when it cannot.
  virtual bool SetShutdownBlockReason(const char16_t* /*reason*/) { return false; }
  // Dots per inch of the window's display (96 at 100 % scaling).
  virtual int Dpi() const { return 96; }
};

// Resource ids and control ids of the program's dialogs.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;

}  // namespace ui
