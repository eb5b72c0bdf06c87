// Internals of the headless ui: the per-thread message queue, the shown
// windows and the registry that the Driver and the message functions share.
//
// Locks: the registry's mutex may be held while taking a queue's mutex, never
// the other way round. Neither is held while a message is handled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/ui.h"
#include "resources/dialog_templates.h"

namespace ui::headless::detail {

class HeadlessWindow;

// Dots per inch of the model's display, as every window reports it.
int DisplayDpi();
void SetDisplayDpi(int dpi);

// What a sender or a marshalled caller waits on.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;  // handled (false when the window ended first)
  LResult result = 0;

  void Finish(bool handled, LResult value);
  void Wait();
};

struct QueueItem {
  enum class Kind {
    Post,   // a posted message
    Send,   // a sent message; `waiter` gets the result
    Call,   // a function to run on the thread; `waiter` when the caller waits
    Input,  // an operator action (dropped if its window ends first)
  };
  Kind kind = Kind::Post;
  std::shared_ptr<HeadlessWindow> target;
  std::uint32_t msg = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  std::function<void()> fn;
  std::shared_ptr<Waiter> waiter;
};

// The message queue of one thread that shows dialogs, shared by all of them
// (the main dialog and the modal boxes it opens).
class ThreadQueue {
 public:
  // The calling thread's queue, made on first use.
  static std::shared_ptr<ThreadQueue> ForThisThread();
  // The calling thread's queue if it has one.
  static ThreadQueue* Current();

  bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }
  // Appends an item and wakes the loop. Callers hold the registry's lock, so
  // that a window cannot end between the check and the push.
  void Push(QueueItem item);
  // Wakes the loop to test its end condition again.
  void Wake();
  // Handles items until `done` holds; `done` is tested under the queue's lock
  // and must read only atomics.
  void RunLoop(const std::function<bool()>& done);
  // Removes and returns the items aimed at `window`, keeping the others in order.
  std::deque<QueueItem> TakeItemsFor(const HeadlessWindow* window);
  // Waits until the queue is empty and the thread waits in a loop.
  bool WaitIdle(std::uint32_t realMs);

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idleCv_;
  std::deque<QueueItem> items_;
  bool idle_ = false;
};

// One control of a shown dialog (touched only on the dialog's thread).
struct Control {
  int id = 0;
  res::ControlKind kind = res::ControlKind::Static;
  std::uint32_t style = 0;
  std::u16string text;
  bool checked = false;
  // list view
  std::vector<std::u16string> headers;
  std::vector<int> widths;
  std::vector<std::vector<std::u16string>> rows;
  std::uint32_t extendedStyle = 0;
  // edit
  int selStart = 0;
  int selEnd = 0;
};

// A shown dialog. Its controls live on the dialog's thread: a call from any
// other thread is marshalled there and waits; once the dialog has ended every
// call fails harmlessly. The object itself is kept for the life of the process,
// so a handle or control wrapper kept past the end never dangles.
class HeadlessWindow final : public DialogWindow, public std::enable_shared_from_this<HeadlessWindow> {
 public:
  enum class State { Open, Closing, Gone };

  HeadlessWindow(Dialog* dialog, const res::DialogTemplate& tmpl, std::shared_ptr<ThreadQueue> queue);

  // --- DialogWindow ---
  Hwnd Handle() const override;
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

  // --- the model's own, on the dialog's thread ---
  Dialog* Owner() const { return dialog_; }
  const res::DialogTemplate& Template() const { return tmpl_; }
  ThreadQueue& Queue() const { return *queue_; }
  const std::shared_ptr<ThreadQueue>& QueuePtr() const { return queue_; }
  State GetState() const { return state_.load(std::memory_order_acquire); }
  void SetState(State s) { state_.store(s, std::memory_order_release); }
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  std::intptr_t Result() const { return result_.load(std::memory_order_acquire); }

  // Handles one message as the system would: the dialog's message map, then
  // the default handling of the dialog manager.
  LResult Dispatch(std::uint32_t msg, WParam wParam, LParam lParam);
  void FocusFirstTabStop();
  void Click(int id);
  void SetCheck(int id, bool checked);
  void PressEnter();
  void ClearControls();

