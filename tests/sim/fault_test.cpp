// Injected faults: where each one hits, what the host sees and what the
// board kept.
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Stage;
using sim::Unit;

// A unit as a board meets it: the stage it starts in, what the host sends
// first to make the board expect the unit, and the unit's own bytes.
struct UnitCase {
  // First half of the generated test name, so it has to be unique and made of characters a test
  // name allows.
  const char* name;
  Unit unit;
  Stage stage;
  std::vector<Bytes> before;  // each is answered with one reply, read and dropped
  Bytes bytes;
};

// The order matters: the tests pick a unit by its index here, and the instantiation covers indexes
// 0 to 4, so a new row needs a wider range there. The download announces 00001770, which is the
// 6000 bytes of the image.
std::vector<UnitCase> Units() {
  const Bytes image = Pattern(6000, 5);
  return {
      {"Packet", Unit::kPacket, Stage::kBootLoader, {}, Packet(5)},
      {"FramedImage", Unit::kFramedImage, Stage::kBootRom, {}, Frame(image)},
      {"RawImage", Unit::kRawImage, Stage::kBootLoader, {Packet(1, 0x100, image.size())}, image},
      {"Download", Unit::kDownload, Stage::kFastboot, {Text("download:00001770")}, image},
      {"FastbootCommand", Unit::kFastbootCommand, Stage::kFastboot, {}, Text("getvar:version")},
  };
}

struct Cut {
  // Second half of the generated test name.
  const char* where;
  // 0 cuts before the first byte, and 1 lets the whole unit cross before the board goes.
  double at;  // fraction of the unit
};

class UnplugInUnit : public SimBench, public ::testing::WithParamInterface<std::tuple<int, Cut>> {};

// Runs for every unit at every cut. The board is armed with one unplug, fed whatever makes it
// expect the unit, then sent the unit until a write fails.
TEST_P(UnplugInUnit, LetsExactlyTheHeadOfTheUnitReachTheBoard) {
  const UnitCase u = Units()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const Cut cut = std::get<1>(GetParam());
  // Rounds down to a whole byte: 0.7 of a 512-byte packet is 358.
  const std::uint64_t atByte = static_cast<std::uint64_t>(cut.at * static_cast<double>(u.bytes.size()));
  Fault f;
  f.kind = FaultKind::kUnplug;
  f.unit = u.unit;
  f.atByte = atByte;
  const int id = AddBoard([&](sim::BoardConfig& c) {
    c.startStage = u.stage;
    c.faults = {f};
  });
  sys::Handle h = OpenBoard(id);
  // These replies must be read off before the unit is sent; otherwise the final read could pick up
  // an old one.
  for (const Bytes& b : u.before) {
    ASSERT_TRUE(Write(h, b).ok);
    Bytes reply;
    ASSERT_TRUE(Read(h, &reply).ok);
  }
  // The unit goes in two writes when it is long enough.
  const std::size_t half = u.bytes.size() > 1000 ? u.bytes.size() / 2 : u.bytes.size();
  std::vector<Bytes> writes = {Bytes(u.bytes.begin(), u.bytes.begin() + static_cast<long>(half))};
  if (half < u.bytes.size()) writes.emplace_back(u.bytes.begin() + static_cast<long>(half), u.bytes.end());
  Io last;
  for (const Bytes& w : writes) {
    last = Write(h, w);
    // An unplug ends the write with an error instead of leaving it pending; that is what separates
    // it from a stall.
    ASSERT_TRUE(last.completed);
    if (!last.ok) break;
  }
  ASSERT_TRUE(WaitPresent(id, false));
  // With the cut at the very end all bytes have crossed, so the write succeeds and the board goes
  // away after it.
  const bool whole = atByte >= u.bytes.size();
  EXPECT_EQ(last.ok, whole);
  if (!last.ok) {
    EXPECT_EQ(last.error, sys::kErrorGenFailure);
    // The host is told 0 bytes even when part of the write crossed: with the cut at 4200, 1200
    // bytes of the second write reached the board. The count cannot be used to resume.
    EXPECT_EQ(last.bytes, 0u);
  }
  // What crossed the link is exactly the head of the unit.
  Bytes crossed;
  // Joins the unit's transfers and leaves out the preparing commands and the replies, which are
  // recorded as other units.
  for (const auto& e : bus.Transcript(id))
    if (e.direction == sim::Direction::kToBoard && e.unit == u.unit) crossed.insert(crossed.end(), e.bytes.begin(), e.bytes.end());
  EXPECT_EQ(crossed, Bytes(u.bytes.begin(), u.bytes.begin() + static_cast<long>(std::min<std::uint64_t>(atByte, u.bytes.size()))));
  EXPECT_EQ(bus.State(id).faultsFired, 1u);
  // Unplugged boards stay away until plugged; nothing came back to say.
  sys::Sleep(1500);
  EXPECT_FALSE(bus.State(id).present);
  EXPECT_EQ(bus.State(id).reenumerations, 0u);
  Bytes reply;
  EXPECT_FALSE(Read(h, &reply).ok);
  bus.Close(h);
}

