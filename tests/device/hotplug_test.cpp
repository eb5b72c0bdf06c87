// The start-up search thread and the arrival check, on a table of their own.
// (Arrival and removal notices through the dialog are in tests/e2e.)
#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"
#include "device/enumeration.h"
#include "device/hotplug.h"
#include "tests/device/fake_bench.h"
#include "tests/support/dialog_harness.h"

namespace {

using devtest::Board;

class Hotplug : public ::testing::Test {
 protected:
  void ListAll(std::initializer_list<int> boards) {
    for (int i : boards) bus.Add(Board(i));
    GetALLOpenDevice(&table.dict);
  }

  vxtest::TraceCapture capture;
  vxtest::TraceLog& traces = capture.Log();
  devtest::FakeBus bus;
  devtest::Table table;
};

TEST_F(Hotplug, SearchThreadListsEveryBoardAndClearsItsHandle) {
  bus.Add(Board(0));
  bus.Add(Board(1));
  TableThreadStarted(&table.dict);
  table.dict.hSearchThread = sys::CreateEvent(true, false);  // stands for the thread's own handle

  EXPECT_EQ(DevSearchThread(&table.dict), 0u);

  EXPECT_EQ(table.dict.hSearchThread, nullptr);
  EXPECT_EQ(table.dict.nLiveThreads.load(), 0);
  EXPECT_EQ(table.window.Rows().size(), 2u);
  const auto all = traces.Entries();
  EXPECT_EQ(all.front(), u"DevSearchThread IN\n");
  EXPECT_EQ(all.back(), u"DevSearchThread END\n");
}

TEST_F(Hotplug, SearchThreadWithoutTableEndsAtOnce) {
  EXPECT_EQ(DevSearchThread(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(traces.Entries(),
            (std::vector<std::u16string>{u"DevSearchThread IN\n", u"DevSearchThread Invalid Parameter!!\n"}));
}

// The board's removal went unnoticed: its old slot and row go, and it is listed
// anew in the lowest free slot with one row.
TEST_F(Hotplug, ArrivalOfAListedBoardListsItAnew) {
  ListAll({0, 1});
  ReleaseDevInfo(&table.Slot(0));  // board 0 gone and its row with it
  table.window.ListDeleteItem(1000, 1);

  EXPECT_EQ(DeviceCheck(&table.dict, devtest::Lower(Board(1).path).c_str()), 0);

  EXPECT_GE(traces.Count(u"bIsWaitDevice = FALSE\n"), 1);
  EXPECT_EQ(std::u16string(table.Slot(0).DevPath), Board(1).path);
  EXPECT_EQ(GetSlotState(table.Slot(1)), SlotState::Free);
  EXPECT_EQ(table.window.Rows(),
            (std::vector<std::vector<std::u16string>>{{u"COM01", Board(1).locationInfo, Board(1).locationPaths, u"0 %"}}));
}

TEST_F(Hotplug, ArrivalOfAWaitingBoardHandsItBack) {
  ListAll({0, 1});
  DevInfo& slot = table.Slot(1);
  slot.hThread = sys::CreateEvent(true, false);  // stands for the worker's thread
  slot.bThreadRun = 1;
  slot.bIsWaitDevice = 1;
  table.window.ListDeleteItem(1000, 0);  // the worker deleted its row at OXA_WAIT

  DeviceCheck(&table.dict, Board(1).path.c_str());

  EXPECT_GE(traces.Count(u"bIsWaitDevice = TRUE\n"), 1);
  EXPECT_EQ(slot.bIsWaitDevice.load(), 0u);
  EXPECT_EQ(slot.bThreadRun.load(), 1u);
  EXPECT_EQ(GetSlotState(slot), SlotState::Running);
  EXPECT_EQ(table.window.Rows().size(), 2u);
  EXPECT_EQ(table.window.Rows()[0][0], u"COM01");
}

// The removal of a busy board went unnoticed: its worker is told to stop and
// woken, and the board comes back in another slot.
TEST_F(Hotplug, ArrivalOfABusyBoardStopsItsWorker) {
  ListAll({0});
  DevInfo& slot = table.Slot(0);
  slot.hThread = sys::CreateEvent(true, false);
  slot.bThreadRun = 1;
  const sys::Handle write = CreateSlotEvent(&slot, &slot.WriteOvlp);

  DeviceCheck(&table.dict, Board(0).path.c_str());

  EXPECT_EQ(slot.bThreadRun.load(), 0u);
  EXPECT_EQ(sys::WaitForSingleObject(write, 0), sys::kWaitObject0);
  EXPECT_GE(traces.Count(u"WriteOvlp SetEvent\n"), 1);
  EXPECT_EQ(GetSlotState(slot), SlotState::Ending);
  EXPECT_EQ(std::u16string(table.Slot(1).DevPath), Board(0).path);
  CloseSlotEvent(&slot, &slot.WriteOvlp);
}

}  // namespace