  std::u16string Caption() const { return tmpl_.caption; }
  std::vector<std::u16string> ControlIds() const;
  std::u16string Describe() const;
  ListSnapshot List(int id) const;
  bool HasFocus(int id) const { return focus_ == id; }
  std::vector<SystemMenuEntry> SystemMenu() const { return systemMenu_; }
  int BigIcon() const { return bigIcon_; }
  bool IsMinimized() const { return minimized_; }
  std::u16string ShutdownBlockReason() const { return blockReason_; }

  // Runs `fn` on the dialog's thread: at once when called there, else
  // marshalled and waited for. False when the dialog has ended (fn not run).
  bool RunOnThread(const std::function<void()>& fn) const;

 private:
  Control* Find(int id);
  const Control* Find(int id) const;
  Control* FindKind(int id, res::ControlKind kind);
  const Control* FindKind(int id, res::ControlKind kind) const;
  LResult DefaultHandling(std::uint32_t msg, WParam wParam, LParam lParam);
  // Reads or changes the controls on the dialog's thread.
  template <typename R, typename F>
  R OnThread(R failed, F&& fn) const;

  Dialog* const dialog_;
  const res::DialogTemplate& tmpl_;
  const std::shared_ptr<ThreadQueue> queue_;
  std::atomic<State> state_{State::Open};
  std::atomic<bool> ended_{false};
  std::atomic<std::intptr_t> result_{0};

  // dialog's thread only
  std::vector<Control> controls_;
  int focus_ = 0;
  std::vector<SystemMenuEntry> systemMenu_;
  int bigIcon_ = 0;
  int smallIcon_ = 0;
  bool minimized_ = false;
  std::u16string blockReason_;  // empty while the window holds nothing up
};

// An open message box waiting for its answer.
struct OpenBox {
  std::atomic<bool> answered{false};
  std::atomic<int> result{IDOK};
  std::shared_ptr<ThreadQueue> queue;  // the loop to wake; null off a dialog thread
};

// State shared by the Driver, the message functions and DoModal.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;  // a dialog was shown, initialised or ended; a box opened or answered
  // Shown dialogs in the order shown, with their state; ended ones move to `gone`.
  std::vector<std::shared_ptr<HeadlessWindow>> shown;
  std::vector<const HeadlessWindow*> initialised;
  std::vector<std::shared_ptr<HeadlessWindow>> gone;

  MessageBoxPolicy policy = MessageBoxPolicy::AutoOk;
  std::vector<MessageBoxRecord> boxes;
  std::vector<std::shared_ptr<OpenBox>> openBoxes;  // innermost last

  struct FileAnswer {
    bool confirm = false;
    std::u16string path, folder;
  };
  std::deque<FileAnswer> fileAnswers;
  int fileDialogCount = 0;
  OpenFileRequest lastFileRequest;

  std::shared_ptr<const std::function<void()>> observer;
  // Calls of the observer in progress and the threads making them, so that a
  // caller replacing it knows the old one has returned (it may own what it uses).
  int observerCalls = 0;
  std::thread::id observerThread;
  std::condition_variable observerDone;

  // Under mu: the dialog with this handle that is still open (or closing, when
  // `closingToo`), else null.
  std::shared_ptr<HeadlessWindow> FindLocked(Hwnd hwnd, bool closingToo) const;
  // Under mu: the top open dialog, else null.
  std::shared_ptr<HeadlessWindow> TopLocked() const;
  bool IsInitialisedLocked(const HeadlessWindow* w) const;
};

// The process's registry (never destroyed, so late threads may still use it).
Registry& Reg();
std::shared_ptr<HeadlessWindow> TopWindow();
// Queues an item for the dialog with this handle if it is still open; false otherwise.
bool Enqueue(Hwnd hwnd, QueueItem item);
// Calls the change observer, if any (on the dialog's thread).
void NotifyChange();

}  // namespace ui::headless::detail
