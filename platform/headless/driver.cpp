// The test and command-line driver of the headless model.
#include <chrono>

#include "platform/headless/model.h"

namespace ui::headless {

using namespace detail;

namespace {

// Posts an operator action to the top dialog; it runs there in queue order.
void PostInput(std::function<void(HeadlessWindow&)> action) {
  // TopWindow releases the registry's lock before returning, so the dialog may start closing
  // before the item is queued. Enqueue looks the handle up again and refuses it then.
  std::shared_ptr<HeadlessWindow> top = TopWindow();
  if (!top) return;
  QueueItem item;
  item.kind = QueueItem::Kind::Input;
  HeadlessWindow* window = top.get();  // kept alive by the item's target
  item.fn = [window, action = std::move(action)] { action(*window); };
  // The result is ignored: an action for a dialog that is already closing vanishes, just as it
  // does when no dialog is shown.
  Enqueue(top->Handle(), std::move(item));
}

// Reads the top dialog on its thread.
template <typename R, typename F>
R ReadTop(R fallback, F fn) {
  std::shared_ptr<HeadlessWindow> top = TopWindow();
  if (!top) return fallback;
  // Keeps the fallback when the dialog ends first, because RunOnThread then returns without
  // running the function. It waits for the function otherwise, so capturing these locals by
  // reference is sound.
  R out = fallback;
  top->RunOnThread([&] { out = fn(*top); });
  return out;
}

// The low 16 bits of the parameter carry the control id and the bits above them the notification
// code. With code 0 the id stands alone: id 2 gives 2.
constexpr WParam Command(int id) { return static_cast<WParam>(id) & 0xFFFF; }  // BN_CLICKED is 0

// The match runs under the registry's lock, so it may only read what is fixed for the window's
// life, such as its template or owner. Marshalling to the dialog's thread from here could
// deadlock, since that thread takes the same lock. The condition is tested before the first wait,
// so a dialog already up returns at once.
bool WaitShown(std::uint32_t realMs, const std::function<bool(const HeadlessWindow&)>& match) {
  Registry& reg = Reg();
  std::unique_lock<std::mutex> lock(reg.mu);
  return reg.cv.wait_for(lock, std::chrono::milliseconds(realMs), [&] {
    for (const auto& w : reg.shown) {
      // DoModal lists a window in `shown` before it dispatches WM_INITDIALOG. Without the second
      // test a caller could start driving a dialog whose controls are not yet filled in.
      if (w->GetState() == HeadlessWindow::State::Open && reg.IsInitialisedLocked(w.get()) && match(*w)) return true;
    }
    return false;
  });
}

}  // namespace

bool Driver::WaitForDialog(int templateId, std::uint32_t realMs) {
  return WaitShown(realMs, [templateId](const HeadlessWindow& w) { return w.Template().id == templateId; });
}

bool Driver::WaitForDialog(const Dialog& dialog, std::uint32_t realMs) {
  // Compares the address of the dialog object, which tells apart two dialogs made from the same
  // template.
  return WaitShown(realMs, [&dialog](const HeadlessWindow& w) { return w.Owner() == &dialog; });
}

// Looks at every open dialog, not just the top one, and does not ask for initialisation: it can be
// true while WaitForDialog is still waiting for the same template.
bool Driver::IsShown(int templateId) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  for (const auto& w : reg.shown) {
    if (w->GetState() == HeadlessWindow::State::Open && w->Template().id == templateId) return true;
  }
  return false;
}

int Driver::TopTemplate() {
  std::shared_ptr<HeadlessWindow> top = TopWindow();
  return top ? top->Template().id : 0;
}

void Driver::Click(int controlId) {
  PostInput([controlId](HeadlessWindow& w) { w.Click(controlId); });
}

void Driver::SetCheck(int controlId, bool checked) {
  PostInput([controlId, checked](HeadlessWindow& w) { w.SetCheck(controlId, checked); });
}

void Driver::SystemCommand(std::uint32_t id) {
  PostInput([id](HeadlessWindow& w) { w.Dispatch(WM_SYSCOMMAND, id, 0); });
}

void Driver::Close() { SystemCommand(SC_CLOSE); }

void Driver::PressEscape() {
  PostInput([](HeadlessWindow& w) { w.Dispatch(WM_COMMAND, Command(IDCANCEL), 0); });
}

void Driver::PressEnter() {
  PostInput([](HeadlessWindow& w) { w.PressEnter(); });
}

void Driver::QueueFileChoice(const std::u16string& path, const std::u16string& folder) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  reg.fileAnswers.push_back(Registry::FileAnswer{true, path, folder});
}

void Driver::QueueFileCancel() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  // A default answer has `confirm` false, which is the cancel. It goes behind the answers already
  // queued, so choices and cancels keep their order.
  reg.fileAnswers.push_back(Registry::FileAnswer{});
}

int Driver::FileDialogCount() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  return reg.fileDialogCount;
}

OpenFileRequest Driver::LastFileRequest() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  return reg.lastFileRequest;
}

