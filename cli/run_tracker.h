// Turns the workers' run reports into the command line's board table.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/board_status.h"
#include "transfer/run_observer.h"

namespace cli {

class RunTracker : public RunObserver {
 public:
  // `now` gives seconds since the command line started (real time).
  explicit RunTracker(std::function<double()> now);

  // A board listed by discovery (port naming), before any worker ran on it.
  void Listed(const std::string& path, const std::string& port, const std::string& location);

  std::vector<BoardStatus> Snapshot() const;
  // Boards whose last attempt failed and that have attempts left.
  std::vector<std::string> PendingRetries(int maxRetries) const;
  // The board has been started again (its next worker start counts an attempt).
  void MarkRetried(const std::string& path);
  // True while a board is waiting for a retry.
  bool HasPendingRetries(int maxRetries) const;
  // Marks every board that has not finished as stopped (the run was ended).
  void StopUnfinished(double nowS);
  int Finished() const;
  // Called after every change (any thread).
  void SetOnChange(std::function<void(const BoardStatus&)> onChange);

  void OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) override;
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override;
  void OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) override;
  void OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                      std::uint64_t total) override;
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) override;

 private:
  BoardStatus& BoardOf(const std::u16string& path);  // under mutex_
  void Changed(const BoardStatus& board);

  std::function<double()> now_;
  std::function<void(const BoardStatus&)> onChange_;
  mutable std::mutex mutex_;
  std::vector<BoardStatus> boards_;
  std::vector<double> chunkStart_;  // per board: when the current chunk began
  std::vector<bool> retryTaken_;
};

// "flash system (9437307 bytes)" and the like: a command in words.
std::string DescribeCommand(const RunCommand& command);
std::string Narrow(const std::u16string& text);

}  // namespace cli