// Five units by three cuts make 15 tests; the upper end of the range is exclusive.
INSTANTIATE_TEST_SUITE_P(Sim, UnplugInUnit,
                         ::testing::Combine(::testing::Range(0, 5),
                                            ::testing::Values(Cut{"Start", 0}, Cut{"Middle", 0.7}, Cut{"End", 1})),
                         [](const auto& info) {
                           // Gives names such as PacketStart or DownloadMiddle.
                           return std::string(Units()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                  std::get<1>(info.param).where;
                         });

// The form is a kind, then an optional "=value", then an optional "@n". The count n starts at 1
// while the stored occurrence starts at 0, so "@3" is stored as 2.
TEST(ParseFault, ReadsTheCommandLineForms) {
  struct Case {
    const char* text;
    FaultKind kind;
    // Without "@n" this is 0, the first match. A plain unplug is the exception: it becomes
    // cumulative and counts bytes over all units.
    std::uint32_t occurrence;
    // Set by unplug alone among these forms; the number may be decimal or hex, so 0x200 gives 512.
    std::uint64_t atByte;
    // Holds the number given to the other kinds, or their default: 3 for short and 64 for garbage.
    std::uint32_t value;
  };
  const Case cases[] = {
      {"unplug=1000000", FaultKind::kUnplug, Fault::kCumulative, 1000000, 0},
      {"unplug=0x200@3", FaultKind::kUnplug, 2, 512, 0},
      {"stall", FaultKind::kStall, 0, 0, 0},
      {"zero@2", FaultKind::kZeroBytes, 1, 0, 0},
      {"short", FaultKind::kShortReply, 0, 0, 3},
      {"short=5@4", FaultKind::kShortReply, 3, 0, 5},
      {"empty", FaultKind::kEmptyReply, 0, 0, 0},
      {"garbage", FaultKind::kGarbageReply, 0, 0, 64},
      {"resp=2", FaultKind::kResponseCode, 0, 0, 2},
      {"noreturn", FaultKind::kNeverReturn, 0, 0, 0},
      {"otherpath@2", FaultKind::kOtherPath, 1, 0, 0},
      {"late=30000", FaultKind::kLateReturn, 0, 0, 30000},
      {"slowopen=500@4", FaultKind::kSlowOpen, 3, 0, 500},
      {"latenotice=2000@2", FaultKind::kLateNotice, 1, 0, 2000},
  };
  for (const Case& c : cases) {
    Fault f;
    std::string error;
    ASSERT_TRUE(sim::ParseFault(c.text, &f, &error)) << c.text << ": " << error;
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.occurrence, c.occurrence) << c.text;
    EXPECT_EQ(f.atByte, c.atByte) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
  }
  Fault f;
  std::string error;
  // Once the C++ escapes are undone the path is \\?\X, and it must be kept with its backslashes as
  // typed.
  EXPECT_TRUE(sim::ParseFault("otherpath=\\\\?\\X", &f, &error));
  EXPECT_EQ(f.otherPath, u"\\\\?\\X");
  // Covers values that are missing, not numeric or out of range, values given to kinds that take
  // none, an unknown kind, and "@0", which is refused because the count starts at 1.
  for (const char* bad : {"", "unplug", "unplug=x", "stall=1", "resp", "resp=0", "resp=300", "zero@0", "zero@x",
                          "short=2000", "boom", "empty=1", "noreturn=1", "late", "late=x", "slowopen"}) {
    EXPECT_FALSE(sim::ParseFault(bad, &f, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

class Faults : public SimBench {
 protected:
  // The fault is part of the configuration, so it is armed before the board is plugged in and sees
  // its first transfer. A fault for a later moment is added through the bus instead.
  int AddWith(Stage stage, const Fault& f) {
    return AddBoard([&](sim::BoardConfig& c) {
      c.startStage = stage;
      c.faults = {f};
    });
  }
};

// Without an occurrence the byte position does not start again at each unit, so the second packet
// is hit although it is only 512 bytes long.
TEST_F(Faults, UnplugCountedOverAllUnitsHitsTheByteWhereverItFalls) {
  Fault f;
  ASSERT_TRUE(sim::ParseFault("unplug=1000", &f, nullptr));
  const int id = AddWith(Stage::kBootLoader, f);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Packet(5)).ok);  // bytes 0-511
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply).ok);
  const Io second = Write(h, Packet(7));  // bytes 512-1023: cut at 1000
  EXPECT_FALSE(second.ok);
  ASSERT_TRUE(WaitPresent(id, false));
  // 512 bytes of the first packet and 488 of the second.
  EXPECT_EQ(bus.State(id).bytesReceived, 1000u);
  bus.Close(h);
}

