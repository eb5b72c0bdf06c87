// Modal dialogs and message boxes of the headless model, and the registry of
// what is shown.
#include <algorithm>

#include "platform/headless/model.h"

namespace ui::headless::detail {

Registry& Reg() {
  static Registry* registry = new Registry();  // outlives every thread
  return *registry;
}

std::shared_ptr<HeadlessWindow> Registry::FindLocked(Hwnd hwnd, bool closingToo) const {
  for (const auto& w : shown) {
    if (w->Handle() != hwnd) continue;
    const HeadlessWindow::State s = w->GetState();
    if (s == HeadlessWindow::State::Open || (closingToo && s == HeadlessWindow::State::Closing)) return w;
  }
  return nullptr;
}

std::shared_ptr<HeadlessWindow> Registry::TopLocked() const {
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if ((*it)->GetState() == HeadlessWindow::State::Open) return *it;
  }
  return nullptr;
}

bool Registry::IsInitialisedLocked(const HeadlessWindow* w) const {
  return std::find(initialised.begin(), initialised.end(), w) != initialised.end();
}

std::shared_ptr<HeadlessWindow> TopWindow() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  return reg.TopLocked();
}

namespace {

// What is left in the queue for a dialog that has ended: private messages are
// handled so the buffers they carry are freed; waiting senders and callers get
// their failure; operator input and system messages are dropped.
void DrainEnded(HeadlessWindow& window) {
  for (QueueItem& item : window.Queue().TakeItemsFor(&window)) {
    switch (item.kind) {
      case QueueItem::Kind::Post:
        if (item.msg >= WM_USER) window.Dispatch(item.msg, item.wParam, item.lParam);
        break;
      case QueueItem::Kind::Send:
      case QueueItem::Kind::Call:
        if (item.waiter) item.waiter->Finish(false, 0);
        break;
      case QueueItem::Kind::Input:
        break;
    }
  }
}

void SetState(HeadlessWindow& window, HeadlessWindow::State state) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> guard(reg.mu);
  window.SetState(state);
  reg.cv.notify_all();
}

}  // namespace

}  // namespace ui::headless::detail

namespace ui {

using namespace ui::headless::detail;

std::intptr_t Dialog::DoModal() {
  const res::DialogTemplate* tmpl = res::FindDialogTemplate(TemplateId());
  if (tmpl == nullptr) return -1;
  std::shared_ptr<ThreadQueue> queue = ThreadQueue::ForThisThread();
  auto window = std::make_shared<HeadlessWindow>(this, *tmpl, queue);
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> guard(reg.mu);
    reg.shown.push_back(window);
  }
  AttachWindow(window.get());

  window->Dispatch(WM_INITDIALOG, 0, 0);
  {
    std::lock_guard<std::mutex> guard(reg.mu);
    reg.initialised.push_back(window.get());
    reg.cv.notify_all();
  }
  NotifyChange();

  queue->RunLoop([&window] { return window->Ended(); });

  // From here on posts, sends and marshalled calls to the dialog fail.
  SetState(*window, HeadlessWindow::State::Closing);
  DrainEnded(*window);
  window->Dispatch(WM_DESTROY, 0, 0);
  window->ClearControls();
  {
    std::lock_guard<std::mutex> guard(reg.mu);
    window->SetState(HeadlessWindow::State::Gone);
    reg.shown.erase(std::find(reg.shown.begin(), reg.shown.end(), window));
    reg.initialised.erase(std::find(reg.initialised.begin(), reg.initialised.end(), window.get()));
    reg.gone.push_back(window);
    reg.cv.notify_all();
  }
  AttachWindow(nullptr);
  NotifyChange();
  return window->Result();
}

std::u16string Dialog::LoadString(int id) {
  const char16_t* text = res::FindString(id);
  return text ? std::u16string(text) : std::u16string();
}

int MessageBox(Hwnd owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
  Registry& reg = Reg();
  auto box = std::make_shared<OpenBox>();
  {
    std::lock_guard<std::mutex> guard(reg.mu);
    reg.boxes.push_back(headless::MessageBoxRecord{text ? text : u"", caption ? caption : u"", type, owner != nullptr});
    if (reg.policy == headless::MessageBoxPolicy::AutoOk) return IDOK;
    if (ThreadQueue::Current() != nullptr) box->queue = ThreadQueue::ForThisThread();
    reg.openBoxes.push_back(box);
    reg.cv.notify_all();
  }
  if (box->queue) {
    // Modal: the dialog's thread keeps handling its queue until the answer.
    box->queue->RunLoop([&box] { return box->answered.load(std::memory_order_acquire); });
  } else {
    std::unique_lock<std::mutex> lock(reg.mu);
    reg.cv.wait(lock, [&box] { return box->answered.load(std::memory_order_acquire); });
  }
  return box->result.load(std::memory_order_acquire);
}

}  // namespace ui
