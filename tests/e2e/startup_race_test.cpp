// Boards arriving, and Start pressed, while the start-up search still lists the
// boards that were there first. Meant for TSan too.
//
// (With Auto Run on, an arrival notice that comes after its board was listed by
// the search and launched by an earlier arrival stops that board's worker, as
// the arrival of a running board does; so the launch here is Start's.)
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/messages.h"
#include "platform/headless/headless.h"
#include "tests/e2e/e2e_bench.h"
#include "tests/support/notice_hold.h"

namespace e2e {
namespace {

using ui::headless::Driver;

constexpr int kBoards = 10;
constexpr int kPresent = 5;  // present before the dialog opens; the rest arrive after
constexpr int kRounds = 6;

class StartupRace : public Bench, public ::testing::WithParamInterface<int> {};

TEST_P(StartupRace, EveryBoardIsListedOnceWithItsOwnTextsAndEveryRunCompletes) {
  for (int i = 0; i < kBoards; ++i) {
    AddBoards(1, sim::Stage::kBootLoader, i < kPresent, [](sim::BoardConfig& c) { c.handOverCommand = -1; });
  }
  WriteImage("loader.bin", 20000, 1);
  const auto script = WriteScript("flash.cfg", "OXA_COMMAND store a b loader.bin 600\n");
  const std::u16string scriptPath = U(script.string());
  const std::u16string folder = U(script.parent_path().string());

  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));  // the first five were there before the window
  ASSERT_TRUE(h.Start());
  for (int i = kPresent; i < kBoards; ++i) ASSERT_TRUE(bus.Plug(i));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  // The script as the operator chose it, and Start, while the search may still walk.
  h.OnDialogThread([&](Csample_applicationDlg& d) {
    d.m_strConfigFolder = folder;
    d.SetDlgItemText(IDC_FILEPATH_STATIC, scriptPath.c_str());
    d.OnBnClickedStart();
  });
  ASSERT_TRUE(h.Traces().WaitFor(u"DevSearchThread END\n", kDueMs));
  ASSERT_TRUE(Driver::WaitIdle(kDueMs));

  // Each board once, in one slot and one row that shows its own texts.
  std::set<std::u16string> paths;
  h.OnDialogThread([&](Csample_applicationDlg& d) {
    std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
    for (const DevInfo& slot : d.m_DevDict.hHandleInfo) {
      EXPECT_FALSE(slot.bFilling);
      if (slot.DevPath[0] != 0) {
        EXPECT_TRUE(paths.insert(slot.DevPath).second) << vxtest::Utf8(slot.DevPath);
      }
    }
  });
  std::map<std::u16string, int> rowsPerPort;
  for (const auto& row : Rows()) {
    ++rowsPerPort[row[0]];
    bool known = false;
    for (int i = 0; i < kBoards; ++i) {
      if (row[0] != PortOf(i)) continue;
      known = true;
      const sim::BoardConfig c = sim::MakeBoardConfig(i);
      EXPECT_EQ(row[1], c.locationInfo) << i;
      EXPECT_EQ(row[2], c.locationPaths[0]) << i;
    }
    EXPECT_TRUE(known) << vxtest::Utf8(row[0]);
  }
  for (const auto& [port, rows] : rowsPerPort) EXPECT_EQ(rows, 1) << vxtest::Utf8(port);

  // Boards listed after the first Start wait for the second. A board whose
  // short run ended while the search was still walking is listed by it again,
  // as any present board is, and runs again; no run may fail (a slot launched
  // half-filled, or one board in two slots at once, would).
  Click(IDC_START_BUTTON);
  ASSERT_TRUE(WaitAllFree(kDueMs)) << h.Traces().Dump();
  std::set<std::u16string> ran;
  for (const auto& run : runs.Runs()) {
    ran.insert(run.board.DevPath);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.end, RunEnd::Completed) << vxtest::Utf8(run.board.wcComPort) << " ended "
                                          << vxtest::Utf8(RunEndName(run.end)) << "\n"
                                          << (run.end == RunEnd::Completed ? std::string() : h.Traces().Dump());
  }
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(kBoards));
  for (int i = 0; i < kBoards; ++i) EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
}

INSTANTIATE_TEST_SUITE_P(Rounds, StartupRace, ::testing::Range(0, kRounds));

