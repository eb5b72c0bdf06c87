// A board back on the bus before its worker's OXA_WAIT is given back to its
// slot at once; if the worker then fails, its exit meets the return at some
// point of the naming. Wherever it lands, the board ends up listed in one slot
// with a whole row, as any new arrival.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "device/hotplug.h"
#include "device/port_naming.h"
#include "tests/device/fake_bench.h"

namespace {

using devtest::Board;

// Where the worker's exit lands in the naming of its returned board.
enum class ExitAt {
  BeforeTheClaim,  // while the driver is asked for the port name
  BeforeTheRow,    // the slot is claimed, its row not inserted yet
  BeforeTheTexts,  // the row is inserted, its columns not written yet
};

// A device list that runs a hook once, just before or just after a row is inserted.
class HookedList : public devtest::FakeListWindow {
 public:
  std::function<void()> beforeInsert;
  std::function<void()> afterInsert;
  int ListInsertItem(int id, int index, const char16_t* text) override {
    RunOnce(beforeInsert);
    const int row = FakeListWindow::ListInsertItem(id, index, text);
    RunOnce(afterInsert);
    return row;
  }

 private:
  static void RunOnce(std::function<void()>& hook) {
    if (!hook) return;
    const std::function<void()> run = std::move(hook);
    hook = nullptr;
    run();
  }
};

struct HookedTable {
  HookedTable() { InitDevDict(&dict, &list); }
  ~HookedTable() {
    for (DevInfo& slot : dict.hHandleInfo) ReleaseDevInfo(&slot);
    FinishDevDict(&dict);
  }
  HookedList window;
  ui::ListView list{&window, 1000};
  DevDict dict{};
};

class GivenBack : public ::testing::TestWithParam<ExitAt> {
 protected:
  // Board 0 listed in slot 0, its worker on the command before OXA_WAIT, and
  // the board's removal seen (run flag cleared).
  void SetUp() override {
    bus.Add(Board(0));
    CompareDevPath(Board(0).path.c_str(), Board(0).locationInfo.c_str(), Board(0).locationPaths.c_str(),
                   &table.dict);
    ASSERT_EQ(table.window.Rows().size(), 1u);
    DevInfo& slot = table.dict.hHandleInfo[0];
    std::lock_guard<std::mutex> guard(table.dict.lock);
    slot.hThread = sys::CreateEvent(true, false);  // stands for the worker's thread
    slot.bWaitNext = true;
    slot.bThreadRun = 0;
  }

  // The worker failed: what its exit does to its slot.
  void WorkerExits() { ReleaseWorkerSlot(&table.dict.hHandleInfo[0]); }

  devtest::FakeBus bus;
  HookedTable table;
};

TEST_P(GivenBack, AWorkerThatFailsMeanwhileLeavesTheBoardListedWithAWholeRow) {
  switch (GetParam()) {
    case ExitAt::BeforeTheClaim:
      bus.OnPortRequest([this](const std::u16string&) { WorkerExits(); });
      break;
    case ExitAt::BeforeTheRow:
      table.window.beforeInsert = [this] { WorkerExits(); };
      break;
    case ExitAt::BeforeTheTexts:
      table.window.afterInsert = [this] { WorkerExits(); };
      break;
  }

  DeviceCheck(&table.dict, Board(0).path.c_str());

  // The worker's own row stays until the dialog handles its deletion (not
  // posted here); beside it the board's new row, whole.
  const auto rows = table.window.Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], u"COM00");
    EXPECT_EQ(row[1], Board(0).locationInfo);
    EXPECT_EQ(row[3], u"0 %");
  }
  std::lock_guard<std::mutex> guard(table.dict.lock);
  int holding = 0;
  for (const DevInfo& slot : table.dict.hHandleInfo) {
    if (CompareNoCaseAZ(slot.DevPath, Board(0).path.c_str()) != 0) continue;
    ++holding;
    EXPECT_EQ(GetSlotState(slot), SlotState::Listed);
    EXPECT_TRUE(IsLaunchable(slot));
    EXPECT_FALSE(slot.bFilling);
    EXPECT_FALSE(slot.bBackEarly);
    EXPECT_EQ(slot.bIsWaitDevice.load(), 0u);
  }
  EXPECT_EQ(holding, 1);
  EXPECT_EQ(bus.HandlesOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(ExitLands, GivenBack,
                         ::testing::Values(ExitAt::BeforeTheClaim, ExitAt::BeforeTheRow, ExitAt::BeforeTheTexts),
                         [](const ::testing::TestParamInfo<ExitAt>& info) {
                           switch (info.param) {
                             case ExitAt::BeforeTheClaim:
                               return std::string("BeforeTheClaim");
                             case ExitAt::BeforeTheRow:
                               return std::string("BeforeTheRow");
                             case ExitAt::BeforeTheTexts:
                               return std::string("BeforeTheTexts");
                           }
                           return std::string();
                         });

}  // namespace
