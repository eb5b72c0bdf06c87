// The main dialog under test, headless.
//
// A DialogHarness gives each test:
//  - a fresh temporary folder as the current directory (the "Logs" folder of
//    the run goes there) that is removed afterwards;
//  - the fast clock (sys::SetClockSpeed, 50 by default), set back to 1 after;
//  - every debug trace captured (Traces());
//  - its bus installed as the process's bus (an EmptyBus when none is given);
//  - Csample_applicationDlg::DoModal running on a UI thread of its own;
//  - a bounded close: the dialog is ended (open message boxes answered, the
//    about box closed first), DoModal must return and the table's threads must
//    end within the bound, else the test fails instead of hanging.
//
// White-box checks of the dialog (m_DevDict, members) run on the dialog's
// thread through OnDialogThread, as every handler does.
//
//   vxtest::DialogHarness h;            // or DialogHarness h(&simBus);
//   ASSERT_TRUE(h.Start());
//   ui::headless::Driver::Click(IDC_START_BUTTON);
//   ASSERT_TRUE(h.Close());
//   EXPECT_TRUE(h.Traces().InOrder({u"OnDestroy\n", u"ReadOvlp SetEvent\n"}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/main_dlg.h"
#include "platform/bus.h"
#include "tests/support/empty_bus.h"
#include "tests/support/modal_thread.h"
#include "tests/support/trace_log.h"

namespace vxtest {

// A fresh folder under the system's temporary folder, made the current
// directory while the object lives; the old one is restored and the folder
// removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Sets the sys clock speed while it lives, then back to real time.
class FastClock {
 public:
  explicit FastClock(double factor = 50);
  ~FastClock();
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;
};

// Captures the debug output into a TraceLog while it lives.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  TraceLog& Log() { return *log_; }

 private:
  std::shared_ptr<TraceLog> log_;
};

class DialogHarness {
 public:
  // Real milliseconds allowed for the dialog to come up and to close.
  static constexpr std::uint32_t kDefaultBoundMs = 10000;

  // `bus` must outlive the harness; null uses an EmptyBus.
  explicit DialogHarness(bus::Bus* bus = nullptr, double clockSpeed = 50,
                         std::uint32_t boundMs = kDefaultBoundMs);
  // Closes the dialog if it is still shown; restores the clock, the debug
  // output, the bus and the current directory.
  ~DialogHarness();
  DialogHarness(const DialogHarness&) = delete;
  DialogHarness& operator=(const DialogHarness&) = delete;

  // Starts DoModal on the UI thread and waits until OnInitDialog has returned.
  // Resets the message-box policy to AutoOk and clears the recorded boxes first.
  // False (and a test failure) when it does not come up within the bound.
  bool Start();
  // Ends the dialog and waits for DoModal to return and for the device table's
  // threads to end. False (and a test failure) past the bound; the dialog
  // object is then kept alive so that no straggling thread touches freed memory.
  bool Close();
  // True between Start and the return of DoModal.
  bool IsRunning() const { return modal_.Running(); }
  // DoModal's result once closed.
  std::intptr_t Result() const { return modal_.Result(); }

  // The dialog object. Touch its members only on the dialog's thread.
  Csample_applicationDlg& Dialog() { return *dialog_; }
  // Runs `fn` on the dialog's thread and waits for it; false when no dialog is shown.
  bool OnDialogThread(const std::function<void(Csample_applicationDlg&)>& fn);
  // Runs `fn` on the UI thread right after DoModal returns, before the table's
  // threads are waited for and the dialog object goes (set before Close).
  void OnClosed(std::function<void(Csample_applicationDlg&)> fn) { onClosed_ = std::move(fn); }

  TraceLog& Traces() { return traces_.Log(); }
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  std::uint32_t BoundMs() const { return modal_.BoundMs(); }

 private:
  TempFolder folder_;
  FastClock clock_;
  TraceCapture traces_;
  bus::Bus* bus_;
  std::unique_ptr<Csample_applicationDlg> dialog_;
  std::function<void(Csample_applicationDlg&)> onClosed_;
  ModalThread modal_;
};

}  // namespace vxtest
