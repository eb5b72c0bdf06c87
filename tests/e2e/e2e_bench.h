// The whole program on a simulated bench, driven as an operator drives it:
// boards on the simulated bus, the headless dialog, a script and its images in
// the test's own folder (the run's "Logs" folder goes there too).
//
// Besides the screen, a test sees each board's run through the run observer
// (how every worker ended) and what every board stored (the simulator's
// records). Progress is watched on every change of the dialog, so a row that
// reaches "100.00 %" and is deleted right after is still seen.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_bus.h"
#include "tests/support/dialog_harness.h"
#include "transfer/run_observer.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// Real milliseconds a test waits for something that must come.
constexpr std::uint32_t kDueMs = 20000;

// Every worker's end, by the board's interface path.
class RunRecorder : public RunObserver {
 public:
  struct Run {
    RunBoard board;
    int startSlot = -1;
    bool ended = false;
    RunEnd end = RunEnd::Completed;
    std::int64_t failedIndex = -1;
  };

  void OnWorkerStart(const RunBoard& board, std::uint64_t count) override;
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t failedIndex) override;

  // Waits until `n` boards have had a worker start / `n` workers have ended.
  bool WaitStarted(std::size_t n, std::uint32_t realMs) const;
  bool WaitEnded(std::size_t n, std::uint32_t realMs) const;
  std::vector<Run> Runs() const;
  std::size_t Started() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Run> runs_;
  std::size_t ended_ = 0;
};

// The highest progress text each port's row showed, from every change of the dialog.
class ProgressWatch {
 public:
  ProgressWatch();
  ~ProgressWatch();
  std::map<std::u16string, std::set<std::u16string>> Seen() const;

 private:
  void Look();
  mutable std::mutex mu_;
  std::map<std::u16string, std::set<std::u16string>> seen_;
};

class Bench : public ::testing::Test {
 protected:
  Bench();
  ~Bench() override;

  // Adds `n` boards made by sim::MakeBoardConfig in `stage`, plugged or not,
  // after `tweak` has changed each configuration.
  void AddBoards(int n, sim::Stage stage, bool plugged = true,
                 const std::function<void(sim::BoardConfig&)>& tweak = nullptr);
  // A file of `size` pattern bytes in the test's folder; returns its path.
  std::filesystem::path WriteImage(const std::string& name, std::size_t size, std::uint32_t seed);
  std::filesystem::path WriteScript(const std::string& name, const std::string& text);
  const Bytes& Image(const std::string& name) { return images_.at(name); }

  // The operator's actions.
  bool StartDialog();
  void ChooseScript(const std::filesystem::path& script);
  void Click(int controlId);

  // Every slot free (read on the dialog's thread).
  bool AllSlotsFree();
  std::vector<std::vector<std::u16string>> Rows();
  // The run's log file, one text per line without its stamp.
  std::vector<std::u16string> LogFileLines();
  // Every board log line that was traced (they all go to the pane and the file).
  std::vector<std::u16string> TracedBoardLines();
  // The bytes board `id` stored under `name`, or empty.
  Bytes Stored(int id, const std::string& name);
  // Waits until `pred` holds for board `id`'s state (looked at every few
  // milliseconds: not every change of a board wakes the bus's own waiters).
  bool WaitBoard(int id, const std::function<bool(const sim::BoardState&)>& pred, std::uint32_t realMs = kDueMs);
  // Waits until every slot is free and the dialog is idle.
  bool WaitAllFree(std::uint32_t realMs);

  static std::u16string U(const std::string& text);

  sim::SimBus bus;
  vxtest::DialogHarness h{&bus};
  RunRecorder runs;
  std::unique_ptr<ProgressWatch> progress;

 private:
  std::map<std::string, Bytes> images_;
};

// The port name board `index` of a bench shows: "COM<10 + index>".
std::u16string PortOf(int index);

}  // namespace e2e
