/*
 * Drives the main dialog through one whole run without a user and times it per board. RunProduct
 * installs a Recorder as the run observer, runs the dialog on a thread of its own, waits for
 * discovery, chooses the script, arms the clock and clicks start. Callbacks then fill one BoardRun
 * per slot under a mutex until the last worker's end wakes the waiting caller. Once the dialog is
 * closed, the records are reduced to a wall time and one error text.
 */
#include "bench/e2e/product_run.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/main_dlg.h"
#include "platform/headless/headless.h"
#include "platform/sys.h"

namespace bench {
namespace {

using ui::headless::Driver;
using Clock = std::chrono::steady_clock;

// Callbacks forward to also_ before taking mu_, so a slow second observer does not hold the lock;
// times stamped afterwards include its delay.
class Recorder : public RunObserver {
 public:
  Recorder(int boards, RunObserver* also) : also_(also), boards_(static_cast<std::size_t>(boards)) {}

  void Arm() {
    std::lock_guard<std::mutex> guard(mu_);
    t0_ = Clock::now();
  }
  void OnWorkerStart(const RunBoard& board, std::uint64_t count) override {
    if (also_) also_->OnWorkerStart(board, count);
    std::lock_guard<std::mutex> guard(mu_);
    if (BoardRun* b = Board(board)) b->startMs = Now();
  }
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override {
    if (also_) also_->OnCommandStart(board, command);
    std::lock_guard<std::mutex> guard(mu_);
    if (BoardRun* b = Board(board)) {
      b->commands[command.nIndex].startMs = Now();
      // Opens a piece that OnCommandEnd closes through back(), so one board's pieces must start
      // and end in turn. A repeated command index overwrites its start time but still adds a new
      // piece.
      if (command.nPieces > 0) b->pieces.push_back({Now(), 0, RunOutcome::Ok});
    }
  }
  void OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) override {
    if (also_) also_->OnCommandEnd(board, command, outcome);
    std::lock_guard<std::mutex> guard(mu_);
    if (BoardRun* b = Board(board)) {
      b->commands[command.nIndex].endMs = Now();
      b->commands[command.nIndex].outcome = outcome;
      if (command.nPieces > 0 && !b->pieces.empty()) {
        b->pieces.back().endMs = Now();
        b->pieces.back().outcome = outcome;
      }
    }
  }
  void OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                      std::uint64_t total) override {
    if (also_) also_->OnBytesWritten(board, command, done, total);
  }
  void OnLaunch(const std::u16string& script, const std::vector<std::u16string>& images,
                const std::u16string& logFile) override {
    if (also_) also_->OnLaunch(script, images, logFile);
  }
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t failed) override {
    if (also_) also_->OnWorkerEnd(board, end, failed);
    // The clock is that of the calling thread, so this must run on the worker itself, before it
    // exits.
    const double cpu = ThreadCpuMs();
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (BoardRun* b = Board(board)) {
        b->endMs = Now();
        b->cpuMs = cpu;
        b->ended = true;
        b->end = end;
        // Counts calls, not slots: WaitAllEnded relies on one end per board.
        ++ended_;
      }
    }
    // Notified after the lock is released, so the woken waiter need not block on mu_ again.
    cv_.notify_all();
  }

  bool WaitAllEnded(std::uint32_t realMs) {
    std::unique_lock<std::mutex> guard(mu_);
    // The predicate also covers workers that ended before the wait began; false means the time ran
    // out first.
    return cv_.wait_for(guard, std::chrono::milliseconds(realMs), [&] { return ended_ == boards_.size(); });
  }
  std::vector<BoardRun> Boards() {
    std::lock_guard<std::mutex> guard(mu_);
    return boards_;
  }

 private:
  double Now() const { return std::chrono::duration<double, std::milli>(Clock::now() - t0_).count(); }
  BoardRun* Board(const RunBoard& board) {
    if (board.nSlot < 0 || static_cast<std::size_t>(board.nSlot) >= boards_.size()) return nullptr;
    return &boards_[static_cast<std::size_t>(board.nSlot)];
  }

  RunObserver* also_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point t0_ = Clock::now();
  std::vector<BoardRun> boards_;
  std::size_t ended_ = 0;
};

