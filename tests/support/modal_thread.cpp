/*
 * Lets a test thread start, watch and end a modal dialog that blocks a second thread. The UI
 * thread runs DoModal and the step after it without the lock, then publishes both results and the
 * finished flag together, so a waiter that sees the flag also sees the results. An object serves
 * for one Start; Close drives the dialog to its end and Join settles what became of the thread.
 */
#include "tests/support/modal_thread.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/headless/headless.h"

namespace vxtest {

using ui::headless::Driver;

ModalThread::~ModalThread() {
  // After a failed close the thread is already detached or joined, so there is nothing left to
  // wait for.
  if (started_ && !leftBehind_ && thread_.joinable()) Close();
}

bool ModalThread::Start(ui::Dialog& dialog, std::function<bool()> after) {
  if (started_) {
    ADD_FAILURE() << "the dialog was started twice";
    return false;
  }
  started_ = true;
  thread_ = std::thread([this, &dialog, after = std::move(after)] {
    const std::intptr_t result = dialog.DoModal();
    const bool afterOk = after ? after() : true;
    std::lock_guard<std::mutex> guard(mu_);
    result_ = result;
    afterOk_ = afterOk;
    finished_ = true;
    cv_.notify_all();
  });
  // When this fails the thread is still running, and Close or the destructor has to end it.
  if (!Driver::WaitForDialog(dialog, boundMs_)) {
    ADD_FAILURE() << "the dialog did not come up within " << boundMs_ << " ms";
    return false;
  }
  return true;
}

bool ModalThread::WaitFinished(std::uint32_t realMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [this] { return finished_; });
}

bool ModalThread::Running() const {
  std::lock_guard<std::mutex> guard(mu_);
  return started_ && !finished_;
}

std::intptr_t ModalThread::Result() const {
  std::lock_guard<std::mutex> guard(mu_);
  return result_;
}

bool ModalThread::Close() {
  // Closing before Start succeeds with nothing to do; after a failed close it keeps returning
  // false.
  if (!started_ || leftBehind_) return !leftBehind_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs_);
  // Each pass ends only the topmost window, so a message box over the dialog takes at least two.
  // The 50 ms wait below returns early once the thread has finished.
  while (!WaitFinished(0) && std::chrono::steady_clock::now() < deadline) {
    // End whatever is on top: an open message box, the about box, the dialog.
    if (Driver::IsMessageBoxOpen()) {
      Driver::AnswerMessageBox(ui::IDOK, 0);
    } else {
      Driver::Close();
    }
    WaitFinished(50);
  }
  return Join();
}

bool ModalThread::Join() {
  if (!WaitFinished(0)) {
    ADD_FAILURE() << "the dialog did not close within " << boundMs_ << " ms";
    // Destroying a std::thread that is still joinable ends the process, so it is detached here.
    thread_.detach();
    leftBehind_ = true;
    return false;
  }
  // The flag is set at the very end of the thread, so this join is short; a repeated Close finds
  // it already joined.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(mu_);
  if (!afterOk_) {
    ADD_FAILURE() << "the dialog's threads did not end within " << boundMs_ << " ms";
    leftBehind_ = true;
    return false;
  }
  return true;
}

}  // namespace vxtest
