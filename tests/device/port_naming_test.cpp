// Port naming: the driver's text cut to its port name, the slot a board gets,
// its row, and the boards that are not listed.
#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"
#include "device/port_naming.h"
#include "tests/device/fake_bench.h"
#include "tests/support/dialog_harness.h"

namespace {

using devtest::Board;
using devtest::FakeDevice;

struct TrimCase {
  const char16_t* text;
  const char16_t* expected;
  int result;
};

TEST(TrimComPortName, CutsToTheFirstComIgnoringCase) {
  const TrimCase cases[] = {
      {u"COM5", u"COM5", 0},
      {u"\\Device\\COM12", u"COM12", 0},
      {u"\\device\\com7", u"com7", 0},   // keeps its own case
      {u"ACOCOM9", u"COM9", 0},          // a partial match before the real one
      {u"xCoMx", u"CoMx", 0},
      {u"USBSER000", u"USBSER000", -1},  // no COM: the whole text stays
      {u"CO", u"CO", -1},
      {u"", u"", -1},
      {u"\u00C7OM1", u"\u00C7OM1", -1},  // only A to Z fold
  };
  for (const TrimCase& c : cases) {
    std::vector<char16_t> buffer(255, 0);
    WStrCopy(buffer.data(), buffer.size(), c.text);
    EXPECT_EQ(TrimComPortName(buffer.data()), c.result) << devtest::U8(c.text);
    EXPECT_EQ(std::u16string(buffer.data()), std::u16string(c.expected));
  }
}

// The driver may fill all 255 units without a terminator; nothing past them is read or written.
TEST(TrimComPortName, StaysInsideAFullBuffer) {
  std::vector<char16_t> full(255, u'x');
  full[252] = u'C';
  full[253] = u'O';
  full[254] = u'M';
  EXPECT_EQ(TrimComPortName(full.data()), 0);
  EXPECT_EQ(std::u16string(full.data()), u"COM");

  std::vector<char16_t> none(255, u'x');
  EXPECT_EQ(TrimComPortName(none.data()), -1);
  EXPECT_EQ(std::u16string(none.begin(), none.end()), std::u16string(255, u'x'));
}

class PortNaming : public ::testing::Test {
 protected:
  void List(const FakeDevice& d) { CompareDevPath(d.path.c_str(), d.locationInfo.c_str(), u"LP", &table.dict); }
  void Plug(int i) {
    bus.Add(Board(i));
    List(Board(i));
  }
  std::vector<std::vector<std::u16string>> Rows() const { return table.window.Rows(); }

  // A slot whose worker waits at OXA_WAIT for `d` to come back.
  void MakeWaiting(int index, const FakeDevice& d, const char16_t* port) {
    DevInfo& slot = table.Slot(index);
    WStrCopy(slot.DevPath, 2048, d.path.c_str());
    WStrCopy(slot.wcComPort, 16, port);
    WStrCopy(slot.wcLocationInfo, 512, u"old info");
    WStrCopy(slot.wcLocationPath, 512, u"old path");
    slot.hThread = sys::CreateEvent(true, false);  // stands for the worker's thread
    slot.bThreadRun = 1;
    slot.bIsWaitDevice = 1;
  }