// The fault waits for the second command, so the first exchange shows that the board works before
// the stall.
TEST_F(Faults, StalledWriteNeverCompletesUntilCancelledAndTheBoardStays) {
  Fault f;
  f.kind = FaultKind::kStall;
  f.unit = Unit::kFastbootCommand;
  f.occurrence = 1;
  const int id = AddWith(Stage::kFastboot, f);
  sys::Handle h = OpenBoard(id);
  EXPECT_EQ(Ask(h, Text("getvar:version")), "OKAY0.4");
  const Io stalled = Write(h, Text("getvar:product"), 5000);
  EXPECT_FALSE(stalled.completed);  // cancelled by the helper after 5 s of sys time
  EXPECT_TRUE(bus.State(id).present);
  // The stalled command was not acted on and the fault is spent, so the same handle can send it
  // again and get the normal answer.
  EXPECT_EQ(Ask(h, Text("getvar:product")), "OKAYsimboard");
  bus.Close(h);
}

// Unlike a stall, this write completes, but with an error and nothing delivered. The board stays
// on the bus and the host can simply send again.
TEST_F(Faults, ZeroByteWriteDeliversNothing) {
  Fault f;
  f.kind = FaultKind::kZeroBytes;
  f.unit = Unit::kPacket;
  const int id = AddWith(Stage::kBootLoader, f);
  sys::Handle h = OpenBoard(id);
  const Io first = Write(h, Packet(5));
  EXPECT_TRUE(first.completed);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.error, sys::kErrorGenFailure);
  EXPECT_EQ(first.bytes, 0u);
  EXPECT_EQ(bus.State(id).bytesReceived, 0u);
  ASSERT_TRUE(Write(h, Packet(7)).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  // The first byte of a reply repeats the command's number, so 7 proves that no reply to command 5
  // was queued ahead of it.
  EXPECT_EQ(reply[0], 7);  // the lost getstate was never answered
  bus.Close(h);
}

struct ReplyFault {
  const char* name;
  // Written in the command-line form that ParseFault reads.
  const char* spec;
  // False for a stall: the read is still pending when its time runs out and is then cancelled.
  bool completes;
  bool ok;
  std::uint32_t error;
  // Length of what the faulted read hands over, not of the real reply.
  std::size_t bytes;
  bool replyLost;  // the next read does not get the real reply (a zero-byte read leaves it with the board)
};

class ReplyFaults : public SimBench, public ::testing::WithParamInterface<ReplyFault> {};

// The command goes through untouched, and the fault meets the first read. A second read then tells
// whether the real reply is gone or still waiting.
TEST_P(ReplyFaults, HitTheReplyAsTheHostReadsIt) {
  const ReplyFault& p = GetParam();
  Fault f;
  ASSERT_TRUE(sim::ParseFault(p.spec, &f, nullptr));
  f.unit = Unit::kReply;  // stall and zero hit writes unless told otherwise
  const int id = AddBoard([&](sim::BoardConfig& c) {
    c.startStage = Stage::kFastboot;
    c.faults = {f};
  });
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Text("getvar:serialno")).ok);
  Bytes reply;
  const Io io = Read(h, &reply, 1024, 5000);
  EXPECT_EQ(io.completed, p.completes);
  EXPECT_EQ(io.ok, p.ok);
  EXPECT_EQ(io.error, p.error);
  EXPECT_EQ(reply.size(), p.bytes);
  // A read that succeeds with data must still not carry the real reply, or the fault did nothing.
  if (p.ok && p.bytes > 0) {
    EXPECT_NE(AsText(reply), "OKAYSIM0");
  }
  // The fault is spent by now. After a lost reply this read finds nothing and fails when its 2000
  // ms are over.
  const Io again = Read(h, &reply, 1024, 2000);
  EXPECT_EQ(again.ok, !p.replyLost);
  if (again.ok) {
    EXPECT_EQ(AsText(reply), "OKAYSIM0");
  }
  bus.Close(h);
}

