// Interface enumeration: every present board, or the one of a path, handed to
// port naming with its location texts, whatever sizes the system reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "device/enumeration.h"
#include "tests/device/fake_bench.h"
#include "tests/support/dialog_harness.h"

namespace {

using devtest::Board;
using devtest::FakeDevice;

// Runs GetALLOpenDevice and GetSingleOpenDevice against a fake bus and checks the slots, rows and
// traces they leave. A test adds boards to the bus, calls one of the two with the fixture's table,
// and reads the slots back by index. Both functions walk the interfaces and offer boards to the
// naming step, whose "CompareDevPath IN" trace counts the offers. The bus also counts open device
// sets and handles, which shows whether a walk gave back what it took.
class Enumeration : public ::testing::Test {
 protected:
  std::u16string Info(int slot) { return table.Slot(slot).wcLocationInfo; }
  std::u16string LocPath(int slot) { return table.Slot(slot).wcLocationPath; }
  std::u16string Path(int slot) { return table.Slot(slot).DevPath; }

  vxtest::TraceCapture capture;
  // Refers into capture, so capture has to be declared first.
  vxtest::TraceLog& traces = capture.Log();
  devtest::FakeBus bus;
  devtest::Table table;
};

TEST_F(Enumeration, NoBoardListsNothing) {
  EXPECT_EQ(GetALLOpenDevice(&table.dict), 0);
  EXPECT_TRUE(table.window.Rows().empty());
  // The whole list is compared, so an extra or missing trace fails too. The FALSE line marks the
  // ordinary end of the walk, not an error, which is why the result above is 0.
  EXPECT_EQ(traces.Entries(), (std::vector<std::u16string>{
                              u"GetALLOpenDevice IN\n",
                              u"GetALLOpenDevice - SetupDiEnumDeviceInterfaces Return FALSE\n",
                              u"GetALLOpenDevice END\n"}));
  EXPECT_EQ(bus.SetsOpen(), 0);
}

TEST_F(Enumeration, TwelveBoardsFillTheTenSlotsInOrder) {
  for (int i = 0; i < 12; ++i) bus.Add(Board(i));
  // Running out of slots is no failure: boards 10 and 11 find no room, yet the result is still 0.
  EXPECT_EQ(GetALLOpenDevice(&table.dict), 0);

  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Path(i), Board(i).path);
    EXPECT_EQ(Info(i), Board(i).locationInfo);
    EXPECT_EQ(LocPath(i), Board(i).locationPaths);
  }
  EXPECT_EQ(table.window.Rows().size(), 10u);
  EXPECT_EQ(traces.Count(u"CompareDevPath IN\n"), 12);  // all twelve were offered
  // Board 11 has no slot to look into, so the traces are what shows that its path and texts were
  // read.
  EXPECT_GE(traces.Count(u"DevicePath : " + Board(11).path + u"\n"), 1);
  EXPECT_GE(traces.Count(u"LocationInfo : " + Board(11).locationInfo + u"\n"), 1);
  EXPECT_GE(traces.Count(u"LocationPath : " + Board(11).locationPaths + u"\n"), 1);
  EXPECT_EQ(bus.SetsOpen(), 0);
  EXPECT_EQ(bus.HandlesOpen(), 0);
}

TEST_F(Enumeration, ARefusedSetIsReported) {
  bus.Add(Board(0));
  // A board is present, so the -1 below comes from the refused set. An empty bus gives 0 instead.
  bus.FailClassDevs(true);
  EXPECT_EQ(GetALLOpenDevice(&table.dict), -1);
  EXPECT_EQ(GetSingleOpenDevice(&table.dict, Board(0).path.c_str()), -1);
  // On this path both functions return early, without their END trace.
  EXPECT_EQ(traces.Entries(), (std::vector<std::u16string>{
                              u"GetALLOpenDevice IN\n",
                              u"GetALLOpenDevice - SetupDiGetClassDevs INVALID_HANDLE_VALUE\n",
                              u"GetSingleOpenDevice IN\n",
                              u"GetSingleOpenDevice - SetupDiGetClassDevs INVALID_HANDLE_VALUE\n"}));
  EXPECT_TRUE(table.window.Rows().empty());
}

// One way for reading an interface's path to go wrong: the call is refused, or it reports
// claimedBytes as the size, whatever the path really needs.
struct DetailCase {
  const char* what;
  bool fails;
  std::uint32_t claimedBytes;
};

// An interface whose path cannot be read whole is skipped; the boards after it are still listed.
TEST_F(Enumeration, AnUnreadableInterfaceIsSkipped) {
  const DetailCase cases[] = {
      {"detail refused", true, 0},
      {"size too small for the path", false, 6},
      {"size of no text at all", false, 1},
      {"size beyond a slot's path", false, 4098},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own capture, bus and table, so the counts below belong to that case alone.
    vxtest::TraceCapture local;
    devtest::FakeBus localBus;
    devtest::Table localTable;
    FakeDevice bad = Board(1);
    bad.detailFails = c.fails;
    bad.detailBytes = c.claimedBytes;
    localBus.Add(Board(0));
    // The bad board sits between two good ones. Board 2 must then land in slot 1, which shows that
    // the walk went on and that the skipped board used up no slot.
    localBus.Add(bad);
    localBus.Add(Board(2));
    EXPECT_EQ(GetALLOpenDevice(&localTable.dict), 0);
    EXPECT_EQ(std::u16string(localTable.Slot(0).DevPath), Board(0).path);
    EXPECT_EQ(std::u16string(localTable.Slot(1).DevPath), Board(2).path);
    EXPECT_EQ(GetSlotState(localTable.Slot(2)), SlotState::Free);
    EXPECT_EQ(local.Log().Count(u"GetALLOpenDevice - SetupDiGetDeviceInterfaceDetail Fail\n"), 1);
    // Two of the three boards are offered; the unreadable one is dropped before naming.
    EXPECT_EQ(local.Log().Count(u"CompareDevPath IN\n"), 2);
    EXPECT_EQ(localBus.SetsOpen(), 0);
  }
}

