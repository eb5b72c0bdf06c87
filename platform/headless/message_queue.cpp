// The headless message queue: posting, sending and the modal loops.
#include <chrono>

#include "platform/headless/model.h"

namespace ui::headless::detail {

// Carries messages and function calls to the thread that shows a dialog, and runs the modal loop
// that handles them. Enqueue finds the open window and pushes the item onto its thread's queue;
// RunLoop takes items off one at a time and Handle runs them. A sender on another thread blocks on
// a Waiter until its item is finished, either by Handle or when an ended dialog's queue is
// drained. The change observer is called after each handled item, with no lock held.
void Waiter::Finish(bool handled, LResult value) {
  std::lock_guard<std::mutex> guard(mu);
  ran = handled;
  result = value;
  done = true;
  cv.notify_all();
}

void Waiter::Wait() {
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [this] { return done; });
}

namespace {
thread_local std::shared_ptr<ThreadQueue> t_queue;
}

std::shared_ptr<ThreadQueue> ThreadQueue::ForThisThread() {
  // The constructor records the calling thread as the owner, so a queue has to be made on the
  // thread that will run its loop.
  if (!t_queue) t_queue = std::make_shared<ThreadQueue>();
  return t_queue;
}

// Never makes a queue: MessageBox relies on null to tell that it was called off a dialog thread.
ThreadQueue* ThreadQueue::Current() { return t_queue.get(); }

void ThreadQueue::Push(QueueItem item) {
  std::lock_guard<std::mutex> guard(mu_);
  items_.push_back(std::move(item));
  cv_.notify_all();
}

void ThreadQueue::Wake() {
  std::lock_guard<std::mutex> guard(mu_);
  // Taking the lock keeps the wake-up from falling between the loop's test of `done` and its wait,
  // where it would be lost.
  cv_.notify_all();
}

namespace {

void Handle(QueueItem& item) {
  HeadlessWindow& window = *item.target;
  switch (item.kind) {
    case QueueItem::Kind::Post:
      window.Dispatch(item.msg, item.wParam, item.lParam);
      break;
    case QueueItem::Kind::Send: {
      const LResult result = window.Dispatch(item.msg, item.wParam, item.lParam);
      item.waiter->Finish(true, result);
      break;
    }
    case QueueItem::Kind::Call:
    case QueueItem::Kind::Input:
      item.fn();
      if (item.waiter) item.waiter->Finish(true, 0);
      break;
  }
  NotifyChange();
}

}  // namespace

void ThreadQueue::RunLoop(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Tested before each item, so what is still queued when the loop ends stays there for
    // DrainEnded or an outer loop.
    if (done()) break;
    if (items_.empty()) {
      idle_ = true;
      idleCv_.notify_all();
      cv_.wait(lock);
      idle_ = false;
      continue;
    }
    QueueItem item = std::move(items_.front());
    items_.pop_front();
    // A handler may post to this queue or run a nested loop on it, and either would deadlock if
    // the lock were still held.
    lock.unlock();
    Handle(item);
    item = QueueItem{};  // let go of the window before taking the lock again
    lock.lock();
  }
  idle_ = false;
}

std::deque<QueueItem> ThreadQueue::TakeItemsFor(const HeadlessWindow* window) {
  std::lock_guard<std::mutex> guard(mu_);
  std::deque<QueueItem> mine, others;
  // With A1, B1, A2 queued and A's window asked for, A1 and A2 are returned and B1 stays.
  for (QueueItem& item : items_) (item.target.get() == window ? mine : others).push_back(std::move(item));
  items_.swap(others);
  return mine;
}

bool ThreadQueue::WaitIdle(std::uint32_t realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // `idle_` stays true after a push until the loop wakes, so the empty queue has to be tested as
  // well.
  return idleCv_.wait_for(lock, std::chrono::milliseconds(realMs), [this] { return idle_ && items_.empty(); });
}

bool Enqueue(Hwnd hwnd, QueueItem item) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  std::shared_ptr<HeadlessWindow> window = reg.FindLocked(hwnd, false);
  if (!window) return false;
  item.target = window;
  window->Queue().Push(std::move(item));
  return true;
}

void NotifyChange() {
  Registry& reg = Reg();
  std::shared_ptr<const std::function<void()>> observer;
  {
    std::lock_guard<std::mutex> guard(reg.mu);
    observer = reg.observer;
    if (!observer || !*observer) return;
    ++reg.observerCalls;
    reg.observerThread = std::this_thread::get_id();
  }
  (*observer)();
  std::lock_guard<std::mutex> guard(reg.mu);
  // Calls can nest when the observer itself causes one, so the thread id is cleared only when the
  // count is back to 0.
  if (--reg.observerCalls == 0) reg.observerThread = std::thread::id();
  reg.observerDone.notify_all();
}

}  // namespace ui::headless::detail

namespace ui {

using namespace ui::headless::detail;

bool PostMessage(Hwnd window, std::uint32_t msg, WParam wParam, LParam lParam) {
  QueueItem item;
  item.kind = QueueItem::Kind::Post;
  item.msg = msg;
  item.wParam = wParam;
  item.lParam = lParam;
  return Enqueue(window, std::move(item));
}

LResult SendMessage(Hwnd window, std::uint32_t msg, WParam wParam, LParam lParam) {
  std::shared_ptr<HeadlessWindow> target;
  {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.mu);
    // Closing windows are included so that a WM_DESTROY handler can still send to its own dialog
    // directly. From another thread, Enqueue refuses such a window.
    target = reg.FindLocked(window, true);
  }
  if (!target) return 0;
  // On the dialog's own thread a sent message is a direct call, as on Windows.
  if (target->Queue().IsOwnerThread()) return target->Dispatch(msg, wParam, lParam);

  QueueItem item;
  item.kind = QueueItem::Kind::Send;
  item.msg = msg;
  item.wParam = wParam;
  item.lParam = lParam;
  auto waiter = std::make_shared<Waiter>();
  item.waiter = waiter;
  // The dialog may have begun closing since the lookup. Nothing would then finish the waiter, so
  // waiting here would never end.
  if (!Enqueue(window, std::move(item))) return 0;
  waiter->Wait();
  return waiter->result;
}

}  // namespace ui