// Short, empty and garbage replies count as successful reads, so only the content gives them away.
// "zero@1" is the first reply, the same as plain "zero", and it ends with 31, the Windows code
// ERROR_GEN_FAILURE.
INSTANTIATE_TEST_SUITE_P(Sim, ReplyFaults,
                         ::testing::Values(ReplyFault{"Short", "short=3", true, true, 0, 3, true},
                                           ReplyFault{"Empty", "empty", true, true, 0, 0, true},
                                           ReplyFault{"Garbage", "garbage=40", true, true, 0, 40, true},
                                           ReplyFault{"ZeroBytes", "zero@1", true, false, 31, 0, false},
                                           ReplyFault{"Stall", "stall", false, false, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second byte of a reply is its response code, 0 meaning accepted. The test forces a failure
// first on the store packet and then on the reply that follows the image data.
TEST_F(Faults, ResponseCodeHitsThePacketOrTheDataReplyAndTheBoardActsOnIt) {
  Fault onPacket;
  onPacket.kind = FaultKind::kResponseCode;
  onPacket.unit = Unit::kPacket;
  onPacket.occurrence = 1;  // the second packet: the store
  onPacket.value = 1;
  const int id = AddWith(Stage::kBootLoader, onPacket);
  sys::Handle h = OpenBoard(id);
  Bytes reply;
  ASSERT_TRUE(Write(h, Packet(5)).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[1], 0);
  // Announces four bytes for the load address. If accepted, the board would take the next write as
  // image data.
  ASSERT_TRUE(Write(h, Packet(8, sim::kLoadAddress, 4)).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[1], 1);
  // Refused: the next write is a packet, not image data.
  ASSERT_TRUE(Write(h, Packet(8, sim::kLoadAddress, 4)).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  // Answering a packet with 0 shows that the board was not waiting for data, and it now expects
  // the four bytes sent below.
  EXPECT_EQ(reply[1], 0);

  Fault onData;
  onData.kind = FaultKind::kResponseCode;
  onData.unit = Unit::kRawImage;
  onData.value = 3;
  // Armed only now, between the accepted store and its data, and so it hits the next raw image.
  bus.AddFault(id, onData);
  ASSERT_TRUE(Write(h, Bytes{1, 2, 3, 4}).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[1], 3);
  // The failed data reply also means that nothing was kept.
  EXPECT_TRUE(bus.Partitions(id).empty());
  sys::Sleep(1000);
  EXPECT_EQ(bus.State(id).reenumerations, 0u);  // a failed store does not hand over
  bus.Close(h);
}

// A complete frame makes the boot ROM hand over: the board leaves the bus and should come back as
// a boot loader. The fault suppresses the return.
TEST_F(Faults, BoardThatNeverReturnsAfterAHandOver) {
  Fault f;
  f.kind = FaultKind::kNeverReturn;
  const int id = AddWith(Stage::kBootRom, f);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Frame(Pattern(64))).ok);
  ASSERT_TRUE(WaitPresent(id, false));
  sys::Sleep(3000);  // six re-enumeration delays
  EXPECT_FALSE(bus.State(id).present);
  // The stage changes as soon as the board leaves, so it says nothing about whether the board is
  // back.
  EXPECT_EQ(bus.State(id).stage, Stage::kBootLoader);
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0"}));
  // Plugging it in by hand brings it back in the stage it was going to.
  ASSERT_TRUE(bus.Plug(id));
  EXPECT_TRUE(WaitStage(id, Stage::kBootLoader));
  bus.Close(h);
}

TEST_F(Faults, LateReturnKeepsTheBoardAwayItsTimeAndThenItIsBack) {
  Fault f;
  ASSERT_TRUE(sim::ParseFault("late=5000", &f, nullptr));
  const int id = AddWith(Stage::kBootRom, f);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Frame(Pattern(64))).ok);
  // Taken after the write has completed, since the time away starts with the hand-over.
  const double left = sys::ClockMs();
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  // The stage already reads boot loader while the board is away, so its return has to be awaited
  // separately.
  ASSERT_TRUE(WaitPresent(id, true));
  EXPECT_GE(sys::ClockMs() - left, 5000 - 1.0);  // ten times the usual time away
  bus.Close(h);
}

