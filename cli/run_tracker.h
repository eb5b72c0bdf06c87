// Turns the workers' run reports into the command line's table of flashes.
// A row is one flash: a board's script run from its listing to the end of its
// list (a retry is a further attempt of the same row); a board flashed again
// after it came back (Auto Run) gets a new row.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/board_status.h"
#include "transfer/run_observer.h"

namespace cli {

class RunTracker : public RunObserver {
 public:
  // `now` gives seconds since the command line started (real time); `clockMs`
  // the program's clock (which the fast clock speeds up), for wait limits.
  RunTracker(std::function<double()> now, std::function<double()> clockMs);

  // Bytes each command of the script sends (its weight in the progress).
  void SetPlan(std::vector<std::uint64_t> bytesPerCommand);
  // --retry N: a failed row with attempts left takes its board's next worker.
  void SetMaxRetries(int maxRetries);
  // A board listed by discovery in a slot without a worker.
  void Listed(const std::string& path, const std::string& port, const std::string& location,
              const std::string& serial = "");
  // The location and serial of a board whose worker runs (a board started at its
  // arrival was never seen listed); an empty text or one the row has is left as it is.
  void Located(const std::string& path, const std::string& location, const std::string& serial = "");

  std::vector<BoardStatus> Snapshot() const;
  // Rows whose last attempt failed and that have attempts left (row indices).
  std::vector<std::size_t> PendingRetries(int maxRetries) const;
  // A retry of the row is being started: its next worker start is its next attempt.
  void MarkRetried(std::size_t row);
  // Waiting rows whose wait began more than `limitMs` of the program's clock ago.
  std::vector<std::size_t> ExpiredWaits(double limitMs) const;
  // The row's wait was ended by the wait limit; the text names what appeared
  // meanwhile ("COM17 did not come back; a new board appeared at COM20"), or,
  // when a board with the row's serial appeared, where it came back.
  std::string MarkWaitExpired(std::size_t row);
  // What a worker that ends because the dialog closed was stopped by.
  void SetCloseReason(const std::string& reason);
  // Marks every row that has not finished as stopped with `reason`; returns the ports.
  std::vector<std::string> StopUnfinished(double nowS, const std::string& reason);
  // Called after every change (any thread).
  void SetOnChange(std::function<void(const BoardStatus&)> onChange);

  void OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) override;
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override;
  void OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) override;
  void OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                      std::uint64_t total) override;
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) override;

 private:
  static constexpr int kSlots = 10;
  BoardStatus* RowOf(const RunBoard& board);  // the worker's row; under mutex_
  void BeginAttempt(const RunBoard& board, std::uint64_t nCommandCount);  // under mutex_
  BoardStatus& NewRow(const std::string& path);  // under mutex_
  void Changed(const BoardStatus& board);
  std::uint64_t PlanBefore(std::size_t index) const;

  std::function<double()> now_;
  std::function<double()> clockMs_;
  std::function<void(const BoardStatus&)> onChange_;
  mutable std::mutex mutex_;
  std::vector<BoardStatus> rows_;
  std::vector<double> chunkStart_;          // per row: when the current chunk began
  std::array<int, kSlots> rowOfSlot_{};     // per slot: the running worker's row + 1, 0 none
  std::vector<std::uint64_t> planPrefix_;   // bytes sent before each command
  std::string closeReason_ = "closed";
  int maxRetries_ = 0;
};

// "flash system (9437307 bytes)" and the like: a command in words.
std::string DescribeCommand(const RunCommand& command);
// Whether a step in words is a wait for re-enumeration.
bool IsWaitStep(const std::string& step);
std::string Narrow(const std::u16string& text);

}  // namespace cli
