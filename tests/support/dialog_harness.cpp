#include "tests/support/dialog_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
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
    : clock_(clockSpeed), bus_(bus != nullptr ? bus : &SharedEmptyBus()), modal_(boundMs) {}

DialogHarness::~DialogHarness() {
  if (dialog_) Close();
  if (!modal_.LeftBehind()) bus::SetCurrent(nullptr);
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
  Csample_applicationDlg* dialog = dialog_.get();
  const std::uint32_t boundMs = modal_.BoundMs();
  return modal_.Start(*dialog, [this, dialog, boundMs] {
    if (onClosed_) onClosed_(*dialog);
    // As the application does: the table's threads end before the dialog goes.
    const double scaled = static_cast<double>(boundMs) * sys::ClockSpeed();
    return WaitTableThreads(&dialog->m_DevDict, static_cast<std::uint32_t>(std::min(scaled, 4.0e9)));
  });
}

bool DialogHarness::Close() {
  if (!dialog_) return true;
  const bool closed = modal_.Close();
  if (modal_.LeftBehind()) {
    (void)dialog_.release();  // a thread may still use it
  } else {
    dialog_.reset();
  }
  return closed;
}

bool DialogHarness::OnDialogThread(const std::function<void(Csample_applicationDlg&)>& fn) {
  if (!dialog_) return false;
  Csample_applicationDlg& dialog = *dialog_;
  return Driver::RunOnDialogThread([&] { fn(dialog); });
}

}  // namespace vxtest
