#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/headless/headless.h"
#include "platform/sys.h"

namespace vxtest {

using ui::headless::Driver;

TempFolder::TempFolder() {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec);
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "velastro-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    return;
  }
  path_ = pattern;
  std::filesystem::current_path(path_, ec);
  if (ec) ADD_FAILURE() << "cannot enter " << path_ << ": " << ec.message();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

FastClock::FastClock(double factor) { sys::SetClockSpeed(factor); }
FastClock::~FastClock() { sys::SetClockSpeed(1); }

TraceCapture::TraceCapture() : log_(std::make_shared<TraceLog>()) {
  std::shared_ptr<TraceLog> log = log_;  // a late trace still finds its log
  sys::SetDebugSink([log](std::u16string_view text) { log->Append(text); });
}

TraceCapture::~TraceCapture() { sys::SetDebugSink(nullptr); }

namespace {
// One shared empty bus that lives for the process, so that a dialog left
// behind by a failed close never reaches a destroyed bus.
EmptyBus& SharedEmptyBus() {
  static EmptyBus* bus = new EmptyBus();
  return *bus;
}
}  // namespace

DialogHarness::DialogHarness(bus::Bus* bus, double clockSpeed, std::uint32_t boundMs)
    : clock_(clockSpeed), bus_(bus != nullptr ? bus : &SharedEmptyBus()), boundMs_(boundMs) {}

DialogHarness::~DialogHarness() {
  if (dialog_) Close();
  if (!leftBehind_) bus::SetCurrent(nullptr);
}

bool DialogHarness::Start() {
  if (dialog_) {
    ADD_FAILURE() << "the dialog was started twice";
    return false;
  }
  bus::SetCurrent(bus_);
  Driver::SetMessageBoxPolicy(ui::headless::MessageBoxPolicy::AutoOk);
  Driver::ClearMessageBoxes();
  dialog_ = std::make_unique<Csample_applicationDlg>();
  {
    std::lock_guard<std::mutex> guard(mu_);
    started_ = true;
    finished_ = false;
  }
  thread_ = std::thread([this] { UiThread(); });
  if (!Driver::WaitForDialog(*dialog_, boundMs_)) {
    ADD_FAILURE() << "the main dialog did not come up within " << boundMs_ << " ms";
    return false;
  }
  return true;
}

void DialogHarness::UiThread() {
  const std::intptr_t result = dialog_->DoModal();
  // As the application does: the table's threads end before the dialog goes.
  const double scaled = static_cast<double>(boundMs_) * sys::ClockSpeed();
  const auto bound = static_cast<std::uint32_t>(std::min(scaled, 4.0e9));
  const bool ended = WaitTableThreads(&dialog_->m_DevDict, bound);
  std::lock_guard<std::mutex> guard(mu_);
  result_ = result;
  threadsEnded_ = ended;
  finished_ = true;
  cv_.notify_all();
}

bool DialogHarness::IsRunning() const {
  std::lock_guard<std::mutex> guard(mu_);
  return started_ && !finished_;
}

bool DialogHarness::Close() {
  if (!dialog_) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs_);
  std::unique_lock<std::mutex> lock(mu_);
  while (!finished_ && std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    // End whatever is on top: an open message box, the about box, the dialog.
    if (Driver::IsMessageBoxOpen()) {
      Driver::AnswerMessageBox(ui::IDOK, 0);
    } else {
      Driver::Close();
    }
    lock.lock();
    cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; });
  }
  const bool finished = finished_;
  const bool threadsEnded = threadsEnded_;
  lock.unlock();

  if (!finished) {
    ADD_FAILURE() << "the dialog did not close within " << boundMs_ << " ms";
    thread_.detach();
    leftBehind_ = true;
    (void)dialog_.release();  // a thread may still use it
    return false;
  }
  thread_.join();
  if (!threadsEnded) {
    ADD_FAILURE() << "the device table's threads did not end within " << boundMs_ << " ms";
    leftBehind_ = true;
    (void)dialog_.release();
    return false;
  }
  dialog_.reset();
  return true;
}

bool DialogHarness::OnDialogThread(const std::function<void(Csample_applicationDlg&)>& fn) {
  if (!dialog_) return false;
  Csample_applicationDlg& dialog = *dialog_;
  return Driver::RunOnDialogThread([&] { fn(dialog); });
}

}  // namespace vxtest
