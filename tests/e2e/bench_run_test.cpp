// Ten boards flashed in parallel, as the operator runs the bench: a script
// chosen with "...", "Start" or Auto Run, boards that re-enumerate on the way.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/headless/headless.h"
#include "tests/e2e/e2e_bench.h"

namespace e2e {
namespace {

using ui::headless::Driver;

constexpr int kBoards = 10;
constexpr std::uint32_t kDnloadAddress = 0x40000000;

// Boards that stay in their boot loader (no hand-over at store).
void StayInLoader(sim::BoardConfig& c) { c.handOverCommand = -1; }

class BenchRun : public Bench {
 protected:
  // A boot-loader script: a packet, a store image of more than one chunk, a dnload image.
  std::filesystem::path LoaderScript() {
    WriteImage("loader.bin", 4096000 + 12345, 1);
    WriteImage("kernel.bin", 70001, 2);
    return WriteScript("flash.cfg",
                       "; ten boards in their boot loader\r\n"
                       "OXA_COMMAND getstate 600\r\n"
                       "OXA_COMMAND store a b loader.bin 600\r\n"
                       "OXA_COMMAND dnload emmc user 0x40000000 kernel.bin 600\r\n");
  }

  // The operator opens the dialog, chooses the script and presses Start.
  void StartScript(const std::filesystem::path& script) {
    ASSERT_TRUE(StartDialog());
    ChooseScript(script);
    Click(IDC_START_BUTTON);
  }

  // Every worker has ended, and no row and no slot is left behind.
  void ExpectAllEnded() {
    ASSERT_TRUE(runs.WaitEnded(kBoards, kDueMs)) << h.Traces().Dump();
    ASSERT_TRUE(WaitAllFree(kDueMs));
    EXPECT_TRUE(Rows().empty());
  }

  // Every board ran to the end of its list, stored each image byte for byte,
  // showed "100.00 %" in its row, and left no row and no slot behind; the log
  // file holds every line the boards logged.
  void ExpectLoaderRunDone() {
    ASSERT_NO_FATAL_FAILURE(ExpectAllEnded());
    const auto all = runs.Runs();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kBoards));
    for (const auto& run : all) {
      EXPECT_EQ(run.end, RunEnd::Completed) << Utf(run.board.wcComPort) << " failed at " << run.failedIndex;
    }

    const auto seen = progress->Seen();
    for (int i = 0; i < kBoards; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(seen.count(PortOf(i)));
      EXPECT_TRUE(seen.at(PortOf(i)).count(u"100.00 %"));
      EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
      EXPECT_EQ(Stored(i, sim::DnloadImageName(0, 1, 1, kDnloadAddress)), Image("kernel.bin"));
    }
    ExpectLogFileHoldsEveryLine();
  }

  void ExpectLogFileHoldsEveryLine() {
    auto file = LogFileLines();
    auto traced = TracedBoardLines();
    std::sort(file.begin(), file.end());
    std::sort(traced.begin(), traced.end());
    EXPECT_EQ(file, traced);
    EXPECT_EQ(std::count_if(file.begin(), file.end(),
                            [](const std::u16string& l) {
                              return l.find(u"]Write thread Exit##################") != std::u16string::npos;
                            }),
              kBoards);
  }

  // The bring-up script on ten boards in their boot ROM that re-enumerate
  // after reenumerateMs at each hand-over; the first image is followed by
  // storeDelayMs of the script's own delay.
  void BringUp(std::uint32_t reenumerateMs, std::uint32_t storeDelayMs);

  static std::string Utf(const std::u16string& text) { return vxtest::Utf8(text); }
};

TEST_F(BenchRun, StartFlashesTenBoardsInParallel) {
  AddBoards(kBoards, sim::Stage::kBootLoader, true, StayInLoader);
  const auto script = LoaderScript();
  ASSERT_TRUE(StartDialog());
  ASSERT_EQ(Rows().size(), static_cast<std::size_t>(kBoards));
  ChooseScript(script);
  Click(IDC_START_BUTTON);
  ExpectLoaderRunDone();
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 1);
  EXPECT_TRUE(Driver::MessageBoxes().empty());
}

TEST_F(BenchRun, AutoRunStartsEachBoardAsItIsPlugged) {
  AddBoards(kBoards, sim::Stage::kBootLoader, false, StayInLoader);
  const auto script = LoaderScript();
  ASSERT_TRUE(StartDialog());
  EXPECT_TRUE(Rows().empty());
  Click(IDC_AUTORUN_CHECK);
  ChooseScript(script);
  for (int i = 0; i < kBoards; ++i) {
    ASSERT_TRUE(bus.Plug(i));
    ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
    EXPECT_TRUE(runs.WaitStarted(static_cast<std::size_t>(i + 1), kDueMs)) << "board " << i;
  }
  ExpectLoaderRunDone();
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), kBoards);  // one launch per arrival
}

