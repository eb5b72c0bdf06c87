// What an operator does to a run in progress: closes the window while boards
// are being flashed or wait for their re-enumeration, presses Start again, or
// plugs boards in with Auto Run checked while the start-up search still walks.
// Nothing may hang, no board may be started twice at once, and every byte a
// board stores must be the image's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/headless/headless.h"
#include "resources/resource.h"
#include "tests/faults/matrix_bench.h"
#include "tests/support/trace_log.h"
#include "tests/support/wait_until.h"

namespace faults {
namespace {

using sim::Stage;
using vxtest::SimDialogBench;
using vxtest::WorkerRun;

constexpr std::uint32_t kDueMs = SimDialogBench::kDueMs;

// Every board holds nothing but exact images.
void ExpectOnlyExactImages(SimDialogBench& bench) {
  for (int board = 0; board < bench.BoardCount(); ++board)
    bench.ExpectOnlyExactPartitions(board, MatrixPartitions());
}

// After a close: every worker that started has ended, none of them by a failure.
void ExpectAllStoppedByTheClose(SimDialogBench& bench, std::size_t runs) {
  const std::vector<WorkerRun> all = bench.Runs().Runs();
  EXPECT_EQ(all.size(), runs);
  for (const WorkerRun& run : all) {
    EXPECT_TRUE(run.ended) << vxtest::Utf8(run.port);
    EXPECT_TRUE(run.end == RunEnd::Closed || run.end == RunEnd::Completed)
        << vxtest::Utf8(run.port) << " ended " << testing::PrintToString(run.end);
  }
  EXPECT_EQ(bench.Harness().Traces().Count(u"OnDestroy\n"), 1);
}

TEST(OperatorFaults, CloseWhileTenBoardsAreBeingFlashed) {
  // A slow link, so that every board is in the middle of a transfer.
  SimDialogBench bench(kBoards, [](int, sim::BoardConfig& c) { c.linkBytesPerSecond = 2'000'000; });
  MakeMatrixFiles(bench);
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("matrix.cfg"));
  bench.ClickStart();
  ASSERT_TRUE(bench.Runs().WaitStartedCount(kBoards, kDueMs));
  ASSERT_TRUE(bench.Runs().WaitCommandStarted(SimDialogBench::Port(0), kDownloadData, kDueMs));

  ASSERT_TRUE(bench.Close()) << bench.Describe();
  ExpectAllStoppedByTheClose(bench, kBoards);
  std::size_t closed = 0;
  for (const WorkerRun& run : bench.Runs().Runs()) closed += run.end == RunEnd::Closed ? 1 : 0;
  EXPECT_GT(closed, 0u);
  ExpectOnlyExactImages(bench);
}

TEST(OperatorFaults, CloseWhileTenBoardsWaitForTheirReEnumeration) {
  SimDialogBench bench(kBoards, [](int, sim::BoardConfig& c) {
    sim::Fault gone;
    gone.kind = sim::FaultKind::kNeverReturn;
    c.faults = {gone};
  });
  MakeMatrixFiles(bench);
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("matrix.cfg"));
  bench.ClickStart();
  for (int board = 0; board < kBoards; ++board) {
    const std::u16string port = SimDialogBench::Port(board);
    ASSERT_TRUE(bench.Runs().WaitCommandStarted(port, kWaitLoader, kDueMs));
    ASSERT_TRUE(bench.WaitSlotState(bench.Runs().Last(port)->slot, SlotState::Waiting)) << bench.Describe();
  }

  ASSERT_TRUE(bench.Close()) << bench.Describe();
  ExpectAllStoppedByTheClose(bench, kBoards);
  for (const WorkerRun& run : bench.Runs().Runs()) {
    EXPECT_EQ(run.end, RunEnd::Closed) << vxtest::Utf8(run.port);
    EXPECT_EQ(run.failedIndex, -1) << vxtest::Utf8(run.port);
  }
  for (int board = 0; board < kBoards; ++board) bench.ExpectPartitions(board, MatrixPartitions("R"));
}