// One board's text never shows in the next board's row: a missing or
// oversized property leaves an empty text, and such a board is never launched.
TEST_F(Enumeration, LocationTextsAreReadAfreshForEveryBoard) {
  // The board with both texts comes first, so a text left over from it would show up in the rows
  // that should be empty.
  FakeDevice full = Board(0);
  FakeDevice noInfo = Board(1);
  noInfo.hasLocationInfo = false;
  FakeDevice noPaths = Board(2);
  noPaths.hasLocationPaths = false;
  FakeDevice oversized = Board(3);
  oversized.propertyBytes = 4000;  // more than the 2048 bytes it was given
  FakeDevice multi = Board(4);
  // The length is given because the text holds a zero: 5 + 1 + 6 = 12 units. Without it the string
  // would end after FIRST and the case would test nothing.
  multi.locationPaths = std::u16string(u"FIRST\0SECOND", 12);
  FakeDevice longInfo = Board(5);
  longInfo.locationInfo = std::u16string(600, u'i');
  for (const FakeDevice& d : {full, noInfo, noPaths, oversized, multi, longInfo}) bus.Add(d);

  GetALLOpenDevice(&table.dict);

  EXPECT_EQ(Info(0), full.locationInfo);
  EXPECT_EQ(Info(1), u"");
  EXPECT_EQ(LocPath(1), noInfo.locationPaths);
  EXPECT_EQ(Info(2), noPaths.locationInfo);
  EXPECT_EQ(LocPath(2), u"");
  EXPECT_EQ(Info(3), u"");
  EXPECT_EQ(LocPath(3), u"");
  EXPECT_EQ(LocPath(4), u"FIRST");
  // 600 units and a terminator take 1202 bytes, which fits the 2048 offered, so this text is read
  // and then cut to 511 units, unlike the oversized one, which is left empty.
  EXPECT_EQ(Info(5), std::u16string(511, u'i'));
  EXPECT_TRUE(IsLaunchable(table.Slot(0)));
  // Slots 1 to 3 each lack at least one location text. They keep their place in the list but may
  // not be launched.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(GetSlotState(table.Slot(i)), SlotState::Listed) << i;
    EXPECT_FALSE(IsLaunchable(table.Slot(i))) << i;
  }
}

TEST_F(Enumeration, SingleHandsOverThePathIgnoringCase) {
  for (int i = 0; i < 3; ++i) bus.Add(Board(i));
  const std::u16string notice = devtest::Lower(Board(1).path);

  EXPECT_EQ(GetSingleOpenDevice(&table.dict, notice.c_str()), 0);

  EXPECT_EQ(Path(0), Board(1).path);  // the path as enumerated
  // Slots go by order of hand-over, not by board number: Board(1) is the only match, so it takes
  // slot 0 and slot 1 stays free.
  EXPECT_EQ(GetSlotState(table.Slot(1)), SlotState::Free);
  // The walk does not stop at the match, as Board(2) is still compared afterwards. Location texts
  // are traced for the matching board only.
  EXPECT_EQ(traces.Entries(), (std::vector<std::u16string>{
                              u"GetSingleOpenDevice IN\n",
                              u"The device does not match the path - " + Board(0).path,
                              Board(1).locationInfo,
                              Board(1).locationPaths,
                              u"CompareDevPath IN\n",
                              u"########## ComportName ##########\n",
                              u"\\Device\\COM01",
                              u"Comport : COM01",
                              u"pDevDict->hHandleInfo[0].DevPath : " + Board(1).path,
                              u"CompareDevPath END\n",
                              u"The device does not match the path - " + Board(2).path,
                              u"GetSingleOpenDevice - SetupDiEnumDeviceInterfaces Return FALSE\n",
                              u"GetSingleOpenDevice END\n"}));
}

TEST_F(Enumeration, SingleForAGoneBoardHandsOverNothing) {
  for (int i = 0; i < 3; ++i) bus.Add(Board(i));
  // No match still returns 0, so the result does not tell a caller whether the board was found.
  EXPECT_EQ(GetSingleOpenDevice(&table.dict, Board(7).path.c_str()), 0);
  // One mismatch for each of the three boards, so the whole bus was searched.
  EXPECT_EQ(traces.CountContaining(u"The device does not match the path - "), 3);
  EXPECT_EQ(traces.Count(u"CompareDevPath IN\n"), 0);
  EXPECT_TRUE(table.window.Rows().empty());
  EXPECT_EQ(bus.SetsOpen(), 0);
}

}  // namespace
