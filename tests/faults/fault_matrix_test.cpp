// The fault matrix: every fault the simulator injects, at the stage and the
// unit it hits, on one board of ten, run through the dialog as an operator
// runs it (the script chosen with "...", then "Start").
//
// For each case the faulty board must end as the program's rules say, seen in
// its exact log lines (the run's log file) and in its run observer report:
// a failure path ends the worker at the failing command and frees its slot;
// what is not a failure is logged and the run goes on; a wait without a limit
// ends when the test unplugs the board or closes the dialog. The nine other
// boards must finish their whole run, each partition byte for byte the image
// it was sent, whatever happened to their neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "tests/faults/board_lines.h"
#include "tests/faults/matrix_bench.h"
#include "tests/support/log_file.h"
#include "tests/support/trace_log.h"
#include "tests/support/wait_until.h"

namespace faults {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Stage;
using sim::Unit;
using vxtest::SimDialogBench;

constexpr int kFaulty = 4;
constexpr int kReference = 0;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// What the test does once the nine other boards are done.
enum class Then {
  kNothing,  // the faulty board ends by itself
  kClose,    // it waits without a limit: the dialog is closed
  kUnplug,   // it waits without a limit: the board is unplugged
  kReplug,   // it waits for a board that never came back: the board is plugged in again
};

struct FaultCase {
  const char* name;
  Fault fault;
  std::vector<RunEnd> ends;    // how the worker may report its end
  std::int64_t failedIndex;    // the command it left its list at, -1 for none
  std::uint64_t parkedAt;      // the command it waits in before `then` (kNone: none)
  Then then;
  LinesCheck lines;
  const char* holds;           // partitions the board ends with (MatrixPartitions letters)
  std::vector<std::pair<std::uint64_t, RunOutcome>> warnings;  // commands that end with a warning
  std::vector<std::uint64_t> skipped;                           // commands never started
  std::uint64_t anyOutcome = kNone;  // a command whose outcome depends on the garbage it got
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

Fault MakeFault(FaultKind kind, Unit unit, Stage stage, std::uint32_t occurrence = 0, std::uint64_t atByte = 0,
                std::uint32_t value = 0) {
  Fault f;
  f.kind = kind;
  f.unit = unit;
  f.anyStage = false;
  f.stage = stage;
  f.occurrence = occurrence;
  f.atByte = atByte;
  f.value = value;
  return f;
}

const std::vector<RunEnd> kFailed = {RunEnd::Failed};
// A board that leaves the bus fails its transfer, and its removal tells the
// worker to stop: whichever the worker sees first names its end.
const std::vector<RunEnd> kFailedOrUnplugged = {RunEnd::Failed, RunEnd::Unplugged};
const std::vector<RunEnd> kCompleted = {RunEnd::Completed};
const std::vector<RunEnd> kClosed = {RunEnd::Closed};

constexpr std::uint64_t kHuge = 1ull << 40;  // past the end of any unit

std::vector<FaultCase> Cases() {
  const Lines writeFail = {Logged(u"Write Fail"), kExitLine};
  const Lines writeTimeOut = {Logged(u"Write TimeOut"), kExitLine};
  const Lines noResponse = {Logged(u"Write End"), Logged(u"Start Read Response Packet"), kExitLine};
  const std::u16string getvar = Logged(u"Write : getvar:version");
  const std::u16string okResponse = Logged(u"Response : OK( 00 )");
  const std::u16string devicesReply = Logged(u"Read : SIMAP-0001");
  const std::u16string fastbootRead = Posted(u"Read : ");
  return {
      // --- unplugged at the start, in the middle and at the end of each kind of transfer ---
      {"UnplugAtStartOfFramedImage", MakeFault(FaultKind::kUnplug, Unit::kFramedImage, Stage::kBootRom, 0, 0),
       kFailedOrUnplugged, kRom, kNone, Then::kNothing, EndsWith(writeFail), "", {}, {}},
      {"UnplugInFramedImage", MakeFault(FaultKind::kUnplug, Unit::kFramedImage, Stage::kBootRom, 0, 12000),
       kFailedOrUnplugged, kRom, kNone, Then::kNothing, EndsWith(writeFail), "", {}, {}},
      // The frame is in and the board leaves before it hands over: the worker
      // waits for a board that does not come back.
      {"UnplugAtEndOfFramedImage", MakeFault(FaultKind::kUnplug, Unit::kFramedImage, Stage::kBootRom, 0, kHuge),
       kClosed, -1, kWaitLoader, Then::kClose,
       EndsWith(Join({{Logged(u"Transfer Done : bl1.bin")}, kWaitLines, {kExitLine}})), "R", {}, {}},
      {"UnplugAtStartOfPacket", MakeFault(FaultKind::kUnplug, Unit::kPacket, Stage::kBootLoader, 0, 0),
       kFailedOrUnplugged, kGetstate, kNone, Then::kNothing, EndsWith(writeFail), "R", {}, {}},
      {"UnplugInPacket", MakeFault(FaultKind::kUnplug, Unit::kPacket, Stage::kBootLoader, 0, 256),
       kFailedOrUnplugged, kGetstate, kNone, Then::kNothing, EndsWith(writeFail), "R", {}, {}},
      {"UnplugAtEndOfPacket", MakeFault(FaultKind::kUnplug, Unit::kPacket, Stage::kBootLoader, 0, 512),
       kFailedOrUnplugged, kGetstate, kNone, Then::kNothing, EndsWith(noResponse), "R", {}, {}},
      {"UnplugAtStartOfRawImage", MakeFault(FaultKind::kUnplug, Unit::kRawImage, Stage::kBootLoader, 0, 0),
       kFailedOrUnplugged, kDnloadData, kNone, Then::kNothing, EndsWith(writeFail), "R", {}, {}},
      {"UnplugInRawImage", MakeFault(FaultKind::kUnplug, Unit::kRawImage, Stage::kBootLoader, 0, 100000),
       kFailedOrUnplugged, kDnloadData, kNone, Then::kNothing, EndsWith(writeFail), "R", {}, {}},
      {"UnplugAtEndOfRawImage", MakeFault(FaultKind::kUnplug, Unit::kRawImage, Stage::kBootLoader, 0, kHuge),
       kFailedOrUnplugged, kDnloadData, kNone, Then::kNothing,
       EndsWith({Logged(u"Transfer Done : loader.bin"), Logged(u"Start Read Response Packet"), kExitLine}), "RD",
       {}, {}},
      {"UnplugAtStartOfDownload", MakeFault(FaultKind::kUnplug, Unit::kDownload, Stage::kFastboot, 0, 0),
       kFailedOrUnplugged, kDownloadData, kNone, Then::kNothing, EndsWith(writeFail), "RDS", {}, {}},
      {"UnplugInDownloadFullChunk", MakeFault(FaultKind::kUnplug, Unit::kDownload, Stage::kFastboot, 0, 2000000),
       kFailedOrUnplugged, kDownloadData, kNone, Then::kNothing, EndsWith(writeFail), "RDS", {}, {}},
      {"UnplugInDownloadLastChunk", MakeFault(FaultKind::kUnplug, Unit::kDownload, Stage::kFastboot, 0, 4100000),
       kFailedOrUnplugged, kDownloadData, kNone, Then::kNothing, EndsWith(writeFail), "RDS", {}, {}},
      {"UnplugAtEndOfDownload", MakeFault(FaultKind::kUnplug, Unit::kDownload, Stage::kFastboot, 0, kHuge),
       kFailedOrUnplugged, kDownloadData, kNone, Then::kNothing,
       EndsWith({Logged(u"Transfer Done : boot.img"), Logged(u"Start Read Response Packet"), kExitLine}), "RDS",
       {}, {}},
      {"UnplugInFastbootCommand", MakeFault(FaultKind::kUnplug, Unit::kFastbootCommand, Stage::kFastboot, 0, 2),
       kFailedOrUnplugged, kGetvar, kNone, Then::kNothing, EndsWith({getvar, Posted(u"Write Fail"), kExitLine}),
       "RDS", {}, {}},

      // --- stalls: a limited wait times out; an unlimited one ends with the board or the dialog ---
      {"StallFramedImage", MakeFault(FaultKind::kStall, Unit::kFramedImage, Stage::kBootRom), kFailed, kRom, kNone,
       Then::kNothing, EndsWith(writeTimeOut), "", {}, {}},
      {"StallPacket", MakeFault(FaultKind::kStall, Unit::kPacket, Stage::kBootLoader), kFailed, kGetstate, kNone,
       Then::kNothing, EndsWith(writeTimeOut), "R", {}, {}},
      {"StallPacketReply", MakeFault(FaultKind::kStall, Unit::kReply, Stage::kBootLoader), kFailed, kGetstate,
       kNone, Then::kNothing,
       EndsWith({Logged(u"Write End"), Logged(u"Start Read Response Packet"), Logged(u"Read Response Packet TimeOut"),
                 kExitLine}),
       "R", {}, {}},
      {"StallFastbootCommand", MakeFault(FaultKind::kStall, Unit::kFastbootCommand, Stage::kFastboot), kFailed,
       kGetvar, kNone, Then::kNothing, EndsWith({getvar, Posted(u"Write TimeOut"), kExitLine}), "RDS", {}, {}},
      {"StallFastbootReply", MakeFault(FaultKind::kStall, Unit::kReply, Stage::kFastboot), kFailed, kGetvar, kNone,
       Then::kNothing, EndsWith({getvar, Posted(u"Write TimeOut"), kExitLine}), "RDS", {}, {}},
      {"StallDownloadLastChunk", MakeFault(FaultKind::kStall, Unit::kDownload, Stage::kFastboot, 0, 4096000),
       kFailed, kDownloadData, kNone, Then::kNothing, EndsWith(writeTimeOut), "RDS", {}, {}},
      {"StallDownloadFullChunkThenUnplug", MakeFault(FaultKind::kStall, Unit::kDownload, Stage::kFastboot),
       kFailedOrUnplugged, kDownloadData, kDownloadData, Then::kUnplug, EndsWith(writeFail), "RDS", {}, {}},
      {"StallDownloadFullChunkThenClose", MakeFault(FaultKind::kStall, Unit::kDownload, Stage::kFastboot), kClosed,
       kDownloadData, kDownloadData, Then::kClose, EndsWith(writeFail), "RDS", {}, {}},
      // The driver's "devices" request is bounded by the record's time-out and is no failure.
      {"StallDevicesRequest", MakeFault(FaultKind::kStall, Unit::kDeviceInfo, Stage::kFastboot), kCompleted, -1,
       kNone, Then::kNothing, ReferenceWith(Replace(devicesReply, 0, Logged(u"Read : "))), "RDSBU",
       {{kDevices, RunOutcome::Warning}}, {}},

      // --- completions with zero bytes ---
      {"ZeroFramedImage", MakeFault(FaultKind::kZeroBytes, Unit::kFramedImage, Stage::kBootRom), kFailed, kRom,
       kNone, Then::kNothing, EndsWith(writeFail), "", {}, {}},
      {"ZeroPacket", MakeFault(FaultKind::kZeroBytes, Unit::kPacket, Stage::kBootLoader), kFailed, kGetstate, kNone,
       Then::kNothing, EndsWith(writeFail), "R", {}, {}},
      {"ZeroRawImage", MakeFault(FaultKind::kZeroBytes, Unit::kRawImage, Stage::kBootLoader), kFailed, kDnloadData,
       kNone, Then::kNothing, EndsWith(writeFail), "R", {}, {}},
      {"ZeroDownloadFullChunk", MakeFault(FaultKind::kZeroBytes, Unit::kDownload, Stage::kFastboot), kFailed,
       kDownloadData, kNone, Then::kNothing, EndsWith(writeFail), "RDS", {}, {}},
      {"ZeroPacketReply", MakeFault(FaultKind::kZeroBytes, Unit::kReply, Stage::kBootLoader), kFailed, kGetstate,
       kNone, Then::kNothing,
       EndsWith({Logged(u"Write End"), Logged(u"Start Read Response Packet"), Logged(u"Read Fail by Calling Cancel IO"),
                 kExitLine}),
       "R", {}, {}},
      {"ZeroFastbootCommand", MakeFault(FaultKind::kZeroBytes, Unit::kFastbootCommand, Stage::kFastboot), kFailed,
       kGetvar, kNone, Then::kNothing, EndsWith({getvar, Posted(u"Write Fail"), kExitLine}), "RDS", {}, {}},
      {"ZeroFastbootReply", MakeFault(FaultKind::kZeroBytes, Unit::kReply, Stage::kFastboot), kFailed, kGetvar,
       kNone, Then::kNothing, EndsWith({getvar, Posted(u"Write Fail CancelIO Call"), kExitLine}), "RDS", {}, {}},
      {"ZeroDevicesRequest", MakeFault(FaultKind::kZeroBytes, Unit::kDeviceInfo, Stage::kFastboot), kCompleted, -1,
       kNone, Then::kNothing, ReferenceWith(Replace(devicesReply, 0, Logged(u"Read : "))), "RDSBU",
       {{kDevices, RunOutcome::Warning}}, {}},

      // --- short, empty and garbage replies ---
      {"ShortFastbootReply", MakeFault(FaultKind::kShortReply, Unit::kReply, Stage::kFastboot, 0, 0, 3), kCompleted,
       -1, kNone, Then::kNothing, ReferenceWith(Replace(fastbootRead, 0, Posted(u"Read : OKA"), true)), "RDSBU", {},
       {}},
      {"EmptyFastbootReply", MakeFault(FaultKind::kEmptyReply, Unit::kReply, Stage::kFastboot), kCompleted, -1,
       kNone, Then::kNothing, ReferenceWith(Replace(fastbootRead, 0, Posted(u"Read : None Data"), true)), "RDSBU",
       {{kGetvar, RunOutcome::Warning}}, {}},
      {"GarbageFastbootReply", MakeFault(FaultKind::kGarbageReply, Unit::kReply, Stage::kFastboot, 0, 0, 64),
       kCompleted, -1, kNone, Then::kNothing,
       [fastbootRead](const Lines& reference, const Lines& got) -> testing::AssertionResult {
         const std::size_t at = Find(reference, fastbootRead, 0, true);
         if (got.size() != reference.size() || at >= got.size() || got[at] == reference[at] ||
             got[at].rfind(fastbootRead, 0) != 0)
           return testing::AssertionFailure() << "the garbage was to be logged in place of the first reply";
         Lines rest = got;
         rest[at] = reference[at];
         return rest == reference ? testing::AssertionSuccess()
                                  : testing::AssertionFailure() << "only the first reply was to differ";
       },
       "RDSBU", {}, {}},
      // A response packet cut to its header: the dump says what is missing, the code reads OK.
      {"ShortPacketReply", MakeFault(FaultKind::kShortReply, Unit::kReply, Stage::kBootLoader, 0, 0, 8), kCompleted,
       -1, kNone, Then::kNothing,
       ReferenceWith([](Lines& lines) {
         const std::size_t at = Find(lines, Logged(u"Data : 02 "));
         if (at >= lines.size()) return;
         lines[at] = Logged(u"Data : ");
         lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                      Logged(u"Pay Load Length is larger than the data received : 0 of 1 bytes shown"));
       }),
       "RDSBU", {}, {}},
      // A response packet must arrive: an empty one fails the command.
      {"EmptyPacketReply", MakeFault(FaultKind::kEmptyReply, Unit::kReply, Stage::kBootLoader), kFailed, kGetstate,
       kNone, Then::kNothing, EndsWith(noResponse), "R", {}, {}},
      {"GarbagePacketReply", MakeFault(FaultKind::kGarbageReply, Unit::kReply, Stage::kBootLoader, 0, 0, 64),
       kCompleted, -1, kNone, Then::kNothing, ReferenceExceptDump(0), "RDSBU", {}, {}, kGetstate},

      // --- error response codes, with and without skip-on-error ---
      {"ErrorCodeWithoutSkip", MakeFault(FaultKind::kResponseCode, Unit::kPacket, Stage::kBootLoader, 0, 0, 2),
       kCompleted, -1, kNone, Then::kNothing,
       ReferenceWith(Replace(okResponse, 0, Logged(u"Response : ERR_FILE( 02 )"))), "RDSBU",
       {{kGetstate, RunOutcome::Warning}}, {}},
      {"ErrorCodeSkipsImage", MakeFault(FaultKind::kResponseCode, Unit::kPacket, Stage::kBootLoader, 1, 0, 2),
       kCompleted, -1, kNone, Then::kNothing,
       ReferenceWith([okResponse](Lines& lines) {
         Replace(okResponse, 1, Logged(u"Response : ERR_FILE( 02 )"))(lines);
         DropThroughDump(Logged(u"Transfer Done : loader.bin"))(lines);
       }),
       "RSBU", {{kDnload, RunOutcome::Warning}}, {kDnloadData}},
      {"ErrorCodeAfterImage", MakeFault(FaultKind::kResponseCode, Unit::kRawImage, Stage::kBootLoader, 0, 0, 3),
       kCompleted, -1, kNone, Then::kNothing,
       ReferenceWith(Replace(okResponse, 2, Logged(u"Response : ERR_WRITE( 03 )"))), "RSBU",
       {{kDnloadData, RunOutcome::Warning}}, {}},
      // The refused store skips its image, so the board never hands over.
      {"ErrorCodeSkipsHandOver", MakeFault(FaultKind::kResponseCode, Unit::kPacket, Stage::kBootLoader, 2, 0, 2),
       kClosed, -1, kWaitFastboot, Then::kClose,
       EndsWith(Join({{Logged(u"Response : ERR_FILE( 02 )"), Logged(u"Pay Load Length : 0( 00 )"), kRuler},
                      kWaitLines,
                      {kExitLine}})),
       "RD", {{kStore, RunOutcome::Warning}}, {kStoreData}},

      // --- re-enumerations ---
      {"NeverReturnsToLoader", MakeFault(FaultKind::kNeverReturn, Unit::kAny, Stage::kBootRom), kClosed, -1,
       kWaitLoader, Then::kClose, EndsWith(Join({{Logged(u"Transfer Done : bl1.bin")}, kWaitLines, {kExitLine}})),
       "R", {}, {}},
      {"NeverReturnsToFastboot", MakeFault(FaultKind::kNeverReturn, Unit::kAny, Stage::kBootLoader), kClosed, -1,
       kWaitFastboot, Then::kClose, EndsWith(Join({{kRuler}, kWaitLines, {kExitLine}})), "RDS", {}, {}},
      {"NeverReturnsUntilPluggedIn", MakeFault(FaultKind::kNeverReturn, Unit::kAny, Stage::kBootRom), kCompleted,
       -1, kWaitLoader, Then::kReplug, SameAsReference(), "RDSBU", {}, {}},
      // After the last command the worker is done: a board that stays away changes nothing.
      {"NeverReturnsAfterReboot", MakeFault(FaultKind::kNeverReturn, Unit::kAny, Stage::kFastboot), kCompleted, -1,
       kNone, Then::kNothing, SameAsReference(), "RDSBU", {}, {}},
      {"ReturnsOnAnotherPath", MakeFault(FaultKind::kOtherPath, Unit::kAny, Stage::kBootRom), kClosed, -1,
       kWaitLoader, Then::kClose, EndsWith(Join({{Logged(u"Transfer Done : bl1.bin")}, kWaitLines, {kExitLine}})),
       "R", {}, {}},
  };
}

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

std::string PortText(int board) { return vxtest::Utf8(SimDialogBench::Port(board)); }

// The faulty board's worker is parked (in a wait, or in a transfer that never
// completes) while the nine others are done.
void ExpectParked(SimDialogBench& bench, const FaultCase& c, int slot) {
  const std::u16string port = SimDialogBench::Port(kFaulty);
  ASSERT_TRUE(bench.Runs().WaitCommandStarted(port, c.parkedAt, SimDialogBench::kDueMs))
      << "the faulty board never reached command " << c.parkedAt;
  ASSERT_FALSE(bench.Runs().Last(port)->ended) << "the faulty board was to wait at command " << c.parkedAt;
  if (c.parkedAt == kWaitLoader || c.parkedAt == kWaitFastboot) {
    EXPECT_TRUE(bench.WaitSlotState(slot, SlotState::Waiting)) << "the faulty board's slot was to be Waiting";
    if (c.fault.kind == FaultKind::kOtherPath) {
      // Back under another path, the board is a new one to discovery (here
      // every slot is taken, so it is not even listed): the worker keeps waiting.
      const sim::BoardState b = bench.Sim().State(kFaulty);
      EXPECT_TRUE(b.present && b.path != sim::MakeBoardConfig(kFaulty).path);
    }
  } else {
    // The transfer that never completes has reached the board.
    EXPECT_TRUE(bench.Sim().WaitFor(kFaulty, [](const sim::BoardState& s) { return s.faultsFired > 0; },
                                    SimDialogBench::kDueMs));
  }
}

// The command whose limit ends the faulty board's stall; kNone when no limit
// ends the case.
std::uint64_t TimedOutAt(const FaultCase& c) {
  if (c.fault.kind != FaultKind::kStall || c.then != Then::kNothing) return kNone;
  return c.failedIndex >= 0 ? static_cast<std::uint64_t>(c.failedIndex) : c.warnings.front().first;
}

// Every board waits kPatientLimit for a reply, so that no healthy one times out
// on a loaded machine. A stall's limit is only waited out fast: once the nine
// are done and the stall holds the faulty board, the clock runs this much
// faster until the stalled command ends (the time-out then takes a second).
constexpr double kBenchSpeed = 50;
constexpr double kTimeOutSpeed = kBenchSpeed * kPatientLimit / 50;

class TimeOutOnlyAtTheStall {
 public:
  TimeOutOnlyAtTheStall(SimDialogBench& bench, std::uint64_t command) : bench_(bench) {
    // On the worker's thread, so that the faulty board's next command meets
    // the bench's clock again.
    bench.Runs().SetCommandEndHook([ended = ended_, command](const std::u16string& port, std::uint64_t index) {
      if (port != SimDialogBench::Port(kFaulty) || index != command) return;
      *ended = true;
      sys::SetClockSpeed(kBenchSpeed);
    });
  }
  ~TimeOutOnlyAtTheStall() { bench_.Runs().SetCommandEndHook({}); }
  TimeOutOnlyAtTheStall(const TimeOutOnlyAtTheStall&) = delete;
  TimeOutOnlyAtTheStall& operator=(const TimeOutOnlyAtTheStall&) = delete;

