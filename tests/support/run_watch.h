// A run observer for tests that drive whole runs: it keeps every worker's
// reports, grouped into one record per worker run, and lets a test wait (with
// a bound, in real milliseconds) for a board's run to reach a command or end.
//
// Runs are keyed by the board's port ("COM14"): a board keeps its port across
// re-enumerations, and a board started twice has two runs.
//
//   vxtest::RunWatch runs;            // installs itself as the process's observer
//   ...Start...
//   ASSERT_TRUE(runs.WaitEnded(u"COM14", 20000));
//   EXPECT_EQ(runs.Last(u"COM14")->end, RunEnd::Completed);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/run_observer.h"

// Names for gtest's failure messages.
void PrintTo(RunEnd end, std::ostream* os);
void PrintTo(RunOutcome outcome, std::ostream* os);

namespace vxtest {

struct WorkerRun {
  int slot = -1;
  std::u16string port;
  std::u16string path;
  std::uint64_t commands = 0;
  std::vector<std::uint64_t> started;                             // command indices, in order
  std::vector<std::pair<std::uint64_t, RunOutcome>> outcomes;     // as the commands ended
  bool ended = false;
  RunEnd end = RunEnd::Completed;
  std::int64_t failedIndex = -1;
  std::u16string failedReason;  // the reason its failing command ended with

  bool Started(std::uint64_t index) const;
};

class RunWatch : public RunObserver {
 public:
  RunWatch();   // SetRunObserver(this)
  ~RunWatch() override;  // SetRunObserver(nullptr)
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  void OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) override;
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override;
  void OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) override;
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) override;

  std::vector<WorkerRun> Runs() const;
  std::vector<WorkerRun> RunsOf(const std::u16string& port) const;
  std::optional<WorkerRun> Last(const std::u16string& port) const;
  std::size_t Started() const;
  void Clear();
  // Called on the worker's thread as each command ends, before the worker goes
  // on: a test may change what the next command meets.
  void SetCommandEndHook(std::function<void(const std::u16string& port, std::uint64_t index)> hook);

  // Waits until the board's latest run has ended / has started command `index`.
  bool WaitEnded(const std::u16string& port, std::uint32_t realMs) const;
  bool WaitCommandStarted(const std::u16string& port, std::uint64_t index, std::uint32_t realMs) const;
  // Waits until `count` runs in all have ended / started.
  bool WaitEndedCount(std::size_t count, std::uint32_t realMs) const;
  bool WaitStartedCount(std::size_t count, std::uint32_t realMs) const;

 private:
  WorkerRun* Current(const RunBoard& board);  // caller holds mu_
  bool WaitFor(std::uint32_t realMs, const std::function<bool()>& pred) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<WorkerRun> runs_;
  std::function<void(const std::u16string&, std::uint64_t)> commandEndHook_;
};

}  // namespace vxtest
