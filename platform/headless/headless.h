// The headless ui: an in-memory model of the shown dialogs that tests and the
// command line inspect and drive from any thread.
//
// Each thread that calls DoModal gets a real message queue, shared by the
// dialogs it shows (as a thread's queue is on Windows): posted messages are
// handled there in the order each thread posted them; sent messages block the
// sender until handled (a send from the dialog's own thread is a direct call);
// control calls from other threads are marshalled there the same way. Sent
// messages and marshalled calls wait in the one queue with the posted ones, in
// the order they came (Windows hands sent messages over first; the program
// relies on neither), so a Driver read made after a post sees it handled. Message
// boxes and the about box are modal: they run a nested loop on the dialog's
// thread that keeps handling the queue until they end. A message box is ended
// by a test or the command line, or at once under the AutoOk policy; each one
// is recorded with its text, caption, type and whether it had an owner.
//
// A dialog ends in this order: its loop returns; posts, sends and marshalled
// calls to it fail from then on (the poster keeps the buffer and frees it);
// private messages (WM_USER and up) still queued for it are handled, so the
// buffers they carry are freed; other queued input is dropped and waiting
// senders get 0; WM_DESTROY reaches the dialog; its controls go away. A
// control wrapper or handle kept past that fails harmlessly.
//
// The edit control counts display lines as the real one does for text that
// does not wrap: one line per "\r\n" plus the line after the last one (so an
// empty pane, and the empty line after a final "\r\n", count one each); a
// lone "\r" or "\n" is no line break. The real control also counts every
// screen row of a wrapped long line; the model does not wrap, so a long line
// counts once here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace ui::headless {

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  std::uint32_t type = 0;
  bool owned = false;  // shown with an owner window
};

struct ListSnapshot {
  std::vector<std::u16string> headers;
  std::vector<int> widths;
  std::vector<std::vector<std::u16string>> rows;  // rows[row][column]
  std::uint32_t extendedStyle = 0;
};

// An entry appended to the system menu; a separator has no command and no text.
struct SystemMenuEntry {
  bool separator = false;
  std::uint32_t commandId = 0;
  std::u16string text;
};

enum class MessageBoxPolicy {
  AutoOk,  // every box is recorded and answered with IDOK at once (default)
  Manual,  // a box waits until AnswerMessageBox
};

// System commands the model's default handling knows (others do nothing).
constexpr std::uint32_t SC_MINIMIZE = 0xF020;
constexpr std::uint32_t SC_RESTORE = 0xF120;

// Thread-safe access to the dialog shown now (the top one: the innermost when
// the about box is open). Every call may come from any thread.
class Driver {
 public:
  // Waits until a dialog with the template `templateId` (or this dialog
  // object) is shown and its OnInitDialog has returned. Real milliseconds.
  static bool WaitForDialog(int templateId, std::uint32_t realMs);
  static bool WaitForDialog(const Dialog& dialog, std::uint32_t realMs);
  // True while a dialog of the template is shown.
  static bool IsShown(int templateId);
  // Template id of the top dialog, 0 when none is shown.
  static int TopTemplate();

  // --- operator actions (posted to the top dialog's thread) ---
  static void Click(int controlId);                  // WM_COMMAND BN_CLICKED; a check box toggles first
  static void SetCheck(int controlId, bool checked); // state only, no notification
  static void SystemCommand(std::uint32_t id);       // WM_SYSCOMMAND
  static void Close();                               // the system-menu close of the top dialog
  static void PressEscape();                         // WM_COMMAND IDCANCEL
  // A push button with the focus is clicked; otherwise the default button
  // (IDOK when the template has none).
  static void PressEnter();
  // The next open-file dialog returns this choice (or is cancelled); with
  // nothing queued it is cancelled.
  static void QueueFileChoice(const std::u16string& path, const std::u16string& folder);
  static void QueueFileCancel();
  // How many open-file dialogs were shown, and the request of the last one.
  static int FileDialogCount();
  static OpenFileRequest LastFileRequest();

  // --- message boxes ---
  static void SetMessageBoxPolicy(MessageBoxPolicy policy);
  static std::vector<MessageBoxRecord> MessageBoxes();  // every box shown, in order
  static void ClearMessageBoxes();
  // Waits until a box is open (Manual policy) and answers the innermost one;
  // false on time-out.
  static bool AnswerMessageBox(int result, std::uint32_t realMs);
  static bool IsMessageBoxOpen();

  // --- state of the top dialog (read on its thread; empty when none) ---
  static std::u16string Caption();
  static std::u16string Text(int controlId);
  static bool Checked(int controlId);
  static ListSnapshot List(int controlId);
  static int EditLineCount(int controlId);
  static std::vector<std::u16string> ControlIds();  // "id kind text" per control, in tab order
  static bool HasFocus(int controlId);
  static std::vector<SystemMenuEntry> SystemMenu();  // appended entries
  static int BigIcon();                              // icon resource set on the window, 0 if none
  static bool IsMinimized();
  // The reason the top dialog gave for holding up a log-off or shutdown; empty when none.
  static std::u16string ShutdownBlockReason();
  // Dots per inch of the display, as every dialog reports it (96 until set).
  static void SetDisplayDpi(int dpi);

  // Runs `fn` on the top dialog's thread and waits for it; false (fn not run)
  // when no dialog is shown or it ends first.
  static bool RunOnDialogThread(const std::function<void()>& fn);
  // Waits until the top dialog's queue is empty and its thread waits in a loop.
  static bool WaitIdle(std::uint32_t realMs);

  // Called on the dialog's thread after every handled message (the command
  // line redraws from here). Null removes it. Returns once no call of the old
  // observer is running on another thread, so what it uses may then be freed.
  static void SetChangeObserver(std::function<void()> observer);
};

// Describes what the top dialog shows, one item a line: its caption, then each
// control in tab order (for the README's main job).
std::u16string DescribeDialog();

}  // namespace ui::headless
