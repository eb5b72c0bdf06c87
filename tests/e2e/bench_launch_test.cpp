// Launches that start nothing, launches that start only some boards, and a
// launch asked for while another one shows a message box.
#include <gtest/gtest.h>

#include <thread>

#include "app/messages.h"
#include "platform/headless/headless.h"
#include "tests/e2e/e2e_bench.h"
#include "tests/support/device_notice.h"

namespace e2e {
namespace {

using ui::headless::Driver;
using ui::headless::MessageBoxPolicy;

constexpr char kGoodScript[] = "OXA_COMMAND getstate 600\nOXA_COMMAND store a b loader.bin 600\n";

void StayInLoader(sim::BoardConfig& c) { c.handOverCommand = -1; }

class BenchLaunch : public Bench {
 protected:
  int ListedSlots() {
    int listed = 0;
    h.OnDialogThread([&](Csample_applicationDlg& d) {
      std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
      for (const DevInfo& slot : d.m_DevDict.hHandleInfo) listed += GetSlotState(slot) == SlotState::Listed;
    });
    return listed;
  }
};

TEST_F(BenchLaunch, AScriptThatCannotBeReadStartsNothing) {
  AddBoards(3, sim::Stage::kBootLoader, true, StayInLoader);
  const auto script = WriteScript("empty.cfg", "; only a comment\n\n");
  ASSERT_TRUE(StartDialog());
  ChooseScript(script);
  Click(IDC_START_BUTTON);

  const auto boxes = Driver::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"config file format is incorrect.");
  EXPECT_EQ(boxes[0].caption, u"ERROR!!");
  EXPECT_EQ(runs.Started(), 0u);
  EXPECT_EQ(h.Traces().CountContaining(u"]Write thread Start"), 0);
  EXPECT_EQ(ListedSlots(), 3);
  EXPECT_EQ(Rows().size(), 3u);

  // A script that is gone by the time Start is pressed: nothing is shown or started.
  std::filesystem::remove(script);
  Driver::ClearMessageBoxes();
  Click(IDC_START_BUTTON);
  EXPECT_TRUE(Driver::MessageBoxes().empty());
  EXPECT_EQ(runs.Started(), 0u);
  EXPECT_EQ(ListedSlots(), 3);
}

TEST_F(BenchLaunch, StartWithNoBoardReadsTheScriptAndStartsNothing) {
  WriteImage("loader.bin", 1000, 1);
  const auto script = WriteScript("flash.cfg", kGoodScript);
  ASSERT_TRUE(StartDialog());
  ChooseScript(script);
  Click(IDC_START_BUTTON);
  EXPECT_EQ(h.Traces().Count(u"CommandParsing END\n"), 1);
  EXPECT_TRUE(Driver::MessageBoxes().empty());
  EXPECT_EQ(runs.Started(), 0u);
}

// Start while boards run starts only the board listed since, with the script
// as it reads now.
TEST_F(BenchLaunch, StartAgainStartsOnlyBoardsListedSince) {
  AddBoards(3, sim::Stage::kBootLoader, true, [](sim::BoardConfig& c) {
    StayInLoader(c);
    c.linkBytesPerSecond = 400000;  // long enough to be still running at the second Start
  });
  AddBoards(1, sim::Stage::kBootLoader, false, StayInLoader);
  WriteImage("loader.bin", 1000000, 1);
  const auto script = WriteScript("flash.cfg", kGoodScript);
  ASSERT_TRUE(StartDialog());
  ChooseScript(script);
  Click(IDC_START_BUTTON);
  ASSERT_TRUE(runs.WaitStarted(3, kDueMs));
  ASSERT_TRUE(WaitBoard(0, [](const sim::BoardState& s) { return s.bytesReceived > 512; }));

  WriteImage("other.bin", 777, 9);
  WriteScript("flash.cfg", "OXA_COMMAND store a b other.bin 600\n");
  ASSERT_TRUE(bus.Plug(3));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kDueMs));
  Click(IDC_START_BUTTON);

  ASSERT_TRUE(runs.WaitEnded(4, kDueMs)) << h.Traces().Dump();
  ASSERT_TRUE(WaitAllFree(kDueMs));
  EXPECT_EQ(runs.Runs().size(), 4u);
  EXPECT_EQ(Stored(3, sim::StoreImageName(sim::kLoadAddress)), Image("other.bin"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Stored(i, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
}

// With Auto Run an arrival launches inside the device-change handler; the
// script reader's box runs a message loop that delivers a second arrival. Its
// launch waits until the first one has returned, then runs with the script as
// it reads then.
TEST_F(BenchLaunch, ALaunchAskedForDuringAnotherRunsAfterIt) {
  AddBoards(1, sim::Stage::kBootLoader, true, StayInLoader);   // listed at start-up
  AddBoards(1, sim::Stage::kBootLoader, false, StayInLoader);  // arrives later
  WriteImage("loader.bin", 5000, 1);
  const auto script = WriteScript("flash.cfg", "; not yet written\n");
  ASSERT_TRUE(StartDialog());
  Click(IDC_AUTORUN_CHECK);
  ChooseScript(script);
  Driver::SetMessageBoxPolicy(MessageBoxPolicy::Manual);

  ASSERT_TRUE(bus.Plug(1));  // its handler stays in the reader's box until answered
  for (int i = 0; i < 5000 && !Driver::IsMessageBoxOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(Driver::IsMessageBoxOpen());

  WriteScript("flash.cfg", kGoodScript);
  // Board 0 announces itself again while the box is open.
  const ui::LResult handled =
      vxtest::SendDeviceNotice(g_hMainWnd, bus::DBT_DEVICEARRIVAL, sim::MakeBoardConfig(0).path);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 1);  // not run inside the first launch
  EXPECT_EQ(Driver::MessageBoxes().size(), 1u);

  ASSERT_TRUE(Driver::AnswerMessageBox(ui::IDOK, kDueMs));
  ASSERT_TRUE(runs.WaitEnded(2, kDueMs)) << h.Traces().Dump();
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 2);
  EXPECT_TRUE(h.Traces().InOrder({u"CommandParsing ININ\n", u"CommandParsing END\n", u"CommandParsing ININ\n"}));
  for (const auto& run : runs.Runs()) EXPECT_EQ(run.end, RunEnd::Completed);
  EXPECT_EQ(Stored(0, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
  EXPECT_EQ(Stored(1, sim::StoreImageName(sim::kLoadAddress)), Image("loader.bin"));
}

}  // namespace
}  // namespace e2e
