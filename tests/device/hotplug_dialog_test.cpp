// Arrival and removal notices as the system sends them to the dialog, over a
// bus whose boards each test places by hand.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "app/messages.h"
#include "common/text.h"
#include "platform/headless/headless.h"
#include "tests/device/fake_bench.h"
#include "tests/support/device_notice.h"
#include "tests/support/dialog_harness.h"

namespace {

using devtest::Board;
using ui::headless::Driver;

constexpr std::uint32_t kWaitMs = 5000;

// Each test starts the dialog with some boards, changes the bus, sends a notice and then checks
// rows, slots and traces. Unplug uses a board's number as its bus index, so boards must be added
// in order from 0.
class HotplugDialog : public ::testing::Test {
 protected:
  // The boards go on the bus before the dialog starts, so the search thread can find them. Waiting
  // for its last trace and then for an idle dialog lets the list settle before the test looks at
  // it.
  void Start(std::initializer_list<int> boards) {
    for (int i : boards) bus.Add(Board(i));
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.Traces().WaitFor(u"DevSearchThread END\n", kWaitMs));
    ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  }

  // The default type is the one the dialog acts on; OtherNoticesChangeNothing passes others. The
  // idle wait lets messages posted while handling the notice, such as row deletions, finish before
  // the caller checks.
  ui::LResult Notify(std::uint32_t event, const std::u16string& path, std::uint32_t type = 5,
                     std::size_t nameUnits = std::size_t(-1)) {
    const ui::LResult result = vxtest::SendDeviceNotice(g_hMainWnd, event, path, type, nameUnits);
    EXPECT_TRUE(Driver::WaitIdle(kWaitMs));
    return result;
  }
  void Unplug(int i) {
    // The bus changes first, so a lookup made while the notice is handled already finds the board
    // gone.
    bus.Edit(static_cast<std::size_t>(i), [](devtest::FakeDevice& d) { d.present = false; });
    Notify(bus::DBT_DEVICEREMOVECOMPLETE, Board(i).path);
  }

  // Column 0 from the top row down; new boards are inserted at the top, so the latest comes first.
  std::vector<std::u16string> Ports() {
    std::vector<std::u16string> ports;
    for (const auto& row : Driver::List(IDC_DEVICE_LIST).rows) ports.push_back(row[0]);
    return ports;
  }
  // Reads on the dialog's thread and under the table's lock. The result is returned right after
  // the call, so this relies on OnDialogThread finishing the lambda before it returns.
  SlotState State(int slot) {
    SlotState state = SlotState::Free;
    h.OnDialogThread([&](Csample_applicationDlg& d) {
      std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
      state = GetSlotState(d.m_DevDict.hHandleInfo[slot]);
    });
    return state;
  }
  // Gives a slot a stand-in worker blocked on a write (no thread runs).
  sys::Handle FakeWorker(int slot, bool waiting) {
    // Stays null for a waiting worker, which has no write pending. Otherwise it is the slot's
    // write event, which a test can check to see whether a removal woke the worker.
    sys::Handle event = nullptr;
    h.OnDialogThread([&](Csample_applicationDlg& d) {
      DevInfo& s = d.m_DevDict.hHandleInfo[slot];
      s.hThread = sys::CreateEvent(true, false);
      s.bThreadRun = 1;
      s.bIsWaitDevice = waiting ? 1 : 0;
      if (!waiting) event = CreateSlotEvent(&s, &s.WriteOvlp);
    });
    return event;
  }
  // No real thread will exit and free the slot, so each test that uses FakeWorker must release it
  // before closing the dialog. The event is closed first, while the slot still holds it.
  void EndFakeWorker(int slot) {
    h.OnDialogThread([&](Csample_applicationDlg& d) {
      DevInfo& s = d.m_DevDict.hHandleInfo[slot];
      CloseSlotEvent(&s, &s.WriteOvlp);
      ReleaseDevInfo(&s);
    });
  }

  // Declared before the harness that is given its address, so it is destroyed after it.
  devtest::FakeBus bus;
  vxtest::DialogHarness h{&bus};
};

