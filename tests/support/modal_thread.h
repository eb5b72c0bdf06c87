// Runs a dialog's DoModal on a UI thread of its own, for tests. Start waits
// until the dialog is initialised; Close ends everything shown on top of it
// (message boxes answered with IDOK, the about box closed) and the dialog
// itself, within a bound: past it the test fails instead of hanging, and the
// dialog is left to its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ui.h"

namespace vxtest {

class ModalThread {
 public:
  explicit ModalThread(std::uint32_t boundMs = 10000) : boundMs_(boundMs) {}
  ~ModalThread();  // closes the dialog if it still runs
  ModalThread(const ModalThread&) = delete;
  ModalThread& operator=(const ModalThread&) = delete;

  // Runs dialog.DoModal() and then `after` (if any) on the UI thread; returns
  // when the dialog's OnInitDialog has returned. False (and a failure) past the bound.
  bool Start(ui::Dialog& dialog, std::function<bool()> after = {});
  // Ends the dialog and waits for DoModal and `after` to return. False (and a
  // failure) past the bound or when `after` returned false.
  bool Close();
  // Waits (without ending anything) until DoModal and `after` have returned.
  bool WaitFinished(std::uint32_t realMs);
  bool Running() const;
  std::intptr_t Result() const;
  // True when a failed close left the dialog running: do not free it.
  bool LeftBehind() const { return leftBehind_; }
  std::uint32_t BoundMs() const { return boundMs_; }

 private:
  bool Join();

  std::uint32_t boundMs_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool finished_ = false;
  bool afterOk_ = true;
  bool leftBehind_ = false;
  std::intptr_t result_ = 0;
};

}  // namespace vxtest
