// Boards arriving while the start-up search still lists the boards that were
// there first, with Auto Run launching at every arrival. Meant for TSan too.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/messages.h"
#include "platform/headless/headless.h"
#include "tests/e2e/e2e_bench.h"

namespace e2e {
namespace {

using ui::headless::Driver;

constexpr int kBoards = 10;
constexpr int kPresent = 5;  // present before the dialog opens; the rest arrive after
constexpr int kRounds = 6;

class StartupRace : public Bench, public ::testing::WithParamInterface<int> {};

TEST_P(StartupRace, EveryBoardIsListedOnceWithItsOwnTextsAndRunsOnce) {
  for (int i = 0; i < kBoards; ++i) {
    AddBoards(1, sim::Stage::kBootLoader, i < kPresent, [](sim::BoardConfig& c) { c.handOverCommand = -1; });
  }
  WriteImage("loader.bin", 20000, 1);
  const auto script = WriteScript("flash.cfg", "OXA_COMMAND store a b loader.bin 600\n");
  const std::u16string scriptPath = U(script.string());
  const std::u16string folder = U(script.parent_path().string());

  ASSERT_TRUE(h.Start());
  // Auto Run and the script as the operator leaves them, set at once so that
  // the arrivals below meet the search still at work.
  h.OnDialogThread([&](Csample_applicationDlg& d) {
    d.m_bAutoRun = 1;
    d.m_strConfigFolder = folder;
    d.SetDlgItemText(IDC_FILEPATH_STATIC, scriptPath.c_str());
  });
  for (int i = kPresent; i < kBoards; ++i) ASSERT_TRUE(bus.Plug(i));
  ASSERT_TRUE(h.Traces().WaitFor(u"DevSearchThread END\n", kDueMs));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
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

  // Boards the search listed after the last arrival wait for Start.
  Click(IDC_START_BUTTON);
  ASSERT_TRUE(runs.WaitEnded(kBoards, kDueMs)) << h.Traces().Dump();
  ASSERT_TRUE(WaitAllFree(kDueMs));
  std::map<std::u16string, int> runsPerBoard;
  for (const auto& run : runs.Runs()) {
    ++runsPerBoard[run.board.DevPath];
    EXPECT_EQ(run.end, RunEnd::Completed) << vxtest::Utf8(run.board.wcComPort);
  }
  EXPECT_EQ(runsPerBoard.size(), static_cast<std::size_t>(kBoards));
  for (const auto& [path, n] : runsPerBoard) EXPECT_EQ(n, 1) << vxtest::Utf8(path);
  for (int i = 0; i < kBoards; ++i) EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
}

INSTANTIATE_TEST_SUITE_P(Rounds, StartupRace, ::testing::Range(0, kRounds));

}  // namespace
}  // namespace e2e