// Start pressed at the moment the start-up search has put a board's row up but
// not yet finished its slot (a human can press it then too): the launch passes
// the half-filled slot by, and the board is started as soon as its slot is
// whole instead of being left unlaunched with nothing said.
TEST_F(Bench, StartWhileTheSearchFillsASlotStartsThatBoardOnceItIsListed) {
  AddBoards(1, sim::Stage::kBootLoader, true, [](sim::BoardConfig& c) { c.handOverCommand = -1; });
  WriteImage("loader.bin", 20000, 1);
  const auto script = WriteScript("flash.cfg", "OXA_COMMAND store a b loader.bin 600\n");
  const std::u16string scriptPath = U(script.string());
  const std::u16string folder = U(script.parent_path().string());

  // Runs on the dialog's thread after each message. The row comes from the
  // search thread through a call handed to this thread; the search thread
  // cannot finish the slot while this runs, as its next list call waits here.
  progress.reset();
  bool pressed = false;
  bool slotWasFilling = false;
  Driver::SetChangeObserver([&] {
    Csample_applicationDlg& d = h.Dialog();
    if (pressed || d.m_listCtrl.GetItemCount() == 0) return;
    pressed = true;
    {
      std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
      slotWasFilling = d.m_DevDict.hHandleInfo[0].bFilling;
    }
    d.m_strConfigFolder = folder;
    d.SetDlgItemText(IDC_FILEPATH_STATIC, scriptPath.c_str());
    d.OnBnClickedStart();
  });
  ASSERT_TRUE(h.Start());
  const bool ended = runs.WaitEnded(1, kDueMs);
  Driver::SetChangeObserver(nullptr);
  ASSERT_TRUE(ended) << h.Traces().Dump();
  ASSERT_TRUE(WaitAllFree(kDueMs));

  EXPECT_TRUE(slotWasFilling) << "Start did not meet the half-filled slot";
  EXPECT_TRUE(h.Traces().InOrder({u"StartDownload - slot 0 is still being listed\n",
                                  u"StartDownload - slot 0 listed after its launch\n"}));
  ASSERT_EQ(runs.Runs().size(), 1u);
  EXPECT_EQ(runs.Runs()[0].end, RunEnd::Completed);
  EXPECT_EQ(Stored(0, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
}

// Forwards the workers' reports to the bench's recorder and runs `hook`, once,
// on the worker of `path` as it begins its first command.
class FirstCommandHook : public RunObserver {
 public:
  FirstCommandHook(RunRecorder* runs, std::u16string path, std::function<void()> hook)
      : runs_(runs), path_(std::move(path)), hook_(std::move(hook)) {}
  void OnWorkerStart(const RunBoard& board, std::uint64_t count) override { runs_->OnWorkerStart(board, count); }
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t failed) override {
    runs_->OnWorkerEnd(board, end, failed);
  }
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override {
    if (command.nIndex == 0 && board.DevPath == path_ && !std::exchange(ran_, true)) hook_();
  }

 private:
  RunRecorder* runs_;
  std::u16string path_;
  std::function<void()> hook_;
  bool ran_ = false;  // only that board's worker touches it
};

// Boards on the bench before the dialog opens announce nothing to it, however
// late the bus gets their notices out. Here the bus is held in the first
// board's arrival notice while the second board arrives, the dialog lists both
// and Start launches them; the notices go out only once the second board's
// worker runs. Heard by the dialog, that stale arrival would be taken for the
// board coming back and stop its worker ("unplugged" after no command).
TEST_F(Bench, ArrivalsFromBeforeTheDialogAreNeverHeardByIt) {
  vxtest::NoticeHold hold(bus, kDueMs);
  FirstCommandHook hook(&runs, sim::MakeBoardConfig(1).path, [&] {
    hold.Release();
    EXPECT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  });
  // Whatever fails below, the workers let go of the hook before it goes.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{[&] {
    hold.Release();
    h.Close();
    SetRunObserver(&runs);
  }};

  auto tweak = [](sim::BoardConfig& c) { c.handOverCommand = -1; };
  AddBoards(1, sim::Stage::kBootLoader, true, tweak);
  ASSERT_TRUE(hold.WaitHeld(kDueMs));
  AddBoards(1, sim::Stage::kBootLoader, true, tweak);  // its notice waits behind the held one
  WriteImage("loader.bin", 20000, 2);
  const auto script = WriteScript("flash.cfg", "OXA_COMMAND store a b loader.bin 600\n");

  SetRunObserver(&hook);
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.Traces().WaitFor(u"DevSearchThread END\n", kDueMs));
  ASSERT_TRUE(Driver::WaitIdle(kDueMs));
  ASSERT_EQ(Rows().size(), 2u);
  ChooseScript(script);
  Click(IDC_START_BUTTON);
  ASSERT_TRUE(runs.WaitEnded(2, kDueMs)) << h.Traces().Dump();
  ASSERT_TRUE(WaitAllFree(kDueMs));

  ASSERT_EQ(runs.Runs().size(), 2u);
  for (const auto& run : runs.Runs())
    EXPECT_EQ(run.end, RunEnd::Completed) << vxtest::Utf8(run.board.wcComPort) << " ended "
                                          << vxtest::Utf8(RunEndName(run.end));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin")) << i;
}

}  // namespace
}  // namespace e2e