  // Call when nothing but the faulty board is left.
  void SpeedUp() {
    ASSERT_TRUE(bench_.Sim().WaitFor(kFaulty, [](const sim::BoardState& s) { return s.faultsFired > 0; },
                                     SimDialogBench::kDueMs))
        << "the stall never held the faulty board";
    sys::SetClockSpeed(kTimeOutSpeed);
    if (*ended_) sys::SetClockSpeed(kBenchSpeed);  // the limit had passed already
  }

 private:
  SimDialogBench& bench_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_P(FaultMatrix, OneBoardOfTen) {
  const FaultCase& c = GetParam();
  SimDialogBench bench(kBoards, [&](int board, sim::BoardConfig& config) {
    config.deviceInfo = u"SIMAP-0001";  // the same on every board, so their lines compare
    config.keepBytes = board == kFaulty || board == kReference;  // the others are judged by hash
    if (board == kFaulty) config.faults = {c.fault};
  }, kBenchSpeed);
  MakeMatrixFiles(bench);
  std::optional<TimeOutOnlyAtTheStall> stall;
  if (TimedOutAt(c) != kNone) stall.emplace(bench, TimedOutAt(c));
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("matrix.cfg"));
  bench.ClickStart();

  for (int board = 0; board < kBoards; ++board) {
    if (board == kFaulty) continue;
    ASSERT_TRUE(bench.Runs().WaitEnded(SimDialogBench::Port(board), SimDialogBench::kDueMs))
        << "board " << board << " did not finish\n" << bench.Describe();
  }
  const std::u16string port = SimDialogBench::Port(kFaulty);
  ASSERT_TRUE(bench.Runs().WaitStartedCount(kBoards, SimDialogBench::kDueMs));
  const int slot = bench.Runs().Last(port)->slot;
  if (stall) stall->SpeedUp();