// Each board leaves and comes back twice (boot ROM to boot loader to
// fastboot): it keeps its slot and its one worker, and its row comes back.
void BenchRun::BringUp(std::uint32_t reenumerateMs, std::uint32_t storeDelayMs) {
  AddBoards(kBoards, sim::Stage::kBootRom, true, [&](sim::BoardConfig& c) { c.reenumerateMs = reenumerateMs; });
  WriteImage("rom.bin", 100003, 3);
  WriteImage("loader.bin", 300001, 4);
  WriteImage("boot.img", 4096000 + 999, 5);
  const auto script = WriteScript("bring-up.cfg",
                                  "OXA_STORE a b 600 " + std::to_string(storeDelayMs) + " rom.bin\n"
                                  "OXA_WAIT\n"
                                  "OXA_COMMAND store a b loader.bin 600\n"
                                  "OXA_WAIT\n"
                                  "OXA_FASTBOOT flash boot 600 boot.img\n");
  ASSERT_NO_FATAL_FAILURE(StartScript(script));
  ASSERT_NO_FATAL_FAILURE(ExpectAllEnded());
  const auto all = runs.Runs();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kBoards));
  for (const auto& run : all) {
    EXPECT_EQ(run.end, RunEnd::Completed) << Utf(run.board.wcComPort);
    EXPECT_EQ(run.board.nSlot, run.startSlot) << Utf(run.board.wcComPort);
  }
  EXPECT_EQ(h.Traces().CountContaining(u"]Write thread Start##################"), kBoards);
  for (int i = 0; i < kBoards; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bus.State(i).reenumerations, 2u);
    EXPECT_EQ(Stored(i, sim::RomImageName(sim::kLoadAddress)), Image("rom.bin"));
    EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
    // A fastboot download goes out with the load address over its first four bytes.
    Bytes boot = Image("boot.img");
    boot[0] = 0x00, boot[1] = 0x14, boot[2] = 0x02, boot[3] = 0x02;
    EXPECT_EQ(Stored(i, "boot"), boot);
    EXPECT_TRUE(progress->Seen().at(PortOf(i)).count(u"100.00 %"));
  }
}

// Away long enough (a second of real time) for every worker to reach its
// OXA_WAIT first, as a real board's hand-over is.
TEST_F(BenchRun, BoardsThatReEnumerateComeBackToTheirOwnWorkers) {
  BringUp(50000, 0);
  EXPECT_EQ(h.Traces().Count(u"DeviceCheck - back before its worker waits\n"), 0);
}

// Back at once, while each worker still pauses after its image (the script's
// delay holds it there whatever the machine): the board is given back to its
// slot as if the worker already waited, and the wait finds it there (every
// slot is taken: there is nowhere else to list it).
TEST_F(BenchRun, BoardsBackBeforeTheirWorkersWaitAreGivenBackToThem) {
  BringUp(0, 10000);
  EXPECT_GT(h.Traces().Count(u"DeviceCheck - back before its worker waits\n"), 0);
}

// Board 3 is pulled out in the middle of its store image: its worker fails and
// ends, its row and slot go; the other nine finish.
TEST_F(BenchRun, ABoardUnpluggedMidTransferEndsAlone) {
  AddBoards(kBoards, sim::Stage::kBootLoader, true, StayInLoader);
  sim::Fault unplug;
  unplug.kind = sim::FaultKind::kUnplug;
  unplug.unit = sim::Unit::kRawImage;
  unplug.atByte = 2000000;
  bus.AddFault(3, unplug);
  ASSERT_NO_FATAL_FAILURE(StartScript(LoaderScript()));
  ASSERT_NO_FATAL_FAILURE(ExpectAllEnded());
  // The board's notice may come before or after its worker has failed and
  // freed the slot; either way it is handled and changes nothing else.
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  ASSERT_TRUE(Driver::WaitIdle(kDueMs));
  EXPECT_EQ(h.Traces().Count(u"OnDeviceChange - DBT_DEVICEREMOVECOMPLETE\n"), 1);
  for (const auto& run : runs.Runs()) {
    if (run.board.wcComPort == PortOf(3)) {
      EXPECT_NE(run.end, RunEnd::Completed);
    } else {
      EXPECT_EQ(run.end, RunEnd::Completed) << Utf(run.board.wcComPort);
    }
  }
  EXPECT_FALSE(bus.State(3).present);
  EXPECT_TRUE(Stored(3, sim::DnloadImageName(0, 1, 1, kDnloadAddress)).empty());
  for (int i = 0; i < kBoards; ++i) {
    if (i == 3) continue;
    EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin")) << i;
    EXPECT_EQ(Stored(i, sim::DnloadImageName(0, 1, 1, kDnloadAddress)), Image("kernel.bin")) << i;
  }
}

// Closing the window mid-run tells every worker to stop and wakes its
// transfer; nothing hangs and nothing is used after the dialog is gone.
TEST_F(BenchRun, ClosingTheDialogMidRunStopsEveryWorker) {
  AddBoards(kBoards, sim::Stage::kBootLoader, true, StayInLoader);
  // Every board's store image stalls, so that each worker waits on its write.
  sim::Fault stall;
  stall.kind = sim::FaultKind::kStall;
  stall.unit = sim::Unit::kRawImage;
  for (int i = 0; i < kBoards; ++i) bus.AddFault(i, stall);
  ASSERT_NO_FATAL_FAILURE(StartScript(LoaderScript()));
  for (int i = 0; i < kBoards; ++i) {
    ASSERT_TRUE(WaitBoard(i, [](const sim::BoardState& s) { return s.faultsFired >= 1; })) << i;
  }

  ASSERT_TRUE(h.Close());
  EXPECT_TRUE(runs.WaitEnded(kBoards, kDueMs));
  for (const auto& run : runs.Runs()) EXPECT_EQ(run.end, RunEnd::Closed) << Utf(run.board.wcComPort);
  const int destroyed = h.Traces().IndexOf(u"OnDestroy\n");
  ASSERT_GE(destroyed, 0);
  // A worker may wake on the closing table before its own event is signalled.
  const auto entries = h.Traces().Entries();
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    if (entries[i] == u"WriteOvlp SetEvent\n" || entries[i] == u"ReadOvlp SetEvent\n") {
      EXPECT_GT(i, destroyed);
    }
  }
  EXPECT_EQ(h.Traces().IndexContaining(u"]Write thread Exit##################"),
            h.Traces().IndexContaining(u"]Write thread Exit##################", destroyed));
}

}  // namespace
}  // namespace e2e