TEST_F(HotplugDialog, BoardsPresentAtStartUpAreListed) {
  Start({0, 1, 2});
  // Boards were found in the order 0, 1, 2 and each went on top, hence the reverse order.
  EXPECT_EQ(Ports(), (std::vector<std::u16string>{u"COM02", u"COM01", u"COM00"}));
  h.OnDialogThread([](Csample_applicationDlg& d) { EXPECT_EQ(d.m_DevDict.hSearchThread, nullptr); });
  ASSERT_TRUE(h.Close());
}

TEST_F(HotplugDialog, AnArrivingBoardIsListedOnTop) {
  Start({0});
  // The board must be on the bus before the notice, because the arrival check opens it there to
  // read its port name.
  bus.Add(Board(1));
  EXPECT_EQ(Notify(bus::DBT_DEVICEARRIVAL, Board(1).path), 1);
  const auto rows = Driver::List(IDC_DEVICE_LIST).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"COM01", Board(1).locationInfo, Board(1).locationPaths, u"0 %"}));
  EXPECT_TRUE(h.Traces().InOrder({u"OnDeviceChange IN\n", u"OnDeviceChange - DBT_DEVICEARRIVAL\n",
                                  u"DevInterface->dbcc_name : " + Board(1).path + u"\n", u"DeviceCheck IN\n",
                                  u"GetSingleOpenDevice IN\n", u"OnDeviceChange END\n"}));
  ASSERT_TRUE(h.Close());
}

TEST_F(HotplugDialog, AnIdleBoardLeavesWithItsRowAndSlot) {
  Start({0, 1});
  Unplug(0);
  EXPECT_EQ(Ports(), std::vector<std::u16string>{u"COM01"});
  EXPECT_EQ(State(0), SlotState::Free);
  EXPECT_TRUE(h.Traces().InOrder({u"OnDeviceChange - DBT_DEVICEREMOVECOMPLETE\n", u"Removed Device\n",
                                  Board(0).path + u"\n", u"WM_DELETE_LISTCTRL_ITEM : COM00\n",
                                  u"OnDeviceChange END\n"}));
  // Plugged back, it is listed again.
  bus.Edit(0, [](devtest::FakeDevice& d) { d.present = true; });
  Notify(bus::DBT_DEVICEARRIVAL, Board(0).path);
  // COM00 started below COM01; its return is a new arrival, so it is now on top.
  EXPECT_EQ(Ports(), (std::vector<std::u16string>{u"COM00", u"COM01"}));
  ASSERT_TRUE(h.Close());
}

// The table does not depend on what the list shows.
TEST_F(HotplugDialog, ARemovalFreesTheSlotEvenWithNoRowShown) {
  Start({0});
  // With the only row gone, the removal has to find the board through its slot.
  h.OnDialogThread([](Csample_applicationDlg& d) { d.m_listCtrl.DeleteItem(0); });
  Unplug(0);
  EXPECT_EQ(State(0), SlotState::Free);
  ASSERT_TRUE(h.Close());
}

TEST_F(HotplugDialog, ARemovalWakesAndStopsABusyWorker) {
  Start({0, 1});
  const sys::Handle write = FakeWorker(0, false);
  // The rows are COM01 at 0 and COM00 at 1, so this deletes the row of board 0.
  h.OnDialogThread([](Csample_applicationDlg& d) { d.m_listCtrl.DeleteItem(1); });  // even with its row gone
  Unplug(0);
  // A timeout of 0 only tests the event: it must already be signalled when the notice has been
  // handled.
  EXPECT_EQ(sys::WaitForSingleObject(write, 0), sys::kWaitObject0);
  EXPECT_EQ(State(0), SlotState::Ending);  // the worker releases it
  EXPECT_TRUE(h.Traces().InOrder({u"Removed Device\n", u"WriteOvlp SetEvent\n", u"OnDeviceChange END\n"}));
  // The notice does not delete a busy board's row; that belongs to the worker's exit.
  EXPECT_EQ(h.Traces().Count(u"WM_DELETE_LISTCTRL_ITEM : COM00\n"), 0);
  EndFakeWorker(0);
  ASSERT_TRUE(h.Close());
}

// A worker waiting for its board expects it to leave. The slot stays taken so that the next
// arrival can hand the board back to the same worker.
TEST_F(HotplugDialog, ARemovalLeavesAWaitingWorkerWaiting) {
  Start({0});
  FakeWorker(0, true);
  Unplug(0);
  EXPECT_EQ(State(0), SlotState::Waiting);
  EndFakeWorker(0);
  ASSERT_TRUE(h.Close());
}

