// Boards arriving, and Start pressed, while the start-up search still lists the
// boards that were there first. Meant for TSan too.
//
// (With Auto Run on, an arrival notice that comes after its board was listed by
// the search and launched by an earlier arrival stops that board's worker, as
// the arrival of a running board does; so the launch here is Start's.)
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
    EXPECT_EQ(run.end, RunEnd::Completed) << vxtest::Utf8(run.board.wcComPort);
  }
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(kBoards));
  for (int i = 0; i < kBoards; ++i) EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
}

INSTANTIATE_TEST_SUITE_P(Rounds, StartupRace, ::testing::Range(0, kRounds));

}  // namespace
}  // namespace e2e
