// A board that drops out part-way through its framed image and is plugged back
// at once, while its worker is still on that command (the one before
// OXA_WAIT): the return is listed in the board's slot, and the worker then
// fails. The board stays listed like any new arrival: one row, its slot,
// launched by Start (never by the failure itself), removed by a removal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/headless/headless.h"
#include "tests/e2e/e2e_bench.h"
#include "tests/support/gate.h"

namespace e2e {
namespace {

using ui::headless::Driver;

constexpr std::uint64_t kLinkRate = 2000000;  // 2 MB/s
constexpr std::uint64_t kUnplugAt = 40000;    // bytes of the framed image that reach the board

// Holds the worker at the end of its first failed command, so that the board's
// return is handled while the worker is still on that command; every report
// goes on to the bench's recorder.
class HoldAtFailure : public RunObserver {
 public:
  explicit HoldAtFailure(RunRecorder* recorder) : recorder_(recorder) {}
  void OnWorkerStart(const RunBoard& board, std::uint64_t count) override { recorder_->OnWorkerStart(board, count); }
  void OnCommandEnd(const RunBoard&, const RunCommand&, RunOutcome outcome) override {
    if (outcome != RunOutcome::Failed || held_.exchange(true)) return;
    failed.Open();
    release.Wait(kDueMs);
  }
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t failedIndex) override {
    recorder_->OnWorkerEnd(board, end, failedIndex);
  }

  vxtest::Gate failed;
  vxtest::Gate release;

 private:
  RunRecorder* recorder_;
  std::atomic<bool> held_{false};
};

class ReturnThenFail : public Bench {
 protected:
  ReturnThenFail() { SetRunObserver(&hold); }
  ~ReturnThenFail() override {
    hold.release.Open();
    SetRunObserver(&runs);  // returns once no call into `hold` runs
  }

  // One board in its boot ROM at 2 MB/s that leaves at byte 40,000 of its
  // framed image (once); the script's first image hands over to OXA_WAIT.
  void SetUpBoard(bool autoRun) {
    AddBoards(1, sim::Stage::kBootRom, true, [](sim::BoardConfig& c) { c.linkBytesPerSecond = kLinkRate; });
    sim::Fault unplug;
    unplug.kind = sim::FaultKind::kUnplug;
    unplug.unit = sim::Unit::kFramedImage;
    unplug.atByte = kUnplugAt;
    bus.AddFault(0, unplug);
    WriteImage("rom.bin", 100003, 7);
    const auto script = WriteScript("flash.cfg",
                                    "OXA_STORE a b 600 0 rom.bin\n"
                                    "OXA_WAIT\n"
                                    "OXA_COMMAND getstate 5\n");
    ASSERT_TRUE(StartDialog());
    if (autoRun) Click(IDC_AUTORUN_CHECK);
    ChooseScript(script);
    Click(IDC_START_BUTTON);
  }

  // The board drops out, its worker fails and is held there; the board is
  // plugged back and listed in its slot; then the worker goes on and ends.
  // With goneAgain, the board leaves once more before the worker goes on.
  void DropReturnAndFail(bool goneAgain) {
    ASSERT_TRUE(hold.failed.Wait(kDueMs)) << h.Traces().Dump();
    ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
    ASSERT_FALSE(bus.State(0).present);
    ASSERT_TRUE(bus.Plug(0));
    ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
    ASSERT_TRUE(Driver::WaitIdle(kDueMs));
    ASSERT_EQ(h.Traces().Count(u"DeviceCheck - back before its worker waits\n"), 1);
    if (goneAgain) {
      ASSERT_TRUE(bus.Unplug(0));
      ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
    }
    hold.release.Open();
    ASSERT_TRUE(runs.WaitEnded(1, kDueMs));
    ASSERT_TRUE(WaitNoWorker());
    ASSERT_EQ(runs.Runs().front().end, RunEnd::Failed);
  }