  if (c.then != Then::kNothing) ExpectParked(bench, c, slot);
  switch (c.then) {
    case Then::kNothing: break;
    case Then::kClose: ASSERT_TRUE(bench.Close()); break;
    case Then::kUnplug: ASSERT_TRUE(bench.Sim().Unplug(kFaulty)); break;
    case Then::kReplug: ASSERT_TRUE(bench.Sim().Plug(kFaulty, Stage::kBootLoader)); break;
  }
  ASSERT_TRUE(bench.Runs().WaitEnded(port, SimDialogBench::kDueMs)) << "the faulty board's worker did not end";

  // The worker's report.
  const vxtest::WorkerRun run = *bench.Runs().Last(port);
  EXPECT_EQ(bench.Runs().RunsOf(port).size(), 1u);
  EXPECT_NE(std::find(c.ends.begin(), c.ends.end(), run.end), c.ends.end()) << "ended " << testing::PrintToString(run.end);
  EXPECT_EQ(run.failedIndex, c.failedIndex);
  for (const auto& [index, outcome] : run.outcomes) {
    if (index == c.anyOutcome) continue;
    RunOutcome expected = RunOutcome::Ok;
    if (static_cast<std::int64_t>(index) == c.failedIndex) expected = RunOutcome::Failed;
    for (const auto& [w, o] : c.warnings)
      if (w == index) expected = o;
    EXPECT_EQ(outcome, expected) << "command " << index;
  }
  for (std::uint64_t skipped : c.skipped) EXPECT_FALSE(run.Started(skipped)) << "command " << skipped;