int ListedBoards(Csample_applicationDlg& dlg) {
  // Stays -1 while a search thread is set, which is below the wanted number of boards and so keeps
  // the caller polling.
  int n = -1;
  Driver::RunOnDialogThread([&] {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    if (dlg.m_DevDict.hSearchThread != nullptr) return;
    n = 0;
    for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo) n += slot.wcComPort[0] != 0 && !slot.bFilling ? 1 : 0;
  });
  return n;
}

}  // namespace

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

ProductRun RunProduct(int boards, const std::filesystem::path& script, std::uint32_t boundMs, RunObserver* also) {
  ProductRun run;
  Recorder recorder(boards, also);
  SetRunObserver(&recorder);
  Driver::SetMessageBoxPolicy(ui::headless::MessageBoxPolicy::AutoOk);
  auto dlg = std::make_unique<Csample_applicationDlg>();
  std::thread ui([&] {
    dlg->DoModal();
    run.dialogCpuMs = ThreadCpuMs();
  });
  // One deadline covers both the dialog's start and discovery; the later waits each get the full
  // boundMs anew.
  const auto setupEnd = Clock::now() + std::chrono::milliseconds(boundMs);
  if (!Driver::WaitForDialog(*dlg, boundMs)) {
    run.error = "the main dialog did not come up";
  } else {
    // Set-up only: discovery lists the boards before the timed part begins.
    while (ListedBoards(*dlg) < boards && Clock::now() < setupEnd)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ListedBoards(*dlg) < boards) {
      run.error = "discovery did not list every board";
    } else {
      Driver::QueueFileChoice(script.u16string(), script.parent_path().u16string());
      Driver::Click(IDC_BROWSE_BUTTON);
      Driver::WaitIdle(boundMs);
      // Armed after the script choice has settled and before the click, so times count from the
      // start button and leave out the set-up.
      recorder.Arm();
      Driver::Click(IDC_START_BUTTON);
      if (!recorder.WaitAllEnded(boundMs)) run.error = "not every worker ended in time";
      if (!Driver::MessageBoxes().empty())
        run.error = "message box: " + sys::WideToAnsi(Driver::MessageBoxes().front().text);
    }
  }
  Driver::Close();
  // The join must come before dialogCpuMs is used, since the dialog's thread writes it after
  // DoModal returns.
  ui.join();
  if (!WaitTableThreads(&dlg->m_DevDict, Csample_applicationApp::kShutdownWaitMs)) {
    if (run.error.empty()) run.error = "the table's threads did not end";
    dlg.release();  // a straggling thread may still touch the table: leave it be
  }
  // The recorder lives in this stack frame, so it must be unregistered before returning.
  SetRunObserver(nullptr);

  run.boards = recorder.Boards();
  for (std::size_t slot = 0; slot < run.boards.size(); ++slot) {
    const BoardRun& b = run.boards[slot];
    // Boards run side by side, so the latest end counts, not the sum: ends at 900 and 1200 ms give
    // 1200.
    run.wallMs = std::max(run.wallMs, b.endMs);
    // From here on an error is set only when none is, so an earlier cause is not hidden by its
    // consequences.
    if (run.error.empty() && !b.ended) run.error = "the worker of slot " + std::to_string(slot) + " did not end";
    if (run.error.empty() && b.end != RunEnd::Completed)
      run.error = "the worker of slot " + std::to_string(slot) + " ended " + sys::WideToAnsi(RunEndName(b.end)) +
                  " after " + std::to_string(b.commands.size()) + " commands";
    for (const auto& [index, c] : b.commands)
      if (run.error.empty() && c.outcome != RunOutcome::Ok)
        run.error = "command " + std::to_string(index) + " ended " + sys::WideToAnsi(RunOutcomeName(c.outcome));
  }
  return run;
}

}  // namespace bench