// The board came back while its old worker was still ending: it is listed in
// another slot under the same name, and the ending worker's deletion removes
// its own old row, not the new one.
TEST_F(HotplugDialog, AnEndingWorkersRowGoesNotTheNewOne) {
  Start({0});
  FakeWorker(0, false);
  // Both rows will read COM00, so the old one is marked with 50 % to tell them apart at the end.
  h.OnDialogThread([](Csample_applicationDlg& d) { d.m_listCtrl.SetItemText(0, 3, u"50.00 %"); });
  // No removal was sent first. The arrival itself stops the old worker, leaving slot 0 ending, and
  // lists the board in slot 1.
  Notify(bus::DBT_DEVICEARRIVAL, Board(0).path);
  EXPECT_EQ(State(0), SlotState::Ending);
  EXPECT_EQ(State(1), SlotState::Listed);
  ASSERT_EQ(Ports(), (std::vector<std::u16string>{u"COM00", u"COM00"}));

  // The worker's exit: its row deletion is posted, then it releases its slot.
  h.OnDialogThread([](Csample_applicationDlg& d) {
    DevInfo& slot = d.m_DevDict.hHandleInfo[0];
    // The message needs its own copy of the name: this lambda occupies the dialog's thread, so the
    // slot is released below before the message can be handled.
    auto* port = static_cast<char16_t*>(std::calloc(128, sizeof(char16_t)));
    WStrCopy(port, 128, slot.wcComPort);
    ui::PostMessage(g_hMainWnd, WM_DELETE_LISTCTRL_ITEM, reinterpret_cast<ui::WParam>(port), 1);
    CloseSlotEvent(&slot, &slot.WriteOvlp);
    ReleaseDevInfo(&slot);
  });
  ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  const auto rows = Driver::List(IDC_DEVICE_LIST).rows;
  ASSERT_EQ(rows.size(), 1u);
  // The row at 0 % is the new one; a leftover 50 % would mean the wrong row was deleted.
  EXPECT_EQ(rows[0][3], u"0 %");
  ASSERT_TRUE(h.Close());
}

TEST_F(HotplugDialog, OtherNoticesChangeNothing) {
  Start({0});
  bus.Add(Board(1));
  // Marks where the start-up traces end, so that only those of the four notices are compared.
  const std::size_t before = h.Traces().Size();
  // Board 1 is on the bus and not listed, so a handler that ignored the type would add a row. The
  // next notice likewise names a listed board that must stay.
  EXPECT_EQ(Notify(bus::DBT_DEVICEARRIVAL, Board(1).path, bus::DBT_DEVTYP_VOLUME), 1);
  EXPECT_EQ(Notify(bus::DBT_DEVICEREMOVECOMPLETE, Board(0).path, bus::DBT_DEVTYP_PORT), 1);
  EXPECT_EQ(Notify(0x0007, Board(1).path), 1);
  // A record whose name runs past its end is not read.
  EXPECT_EQ(Notify(bus::DBT_DEVICEARRIVAL, Board(1).path, 5, 4), 1);
  EXPECT_EQ(Ports(), std::vector<std::u16string>{u"COM00"});
  const auto all = h.Traces().Entries();
  // An exact comparison: four notices with three lines each make twelve. A DeviceCheck or Removed
  // Device line among them would show that a notice had been acted on.
  EXPECT_EQ(std::vector<std::u16string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::u16string>{
                u"OnDeviceChange IN\n", u"OnDeviceChange - DBT_DEVICEARRIVAL\n", u"OnDeviceChange END\n",
                u"OnDeviceChange IN\n", u"OnDeviceChange - DBT_DEVICEREMOVECOMPLETE\n", u"OnDeviceChange END\n",
                u"OnDeviceChange IN\n", u"OnDeviceChange - Unknown Message\n", u"OnDeviceChange END\n",
                u"OnDeviceChange IN\n", u"OnDeviceChange - DBT_DEVICEARRIVAL\n", u"OnDeviceChange END\n"}));
  ASSERT_TRUE(h.Close());
}

}  // namespace