// Start again while boards run starts nothing for them; a board listed since
// is started alone, with the script as it reads now.
TEST(OperatorFaults, StartPressedAgainDuringARun) {
  SimDialogBench bench(kBoards, {}, 50, kBoards - 1);
  MakeMatrixFiles(bench);
  const std::string& stay = kStayScript;
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("stay.cfg"));
  bench.ClickStart();
  ASSERT_TRUE(bench.Runs().WaitStartedCount(kBoards - 1, kDueMs));
  for (int press = 0; press < 3; ++press) {
    bench.ClickStart();
    ASSERT_TRUE(bench.WaitIdle());
  }
  EXPECT_EQ(bench.Runs().Started(), static_cast<std::size_t>(kBoards - 1));

  // The last board arrives and the script gains a line before Start is pressed.
  const int late = kBoards - 1;
  ASSERT_TRUE(bench.Sim().Plug(late));
  ASSERT_TRUE(vxtest::WaitUntil(
      [&] {
        for (const auto& row : bench.Rows())
          if (row[0] == SimDialogBench::Port(late)) return true;
        return false;
      },
      kDueMs));
  bench.WriteFile("stay.cfg", stay + "OXA_FASTBOOT getvar product " + std::to_string(kPatientLimit) + "\n");
  bench.ClickStart();
  ASSERT_TRUE(bench.Runs().WaitEndedCount(kBoards, kDueMs)) << bench.Describe();

  std::set<std::u16string> ports;
  for (const WorkerRun& run : bench.Runs().Runs()) {
    EXPECT_TRUE(ports.insert(run.port).second) << vxtest::Utf8(run.port) << " ran twice";
    EXPECT_EQ(run.end, RunEnd::Completed) << vxtest::Utf8(run.port) << " failed at command " << run.failedIndex
                                          << " (" << vxtest::Utf8(run.failedReason) << ")\n"
                                          << bench.Describe();
    const std::uint64_t commands = run.port == SimDialogBench::Port(late) ? kReboot + 1 : kReboot;
    EXPECT_EQ(run.commands, commands) << vxtest::Utf8(run.port);
  }
  EXPECT_EQ(ports.size(), static_cast<std::size_t>(kBoards));
  for (int board = 0; board < kBoards; ++board) bench.ExpectPartitions(board, MatrixPartitions());
}

// Auto Run starts every board that discovery lists, while the start-up search
// is still listing the boards that were there first and others arrive. The
// boards stay in their boot loader (the script has no hand-over), so a run
// that an arrival stops, as the arrival of a running board does, can simply be
// run again; no run may fail, and each board ends with one whole run.
class AutoRunDuringSearch : public testing::TestWithParam<int> {};

TEST_P(AutoRunDuringSearch, EveryBoardEndsWithACompletedRun) {
  constexpr int kPresent = 5;
  SimDialogBench bench(
      kBoards,
      [](int, sim::BoardConfig& c) {
        c.startStage = Stage::kBootLoader;
        c.handOverCommand = -1;
      },
      50, kPresent);
  bench.MakeImage("loader.bin", kLoaderBytes, 2);
  bench.MakeImage("uboot.bin", kUbootBytes, 3);
  bench.WriteFile("loader.cfg",
                  "OXA_COMMAND getstate 100 0\n"
                  "OXA_COMMAND dnload emmc boot 0x40000000 loader.bin 100 0\n"
                  "OXA_COMMAND store uboot stage2 uboot.bin 100 0\n");
  ASSERT_TRUE(bench.Sim().WaitNoticesDelivered(kDueMs));
  ASSERT_TRUE(bench.Start(/*waitForSearch=*/false));
  bench.SetAutoRun(true);
  ASSERT_TRUE(bench.ChooseScript("loader.cfg"));
  for (int board = kPresent; board < kBoards; ++board) ASSERT_TRUE(bench.Sim().Plug(board));
  ASSERT_TRUE(bench.Sim().WaitNoticesDelivered(kDueMs));
  ASSERT_TRUE(bench.Harness().Traces().WaitFor(u"DevSearchThread END\n", kDueMs));
  ASSERT_TRUE(bench.WaitIdle());
  // Boards listed by the search before Auto Run took effect wait for a launch.
  bench.ClickStart();
  ASSERT_TRUE(bench.WaitAllSlotsFree(kDueMs)) << bench.Describe();

  const std::map<std::string, std::string> stored = {
      {sim::DnloadImageName(0, 1, 0, kAddress), "loader.bin"},
      {sim::StoreImageName(sim::kLoadAddress), "uboot.bin"}};
  for (int board = 0; board < kBoards; ++board) {
    const std::u16string port = SimDialogBench::Port(board);
    const std::vector<WorkerRun> runs = bench.Runs().RunsOf(port);
    ASSERT_FALSE(runs.empty()) << vxtest::Utf8(port) << " never ran";
    EXPECT_EQ(runs.back().end, RunEnd::Completed) << vxtest::Utf8(port);
    for (const WorkerRun& run : runs)
      EXPECT_NE(run.end, RunEnd::Failed) << vxtest::Utf8(port) << " failed at " << run.failedIndex;
    bench.ExpectPartitions(board, stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, AutoRunDuringSearch, testing::Range(0, 3));

}  // namespace
}  // namespace faults
