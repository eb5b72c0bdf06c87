// The headless ui: an in-memory model of the shown dialogs that tests and the
// command line inspect and drive from any thread.
//
// The dialog runs on the thread that called DoModal, with a real message queue:
// posted messages are handled there in order, sent messages block the sender
// until handled, control calls from other threads are marshalled there. Message
// boxes are modal: they run a nested loop on the dialog's thread until answered
// (by a test, by the command line, or at once under the AutoOk policy), and each
// one is recorded with its text, caption and whether it had an owner.
//
// The edit control counts display lines as the real one does for text that does
// not wrap: one line per line break plus the line after the last one (so the
// empty line after a final "\r\n" counts). The real control also counts every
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
};

enum class MessageBoxPolicy {
  AutoOk,  // every box is recorded and answered with IDOK at once (default)
  Manual,  // a box waits until AnswerMessageBox
};

// Thread-safe access to the dialog shown now (the innermost one when the about
// box is open). Every call may come from any thread.
class Driver {
 public:
  // Waits until a dialog with the template `templateId` is shown and initialised.
  static bool WaitForDialog(int templateId, std::uint32_t realMs);
  // True while a dialog of the template is shown.
  static bool IsShown(int templateId);

  // --- operator actions (posted to the dialog's thread) ---
  static void Click(int controlId);                 // WM_COMMAND BN_CLICKED; a check box toggles first
  static void SetCheck(int controlId, bool checked); // state only, no notification
  static void SystemCommand(std::uint32_t id);       // WM_SYSCOMMAND
  static void Close();                               // the system-menu close of the top dialog
  // The next open-file dialog returns this choice (or is cancelled).
  static void QueueFileChoice(const std::u16string& path, const std::u16string& folder);
  static void QueueFileCancel();
  // How many open-file dialogs were shown, and the request of the last one.
  static int FileDialogCount();
  static OpenFileRequest LastFileRequest();

  // --- message boxes ---
  static void SetMessageBoxPolicy(MessageBoxPolicy policy);
  static std::vector<MessageBoxRecord> MessageBoxes();  // every box shown, in order
  static void ClearMessageBoxes();
  // Waits until a box is open (Manual policy) and answers it; false on time-out.
  static bool AnswerMessageBox(int result, std::uint32_t realMs);
  static bool IsMessageBoxOpen();

  // --- state (read on the dialog's thread) ---
  static std::u16string Caption();
  static std::u16string Text(int controlId);
  static bool Checked(int controlId);
  static ListSnapshot List(int controlId);
  static int EditLineCount(int controlId);
  static std::vector<std::u16string> ControlIds();  // "id kind text" per control, in tab order
  static bool HasFocus(int controlId);
  static std::vector<std::u16string> SystemMenu();   // appended entries
  static int BigIcon();                              // icon resource set on the window, 0 if none

  // Runs `fn` on the dialog's thread and waits for it.
  static bool RunOnDialogThread(const std::function<void()>& fn);
  // Waits until the dialog's queue is empty and the thread is idle in its loop.
  static bool WaitIdle(std::uint32_t realMs);

  // Called on the dialog's thread after every handled message (the command
  // line redraws from here). Null removes it.
  static void SetChangeObserver(std::function<void()> observer);
};

// Describes what the main dialog shows, one item a line (for the README's main job).
std::u16string DescribeDialog();

}  // namespace ui::headless