// The fault counts opens, and "@2" spares the first one.
TEST_F(Faults, SlowOpenHoldsOnlyTheOpenItHits) {
  Fault f;
  ASSERT_TRUE(sim::ParseFault("slowopen=5000@2", &f, nullptr));
  const int id = AddWith(Stage::kBootLoader, f);
  const std::u16string path = bus.State(id).path;
  // Opened directly on the bus, so that the test itself controls which open is the second.
  sys::Handle h = bus.Open(path.c_str(), true);
  ASSERT_TRUE(sys::IsHeld(h));
  EXPECT_EQ(bus.State(id).faultsFired, 0u);
  bus.Close(h);
  const double start = sys::ClockMs();
  h = bus.Open(path.c_str(), true);
  ASSERT_TRUE(sys::IsHeld(h));
  // The open blocks for the configured time and then still gives a usable handle.
  EXPECT_GE(sys::ClockMs() - start, 5000 - 1.0);
  EXPECT_EQ(bus.State(id).faultsFired, 1u);
  bus.Close(h);
}

// The delay concerns the notice alone: the board can be listed, opened and used before its arrival
// is announced.
TEST_F(Faults, LateNoticeTellsOfABoardAlreadyOnTheBus) {
  Fault f;
  ASSERT_TRUE(sim::ParseFault("latenotice=5000", &f, nullptr));
  // Read before the board is added, because the delay runs from the moment it is plugged in.
  const double plugged = sys::ClockMs();
  const int id = AddWith(Stage::kBootLoader, f);
  EXPECT_TRUE(bus.State(id).present);
  sys::Handle h = OpenBoard(id);  // listed and opened before anyone is told
  ASSERT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  EXPECT_GE(sys::ClockMs() - plugged, 5000 - 1.0);
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0"}));
  bus.Close(h);
}

// After the hand-over the board arrives under a new path, so a host must take the path from the
// arrival notice and not keep the old one.
TEST_F(Faults, BoardThatReturnsOnAnotherPath) {
  Fault f;
  f.kind = FaultKind::kOtherPath;
  const int id = AddWith(Stage::kBootRom, f);
  const std::u16string path = bus.State(id).path;
  std::vector<sim::Notice> notices;
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Frame(Pattern(64))).ok);
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  ASSERT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  notices = bus.Notices();
  // The arrival when the board was added, the removal under the old path and the arrival under the
  // new one.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1].event, bus::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(notices[1].path, path);
  EXPECT_EQ(notices[2].event, bus::DBT_DEVICEARRIVAL);
  EXPECT_NE(notices[2].path, path);
  EXPECT_EQ(notices[2].path, bus.State(id).path);
  // The old path leads nowhere once the board has moved.
  EXPECT_EQ(bus.Open(path.c_str(), true), sys::InvalidHandle());
  sys::Handle h2 = bus.Open(notices[2].path.c_str(), true);
  EXPECT_TRUE(sys::IsHeld(h2));
  bus.Close(h2);
  bus.Close(h);
}

// With no unit set, the fault would hit the first write in any stage, here the frame sent to the
// boot ROM.
TEST_F(Faults, StageFilterLetsOtherStagesPass) {
  Fault f;
  f.kind = FaultKind::kZeroBytes;
  // The stage below counts only when this is false.
  f.anyStage = false;
  f.stage = Stage::kBootLoader;
  const int id = AddWith(Stage::kBootRom, f);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Frame(Pattern(64))).ok);  // boot ROM: untouched
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  bus.Close(h);
  // The board left the bus in between, so the new stage needs a freshly opened handle.
  h = OpenBoard(id);
  EXPECT_EQ(Write(h, Packet(5)).error, sys::kErrorGenFailure);
  bus.Close(h);
}

// The information request is stalled like a transfer, which takes an overlapped call to observe:
// it returns false at once and the event stays unsignalled.
TEST_F(Faults, StalledDeviceInfoPendsUntilCancelled) {
  Fault f;
  f.kind = FaultKind::kStall;
  f.unit = Unit::kDeviceInfo;
  const int id = AddWith(Stage::kFastboot, f);
  sys::Handle h = OpenBoard(id);
  std::uint8_t info[1024];
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  std::uint32_t returned = 0;
  EXPECT_FALSE(bus.DeviceIoControl(h, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, info, sizeof info, &returned, &ov));
  EXPECT_EQ(sys::WaitForSingleObject(ov.hEvent, 3000), sys::kWaitTimeout);
  // Both the buffer and the overlapped structure belong to the pending request, so it has to be
  // cancelled and its result collected before they go out of scope.
  bus.CancelIo(h);
  EXPECT_FALSE(bus.GetOverlappedResult(h, &ov, &returned, true));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  // Fired once: the next request is answered.
  EXPECT_TRUE(bus.DeviceIoControl(h, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, info, sizeof info, &returned, nullptr));
  sys::CloseHandle(ov.hEvent);
  bus.Close(h);
}

}  // namespace
}  // namespace simtest