  // Waits until no slot has a worker, then until the dialog has handled what
  // the workers posted.
  bool WaitNoWorker() {
    for (int i = 0; i < 2000; ++i) {
      bool none = true;
      h.OnDialogThread([&](Csample_applicationDlg& d) {
        std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
        for (const DevInfo& slot : d.m_DevDict.hHandleInfo) none = none && !sys::IsHeld(slot.hThread);
      });
      if (none) return Driver::WaitIdle(kDueMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The states of the slots that hold board 0's path.
  std::vector<SlotState> SlotsOfTheBoard() {
    std::vector<SlotState> states;
    const std::u16string path = sim::MakeBoardConfig(0).path;
    h.OnDialogThread([&](Csample_applicationDlg& d) {
      std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
      for (const DevInfo& slot : d.m_DevDict.hHandleInfo) {
        if (CompareNoCaseAZ(slot.DevPath, path.c_str()) != 0) continue;
        states.push_back(GetSlotState(slot));
        EXPECT_TRUE(IsLaunchable(slot));
      }
    });
    return states;
  }

  // Listed like a new arrival: one row with "0 %", one Listed slot, no second launch.
  void ExpectListedAnew() {
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], PortOf(0));
    EXPECT_EQ(rows[0][3], u"0 %");
    EXPECT_EQ(SlotsOfTheBoard(), std::vector<SlotState>{SlotState::Listed});
    EXPECT_EQ(runs.Started(), 1u);
  }

  HoldAtFailure hold{&runs};
};

TEST_F(ReturnThenFail, TheBoardStaysListedAndStartRunsIt) {
  ASSERT_NO_FATAL_FAILURE(SetUpBoard(false));
  ASSERT_NO_FATAL_FAILURE(DropReturnAndFail(false));
  ASSERT_NO_FATAL_FAILURE(ExpectListedAnew());

  Click(IDC_START_BUTTON);
  ASSERT_TRUE(runs.WaitEnded(2, kDueMs)) << h.Traces().Dump();
  ASSERT_TRUE(WaitAllFree(kDueMs));
  EXPECT_EQ(runs.Runs().back().end, RunEnd::Completed);
  EXPECT_EQ(Stored(0, sim::RomImageName(sim::kLoadAddress)), Image("rom.bin"));
  EXPECT_TRUE(Rows().empty());
}

// With Auto Run the failure launches nothing by itself; a removal takes the
// row and the slot, and the next arrival runs the board.
TEST_F(ReturnThenFail, WithAutoRunTheFailureLaunchesNothingAndARemovalTakesTheRow) {
  ASSERT_NO_FATAL_FAILURE(SetUpBoard(true));
  ASSERT_NO_FATAL_FAILURE(DropReturnAndFail(false));
  ASSERT_NO_FATAL_FAILURE(ExpectListedAnew());

  ASSERT_TRUE(bus.Unplug(0));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  ASSERT_TRUE(WaitAllFree(kDueMs));
  EXPECT_TRUE(Rows().empty());

  ASSERT_TRUE(bus.Plug(0));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  ASSERT_TRUE(runs.WaitEnded(2, kDueMs)) << h.Traces().Dump();
  ASSERT_TRUE(WaitAllFree(kDueMs));
  EXPECT_EQ(runs.Runs().back().end, RunEnd::Completed);
  EXPECT_TRUE(Rows().empty());
}

// Back and gone again before the worker ends: nothing of the board stays; its
// next arrival lists it once.
TEST_F(ReturnThenFail, ABoardGoneAgainLeavesNoRowAndNoSlot) {
  ASSERT_NO_FATAL_FAILURE(SetUpBoard(false));
  ASSERT_NO_FATAL_FAILURE(DropReturnAndFail(true));
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(AllSlotsFree());

  ASSERT_TRUE(bus.Plug(0));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  ASSERT_TRUE(Driver::WaitIdle(kDueMs));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0][3], u"0 %");
  EXPECT_EQ(SlotsOfTheBoard(), std::vector<SlotState>{SlotState::Listed});
}

}  // namespace
}  // namespace e2e