  vxtest::TraceCapture capture;
  vxtest::TraceLog& traces = capture.Log();
  devtest::FakeBus bus;
  devtest::Table table;
};

TEST_F(PortNaming, ListsABoardInTheFirstFreeSlotWithARowOnTop) {
  Plug(0);
  Plug(1);

  const DevInfo& first = table.Slot(0);
  EXPECT_EQ(std::u16string(first.DevPath), Board(0).path);
  EXPECT_EQ(std::u16string(first.wcComPort), u"COM00");
  EXPECT_EQ(std::u16string(first.wcLocationInfo), Board(0).locationInfo);
  EXPECT_EQ(std::u16string(first.wcLocationPath), u"LP");
  EXPECT_EQ(GetSlotState(first), SlotState::Listed);
  EXPECT_TRUE(IsLaunchable(first));
  EXPECT_EQ(std::u16string(table.Slot(1).wcComPort), u"COM01");

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"COM01", Board(1).locationInfo, u"LP", u"0 %"}));
  EXPECT_EQ(rows[1], (std::vector<std::u16string>{u"COM00", Board(0).locationInfo, u"LP", u"0 %"}));

  EXPECT_EQ(bus.HandlesOpen(), 0);  // open only while asking for the name
  const std::vector<std::u16string> expected = {
      u"CompareDevPath IN\n", u"########## ComportName ##########\n", u"\\Device\\COM00", u"Comport : COM00",
      u"pDevDict->hHandleInfo[0].DevPath : " + Board(0).path, u"CompareDevPath END\n"};
  const auto all = traces.Entries();
  ASSERT_GE(all.size(), expected.size());
  EXPECT_EQ(std::vector<std::u16string>(all.begin(), all.begin() + expected.size()), expected);
}

struct NameCase {
  const char16_t* driverText;
  const char16_t* listedAs;  // null: refused
  const char16_t* refusal;   // the trace of a refusal
};

// A name that does not fit the slot's 15 characters is refused, never cut into
// a name another board may have.
TEST_F(PortNaming, UsesTheDriversNameOrRefusesIt) {
  const NameCase cases[] = {
      {u"COM3", u"COM3", nullptr},
      {u"\\Device\\com4", u"com4", nullptr},
      {u"USBSER000", u"USBSER000", nullptr},
      {u"\\Device\\COM123456789012", u"COM123456789012", nullptr},  // 15 after the cut
      {u"COM1234567890123", nullptr, u"CompareDevPath - Invalid Comport Name Length( 16 )\n"},
      {u"\\\\.\\COM123456789012345678901", nullptr, u"CompareDevPath - Invalid Comport Name Length( 24 )\n"},
  };
  int board = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(devtest::U8(c.driverText));
    FakeDevice d = Board(board++);
    d.port = c.driverText;
    bus.Add(d);
    const std::size_t before = Rows().size();
    List(d);
    if (c.listedAs != nullptr) {
      ASSERT_EQ(Rows().size(), before + 1);
      EXPECT_EQ(Rows()[0][0], std::u16string(c.listedAs));
    } else {
      EXPECT_EQ(Rows().size(), before);
      EXPECT_EQ(traces.Count(c.refusal), 1);
    }
  }
  for (const DevInfo& slot : table.dict.hHandleInfo) EXPECT_LT(WStrLen(slot.wcComPort), 16u);
}

TEST_F(PortNaming, ABoardThatCannotBeNamedIsNotListed) {
  FakeDevice unopenable = Board(0);
  unopenable.openFails = true;
  FakeDevice silent = Board(1);
  silent.portFails = true;
  FakeDevice overclaims = Board(2);
  overclaims.portBytes = 512;  // more than the 510 bytes it was given
  FakeDevice blank = Board(3);
  blank.port = u"";
  blank.portBytes = 2;  // answers, but with an empty name
  for (const FakeDevice& d : {unopenable, silent, overclaims, blank}) {
    bus.Add(d);
    List(d);
  }
  EXPECT_TRUE(Rows().empty());
  for (const DevInfo& slot : table.dict.hHandleInfo) EXPECT_EQ(GetSlotState(slot), SlotState::Free);
  EXPECT_GE(traces.Count(u"CompareDevPath - Driver CreateFile Fail GetLastEror( 2 )"), 1);
  EXPECT_EQ(traces.CountContaining(u"CompareDevPath - IOCTL_GET_COMPORT_NAME DeviceIoControl Fail GetLastEror( "), 2);
  EXPECT_EQ(traces.Count(u"CompareDevPath - Invalid Comport Name Length( 0 )\n"), 1);
  EXPECT_EQ(traces.Count(u"CompareDevPath END\n"), 0);
  EXPECT_EQ(bus.HandlesOpen(), 0);
}