  // A worker that ended leaves no slot behind it.
  if (c.then != Then::kClose) {
    EXPECT_TRUE(vxtest::WaitUntil(
        [&] {
          for (SlotState s : bench.Slots())
            if (s == SlotState::Running || s == SlotState::Waiting || s == SlotState::Ending) return false;
          return true;
        },
        SimDialogBench::kDueMs))
        << "a slot was still taken after every worker ended";
    ASSERT_TRUE(bench.Close());
  }

  // What each board logged: the nine exactly alike, the faulty one as the case
  // says. Lines logged after the dialog closed reach only the debug output, so
  // a run ended by closing is read from there (without the posted lines).
  const std::vector<std::u16string> texts = vxtest::ReadLogTexts(bench.LogFile());
  const std::vector<std::u16string> traces = bench.Harness().Traces().Entries();
  auto linesOf = [&](int board) {
    return c.then == Then::kClose ? vxtest::TracedLinesOfPort(traces, SimDialogBench::Port(board))
                                  : vxtest::LinesOfPort(texts, SimDialogBench::Port(board));
  };
  const Lines reference = linesOf(kReference);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(reference.front(), Logged(u"Write thread Start##################"));
  EXPECT_EQ(reference.back(), kExitLine);
  for (int board = 0; board < kBoards; ++board) {
    const Lines lines = linesOf(board);
    if (board == kFaulty) {
      EXPECT_TRUE(c.lines(reference, lines)) << "board " << PortText(board) << " logged\n"
                                             << vxtest::JoinLines(lines);
    } else {
      EXPECT_EQ(lines, reference) << "board " << PortText(board) << " logged\n" << vxtest::JoinLines(lines);
    }
  }

  // What each board stored.
  for (int board = 0; board < kBoards; ++board) {
    if (board == kFaulty) {
      bench.ExpectPartitions(board, MatrixPartitions(c.holds));
      continue;
    }
    bench.ExpectPartitions(board, MatrixPartitions());
    const vxtest::WorkerRun clean = *bench.Runs().Last(SimDialogBench::Port(board));
    EXPECT_EQ(clean.end, RunEnd::Completed) << "board " << board;
    EXPECT_EQ(clean.outcomes.size(), kCommandCount) << "board " << board;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
