// A bench of simulated boards behind the headless main dialog, driven as an
// operator drives it: the script and its images in the test's own folder (the
// current directory, where "Logs" goes too), "..." to choose the script,
// "Start", and the boards on the simulated bus.
//
// A test sees each board's runs through the run observer (RunWatch), what it
// logged through the run's log file, and what it stored through the
// simulator's records. Every wait is bounded (real milliseconds), so a test
// fails instead of hanging.
//
//   vxtest::SimDialogBench bench(10);
//   bench.MakeImage("bl1.bin", 24 * 1024, 1);
//   bench.WriteFile("run.cfg", "OXA_STORE a b 30 0 bl1.bin\n");
//   ASSERT_TRUE(bench.Start());
//   ASSERT_TRUE(bench.ChooseScript("run.cfg"));
//   bench.ClickStart();
//   ASSERT_TRUE(bench.Runs().WaitEndedCount(10, bench.kDueMs));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/dev_info.h"
#include "sim/sim_bus.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/run_watch.h"

namespace vxtest {

using Bytes = std::vector<std::uint8_t>;

class SimDialogBench {
 public:
  // Real milliseconds a test waits for something that must come.
  static constexpr std::uint32_t kDueMs = 60000;
  // A script limit (seconds) as long as kDueMs on the bench's own clock (x50):
  // a healthy board's reply on a loaded machine never meets it.
  static constexpr std::uint32_t kPatientLimit = kDueMs / 1000 * 50;

  // `boards` boards made by sim::MakeBoardConfig with a fast link, the first
  // `plugged` of them (all when negative) on the bus; `configure` may change
  // each configuration before the board is added. Boards are away 20 s (on the
  // test clock) when they re-enumerate, long enough in real time for a worker
  // on a loaded machine to reach its OXA_WAIT: a board that is back before
  // that is a race of its own, not what these benches test.
  explicit SimDialogBench(int boards, const std::function<void(int, sim::BoardConfig&)>& configure = {},
                          double clockSpeed = 50, int plugged = -1);
  ~SimDialogBench();
  SimDialogBench(const SimDialogBench&) = delete;
  SimDialogBench& operator=(const SimDialogBench&) = delete;

  // --- files in the bench's folder ---
  // An image of `size` bytes (deterministic from `seed`; the words at offsets 0
  // and 8 are never 0, as a board's first chunk must not be refused).
  const Bytes& MakeImage(const std::string& name, std::size_t size, std::uint32_t seed);
  // Keeps bytes under a name without writing a file (what a board is to store
  // when that differs from a file, e.g. a download with the load address).
  const Bytes& KeepImage(const std::string& name, Bytes bytes);
  const Bytes& Image(const std::string& name) const { return images_.at(name); }
  void WriteFile(const std::string& name, const std::string& text);
  std::filesystem::path PathOf(const std::string& name) const { return harness_.Folder() / name; }

  // --- the operator ---
  // Shows the dialog and, with `waitForSearch`, waits until the start-up
  // search has listed the boards present. False (and a failure) past the bound.
  bool Start(bool waitForSearch = true);
  // "..." with `name` (in the bench's folder) chosen in the file dialog.
  bool ChooseScript(const std::string& name);
  void ClickStart();
  void SetAutoRun(bool checked);
  // Ends the dialog; false (and a failure) when it does not end within the bound.
  bool Close();
  // Waits until the dialog has handled everything posted to it.
  bool WaitIdle();

  // --- what the bench shows ---
  static std::u16string Port(int board);  // "COM<10 + board>"
  std::vector<std::vector<std::u16string>> Rows() const;
  // Slot states, read on the dialog's thread (empty once it has closed).
  std::vector<SlotState> Slots();
  // Every board of `ports` has a slot listed and whole.
  bool EveryBoardListed(const std::vector<std::u16string>& ports);
  bool WaitAllSlotsFree(std::uint32_t realMs = kDueMs);
  bool WaitSlotState(int slot, SlotState state, std::uint32_t realMs = kDueMs);
  // The texts of the run's log file (after WaitIdle, or once closed).
  std::vector<std::u16string> LogTexts();
  std::vector<std::u16string> BoardLines(int board);
  std::filesystem::path LogFile();

  // Board `board` stored exactly the partitions of `expected` (partition ->
  // image name; an empty name stands for an erased partition), each byte for
  // byte (by size and hash on a board configured to keep no bytes). Failures
  // name the board and the partition.
  void ExpectPartitions(int board, const std::map<std::string, std::string>& expected);
  // Every partition the board holds is one of `expected`, exact as above.
  void ExpectOnlyExactPartitions(int board, const std::map<std::string, std::string>& expected);

  // What every board, run and slot is doing now, for failure messages.
  std::string Describe();

  sim::SimBus& Sim() { return sim_; }
  DialogHarness& Harness() { return harness_; }
  RunWatch& Runs() { return runs_; }
  int BoardCount() const { return boards_; }

 private:
  RunWatch runs_;  // first: it outlives every worker
  sim::SimBus sim_;
  DialogHarness harness_;
  int boards_;
  std::map<std::string, Bytes> images_;
  std::u16string logName_;

  const Bytes& ImageOrErased(const std::string& image) const;
  std::uint64_t HashOf(const std::string& image);  // StreamHash of a kept image, once
  std::map<std::string, std::uint64_t> hashes_;
};

// The bytes of `image` with the load address over its first four, as a board
// stores a fastboot download.
Bytes StampedImage(Bytes image);

}  // namespace vxtest