TEST_F(PortNaming, NullTableIsRefused) {
  bus.Add(Board(0));
  CompareDevPath(Board(0).path.c_str(), u"", u"", nullptr);
  EXPECT_GE(traces.Count(u"CompareDevPath Invalid Parameter\n"), 1);
  EXPECT_EQ(bus.Opens(), 0);
}

TEST_F(PortNaming, AnEleventhBoardIsNamedButNotListed) {
  for (int i = 0; i < 11; ++i) Plug(i);
  EXPECT_EQ(Rows().size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(std::u16string(table.Slot(i).DevPath), Board(i).path);
  EXPECT_GE(traces.Count(u"Comport : COM10"), 1);
  EXPECT_EQ(traces.Count(u"CompareDevPath END\n"), 11);
}

TEST_F(PortNaming, AWaitingBoardGetsItsOwnSlotBack) {
  FakeDevice d = Board(3);
  bus.Add(d);
  FakeDevice asEnumerated = d;
  asEnumerated.path = devtest::Lower(d.path);
  MakeWaiting(3, d, u"COM03");
  const sys::Handle worker = table.Slot(3).hThread;

  List(asEnumerated);

  const DevInfo& slot = table.Slot(3);
  EXPECT_EQ(slot.bIsWaitDevice.load(), 0u);
  EXPECT_EQ(slot.bThreadRun.load(), 1u);
  EXPECT_EQ(slot.hThread, worker);
  EXPECT_EQ(std::u16string(slot.wcLocationInfo), d.locationInfo);
  EXPECT_EQ(GetSlotState(table.Slot(0)), SlotState::Free);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0], (std::vector<std::u16string>{u"COM03", d.locationInfo, u"LP", u"0 %"}));
  EXPECT_GE(traces.Count(u"pDevDict->hHandleInfo[3].DevPath : " + asEnumerated.path), 1);
}

TEST_F(PortNaming, ABoardBackUnderAnotherPathIsANewBoard) {
  MakeWaiting(3, Board(3), u"COM03");
  Plug(4);
  EXPECT_EQ(table.Slot(3).bIsWaitDevice.load(), 1u);
  EXPECT_EQ(std::u16string(table.Slot(0).DevPath), Board(4).path);
}

// Nor is it opened again: the search meeting a board that Start has just
// launched would hold it exactly when its worker opens it, and the worker's
// exclusive open would fail that board's run.
TEST_F(PortNaming, AListedOrRunningBoardIsNeitherOpenedNorListedAgain) {
  Plug(0);
  const int opens = bus.Opens();
  List(Board(0));
  DevInfo& slot = table.Slot(0);
  slot.hThread = sys::CreateEvent(true, false);  // stands for its worker's thread
  slot.bThreadRun = 1;
  ASSERT_EQ(GetSlotState(slot), SlotState::Running);
  List(Board(0));

  EXPECT_EQ(bus.Opens(), opens);
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(GetSlotState(table.Slot(1)), SlotState::Free);
  EXPECT_EQ(traces.Count(u"CompareDevPath - Device Already Listed\n"), 2);
  sys::CloseHandle(slot.hThread);
  slot.hThread = nullptr;
  slot.bThreadRun = 0;
}

// Another thread's row whose progress column is still empty stays on top, where
// that thread goes on writing it.
TEST_F(PortNaming, ARowBeingFilledStaysOnTop) {
  Plug(0);
  table.window.ListInsertItem(1000, 0, u"COM77");
  Plug(1);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], u"COM77");
  EXPECT_EQ(rows[1], (std::vector<std::u16string>{u"COM01", Board(1).locationInfo, u"LP", u"0 %"}));
}

}  // namespace