void Driver::SetMessageBoxPolicy(MessageBoxPolicy policy) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  // MessageBox reads the policy once, as a box opens. A box already waiting under Manual keeps
  // waiting after a switch to AutoOk and still needs its answer.
  reg.policy = policy;
}

std::vector<MessageBoxRecord> Driver::MessageBoxes() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  return reg.boxes;
}

void Driver::ClearMessageBoxes() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  // Forgets the records only. Boxes still waiting are held in `openBoxes` and stay open.
  reg.boxes.clear();
}

bool Driver::AnswerMessageBox(int result, std::uint32_t realMs) {
  Registry& reg = Reg();
  std::shared_ptr<OpenBox> box;
  {
    std::unique_lock<std::mutex> lock(reg.mu);
    if (!reg.cv.wait_for(lock, std::chrono::milliseconds(realMs), [&reg] { return !reg.openBoxes.empty(); })) {
      return false;
    }
    // The newest box is last. If box B opens from a handler running inside box A's loop, the list
    // is A, B: the first answer ends B and the second ends A. Removing it under the same lock
    // keeps two callers from answering one box.
    box = reg.openBoxes.back();
    reg.openBoxes.pop_back();
    // The result must be stored before the flag. MessageBox reads the result as soon as it sees
    // `answered`, and in the other order could return the initial IDOK.
    box->result.store(result, std::memory_order_release);
    box->answered.store(true, std::memory_order_release);
    // Reaches a box opened off a dialog thread, which waits on this condition variable.
    reg.cv.notify_all();
  }
  // A box on a dialog thread sleeps on its queue instead, so the loop there has to be woken to
  // test `answered` again. The local pointer keeps the box alive even if MessageBox has already
  // returned.
  if (box->queue) box->queue->Wake();
  return true;
}

bool Driver::IsMessageBoxOpen() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  return !reg.openBoxes.empty();
}

std::u16string Driver::Caption() {
  return ReadTop(std::u16string(), [](const HeadlessWindow& w) { return w.Caption(); });
}

std::u16string Driver::Text(int controlId) {
  return ReadTop(std::u16string(), [controlId](const HeadlessWindow& w) { return w.GetText(controlId); });
}

bool Driver::Checked(int controlId) {
  return ReadTop(false, [controlId](const HeadlessWindow& w) { return w.IsChecked(controlId); });
}

ListSnapshot Driver::List(int controlId) {
  return ReadTop(ListSnapshot(), [controlId](const HeadlessWindow& w) { return w.List(controlId); });
}

int Driver::EditLineCount(int controlId) {
  return ReadTop(0, [controlId](const HeadlessWindow& w) { return w.EditGetLineCount(controlId); });
}

std::vector<std::u16string> Driver::ControlIds() {
  return ReadTop(std::vector<std::u16string>(), [](const HeadlessWindow& w) { return w.ControlIds(); });
}

bool Driver::HasFocus(int controlId) {
  return ReadTop(false, [controlId](const HeadlessWindow& w) { return w.HasFocus(controlId); });
}

std::vector<SystemMenuEntry> Driver::SystemMenu() {
  return ReadTop(std::vector<SystemMenuEntry>(), [](const HeadlessWindow& w) { return w.SystemMenu(); });
}

int Driver::BigIcon() {
  return ReadTop(0, [](const HeadlessWindow& w) { return w.BigIcon(); });
}

bool Driver::IsMinimized() {
  return ReadTop(false, [](const HeadlessWindow& w) { return w.IsMinimized(); });
}

std::u16string Driver::ShutdownBlockReason() {
  return ReadTop(std::u16string(), [](const HeadlessWindow& w) { return w.ShutdownBlockReason(); });
}

// The qualifier is needed: inside this member the plain name would find the member itself and
// recurse.
void Driver::SetDisplayDpi(int dpi) { detail::SetDisplayDpi(dpi); }

bool Driver::RunOnDialogThread(const std::function<void()>& fn) {
  std::shared_ptr<HeadlessWindow> top = TopWindow();
  return top && top->RunOnThread(fn);
}

bool Driver::WaitIdle(std::uint32_t realMs) {
  std::shared_ptr<HeadlessWindow> top = TopWindow();
  // The queue is shared by the dialogs of that thread, so work waiting for a dialog underneath
  // also delays this. The answer holds only until the next item is pushed.
  return top && top->Queue().WaitIdle(realMs);
}

void Driver::SetChangeObserver(std::function<void()> observer) {
  Registry& reg = Reg();
  std::unique_lock<std::mutex> lock(reg.mu);
  // NotifyChange copies this pointer under the lock and calls through its copy unlocked, so
  // replacing it here never destroys a function that is running. An empty function is stored as
  // null.
  reg.observer = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
  // From inside the observer itself there is nothing to wait for.
  if (reg.observerThread == std::this_thread::get_id()) return;
  // The wait lets go of the registry's lock, which NotifyChange needs in order to count its call
  // down.
  reg.observerDone.wait(lock, [&reg] { return reg.observerCalls == 0; });
}

std::u16string DescribeDialog() {
  return ReadTop(std::u16string(), [](const HeadlessWindow& w) { return w.Describe(); });
}

}  // namespace ui::headless
