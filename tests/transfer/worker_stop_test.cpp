// Workers told to stop: a board unplugged or a dialog closed while a worker
// waits without a limit (a full chunk, OXA_WAIT), a run flag cleared between
// commands or between chunks, a removal just before the wait that expects it,
// a reopen that fails after a wait, and a wait limit that ends a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "tests/transfer/worker_bench.h"
#include "tests/transfer/worker_lines.h"
#include "transfer/device_packet.h"

namespace vxtest {
namespace {

const char16_t* const kStart = u"Write thread Start##################";
const char16_t* const kExit = u"Write thread Exit##################";
const char16_t* const kException = u"Exception case!!@@@@@@@@@@@@@@@@@\n";

std::vector<std::u16string> GetstateLines(const Lines& l) {
  return {l.Log(u"Write End"),
          l.Log(u"Start Read Response Packet"),
          l.Log(kDisplayResponse),
          l.Log(u"Command : OXA_GETSTATE( 05 )"),
          l.Log(u"Response : OK( 00 )"),
          l.Log(u"Pay Load Length : 1( 01 )"),
          l.Log(u"Data : 02 "),
          l.Log(kResponseRuler)};
}

std::vector<std::u16string> WaitLines(const Lines& l) {
  return {l.Log(u"Wait Re-Connect AP USB Device"), l.Log(u"Please Run Re-Enumeration Sequence on AP")};
}

std::vector<std::u16string> Join(std::vector<std::vector<std::u16string>> parts) {
  std::vector<std::u16string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

sim::Fault Stall(sim::Unit unit) {
  sim::Fault f;
  f.kind = sim::FaultKind::kStall;
  f.unit = unit;
  return f;
}

bool WaitState(WorkerBench& bench, int slot, SlotState state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WorkerBench::kBoundMs);
  while (bench.State(slot) != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ExpectEnd(WorkerBench& bench, int slot, RunEnd expected, std::int64_t failedIndex) {
  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(slot, &end));
  EXPECT_EQ(Utf8(RunEndName(end.end)), Utf8(RunEndName(expected)));
  EXPECT_EQ(end.failedIndex, failedIndex);
}

// Many time-outs' worth of real time on the fast clock.
void LetTimePass() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// A full chunk waits as long as the board needs; only the board's removal or
// the close ends such a wait, and the write then fails.
struct StalledEnd {
  const char* name;
  bool unplug;  // else the dialog closes
  RunEnd end;
};

// One board in slot 0 whose worker's first chunk is with the board, which sits on it.
class StalledChunkBench : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = bench_.AddBoard();
    bench_.Sim().AddFault(board_, Stall(sim::Unit::kFramedImage));
    bench_.List(0, board_);
    ScriptBuilder s;
    s.Store(bench_.MakeImage("rom.bin", 5000000), 1);
    ASSERT_TRUE(bench_.Launch(0, s));
    ASSERT_TRUE(bench_.Sim().WaitFor(board_, [](const sim::BoardState& b) { return b.faultsFired == 1; },
                                     WorkerBench::kBoundMs));
  }
  WorkerBench bench_;
  int board_ = -1;
};

class WorkerStalledChunk : public StalledChunkBench, public ::testing::WithParamInterface<StalledEnd> {};

TEST_P(WorkerStalledChunk, WaitsWithoutLimitUntilTold) {
  LetTimePass();
  EXPECT_FALSE(bench_.Runs().Ended(0));
  EXPECT_EQ(bench_.State(0), SlotState::Running);

  if (GetParam().unplug) {
    bench_.Sim().Unplug(board_);
  } else {
    ASSERT_TRUE(bench_.Shutdown());
  }
  ASSERT_TRUE(bench_.WaitEnded(0));
  const Lines l(bench_.Port(0));
  EXPECT_EQ(Utf8Lines(bench_.Posts().LogLines(bench_.Port(0))),
            Utf8Lines({l.Log(kStart), l.Log(u"Write Fail"), l.Log(kExit)}));
  ExpectEnd(bench_, 0, GetParam().end, 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, WorkerStalledChunk,
                         ::testing::Values(StalledEnd{"unplugged", true, RunEnd::Failed},
                                           StalledEnd{"closed", false, RunEnd::Closed}),
                         [](const auto& info) { return std::string(info.param.name); });

// The board leaves while its chunk is with it, and the worker's failed write
// comes before the dialog has handled the removal (its run flag still set):
// the bus no longer lists the board, so the failure is the unplug all the same.
using WorkerStalledChunkStop = StalledChunkBench;

TEST_F(WorkerStalledChunkStop, WriteFailedBeforeTheRemovalIsHandledIsAnUnplug) {
  bench_.HoldNotices(true);
  bench_.Sim().Unplug(board_);
  ASSERT_TRUE(bench_.Runs().WaitEnded(0, WorkerBench::kBoundMs));
  bench_.HoldNotices(false);
  ASSERT_TRUE(bench_.WaitEnded(0));
  std::u16string reason;
  for (const RunEvent& e : bench_.Runs().Events(0))
    if (e.kind == RunEvent::kCommandEnd) reason = e.command.reason;
  EXPECT_EQ(Utf8(reason), "unplugged");
  ExpectEnd(bench_, 0, RunEnd::Failed, 0);
}

// A board that never comes back from its first hand-over, in slot 0; once
// its worker waits, the ends below. StoppedInItsWait: the worker's lines end
// with its wait, nothing sent after it.
class NeverBack : public ::testing::Test {
 protected:
  void SetUp() override {
    const int board = bench_.AddBoard();
    sim::Fault never;
    never.kind = sim::FaultKind::kNeverReturn;
    bench_.Sim().AddFault(board, never);
    bench_.List(0, board);
    ScriptBuilder s;
    s.Store(rom_).Wait().Getstate();
    ASSERT_TRUE(bench_.Launch(0, s));
    ASSERT_TRUE(WaitState(bench_, 0, SlotState::Waiting));
  }
  void ExpectStoppedInItsWait(RunEnd end) {
    ASSERT_TRUE(bench_.WaitEnded(0));
    const Lines l(bench_.Port(0));
    EXPECT_EQ(Utf8Lines(bench_.Posts().LogLines(bench_.Port(0))),
              Utf8Lines(Join({{l.Log(kStart), l.Log(u"Transfer Done : " + Wide(rom_))}, WaitLines(l), {l.Log(kExit)}})));
    ExpectEnd(bench_, 0, end, -1);
  }
  WorkerBench bench_;
  const std::string rom_ = bench_.MakeImage("rom.bin", 1000);
};

// Without a limit, its worker waits until the close.
TEST_F(NeverBack, ItsWorkerWaitsUntilTheDialogCloses) {
  LetTimePass();
  EXPECT_FALSE(bench_.Runs().Ended(0));
  ASSERT_TRUE(bench_.Shutdown());
  ExpectStoppedInItsWait(RunEnd::Closed);
}

// A wait limit ends its wait: the worker sends nothing more, and what the
// limit records comes before the worker's end.
TEST_F(NeverBack, AWaitEndedByItsLimitSendsNothingMore) {
  bool endedFirst = true;
  EXPECT_TRUE(EndBoardWait(&bench_.Dict(), bench_.Slot(0).DevPath, [&] { endedFirst = bench_.Runs().Ended(0); }));
  EXPECT_FALSE(endedFirst);
  ExpectStoppedInItsWait(RunEnd::Unplugged);
}

// The end test would re-arm the run flag for the second wait; a closing
// dialog must end the worker all the same.
TEST(WorkerStop, CloseDuringAWaitFollowedByAnotherWaitEndsTheWorker) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kBootLoader; });
  bench.List(0, board);
  ScriptBuilder s;
  s.Wait().Wait().Getstate();
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(WaitState(bench, 0, SlotState::Waiting));
  ASSERT_TRUE(bench.Shutdown());
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines(Join({{l.Log(kStart)}, WaitLines(l), {l.Log(kExit)}})));
  EXPECT_EQ(bench.Traces().Count(kException), 0);
  ExpectEnd(bench, 0, RunEnd::Closed, -1);
}

// A driver that keeps a "devices" request after its board has left: the
// removal ends the worker's wait at once, as it ends every other transfer,
// not the record's time-out (1000 s, 20 s of real time here) later.
TEST(WorkerStop, RemovalEndsAPendingDevicesRequestAtOnce) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kFastboot; });
  bench.Sim().AddFault(board, Stall(sim::Unit::kDeviceInfo));
  bench.List(0, board);
  ScriptBuilder s;
  s.Devices(1000).GetvarVersion();
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.Sim().WaitFor(board, [](const sim::BoardState& b) { return b.faultsFired == 1; },
                                  WorkerBench::kBoundMs));
  // The removal handler's part, with the board's request left with the driver
  // (the flag first, so that the woken worker finds it cleared).
  DevInfo& slot = bench.Slot(0);
  {
    std::lock_guard<std::mutex> guard(bench.Dict().lock);
    slot.bThreadRun.store(0);
  }
  SignalSlotEvents(&slot, true);

  ASSERT_TRUE(bench.WaitEnded(0, 5000));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines({l.Log(kStart), l.Log(u"Write : devices"), l.Log(u"Read : "), l.Log(kExit)}));
  ExpectEnd(bench, 0, RunEnd::Unplugged, -1);
  EXPECT_EQ(bench.Runs().Outcomes(0), std::vector<std::string>{"0:warning"});
}

// The removal handler clears the run flag: the worker stops before its next command.
TEST(WorkerStop, RunFlagClearedBetweenCommandsStopsTheWorker) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kBootLoader; });
  bench.List(0, board);
  DevInfo& slot = bench.Slot(0);
  bench.Runs().SetHook([&](const RunEvent& e) {
    if (e.kind == RunEvent::kCommandEnd && e.command.nIndex == 0) slot.bThreadRun.store(0);
  });
  ScriptBuilder s;
  s.Getstate(1).Getstate(1);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines(Join({{l.Log(kStart)}, GetstateLines(l), {l.Log(kExit)}})));
  ExpectEnd(bench, 0, RunEnd::Unplugged, -1);
  EXPECT_EQ(bench.Runs().Outcomes(0), std::vector<std::string>{"0:ok"});
}

// A transfer whose run flag is cleared between chunks fails; what was sent is
// still reported, and no completion line is logged.
TEST(WorkerStop, TransferCutShortByTheRunFlagFailsAndReportsProgress) {
  WorkerBench bench;
  const int board = bench.AddBoard();
  bench.List(0, board);
  DevInfo& slot = bench.Slot(0);
  bench.Runs().SetHook([&](const RunEvent& e) {
    if (e.kind == RunEvent::kBytes) slot.bThreadRun.store(0);
  });
  ScriptBuilder s;
  s.Store(bench.MakeImage("rom.bin", 10000000));
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))), Utf8Lines({l.Log(kStart), l.Log(kExit)}));
  const auto progress = bench.Posts().Of(WM_LISTCTRL_PROGRESS);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].done, 4096000);
  EXPECT_EQ(progress[0].total, 10000010);
  ExpectEnd(bench, 0, RunEnd::Unplugged, 0);
  EXPECT_EQ(bench.Sim().State(board).bytesReceived, 4096000u);
}

// The board leaves just before the OXA_WAIT that expects it: the worker finds
// its run flag cleared with the wait next, waits, and carries on when the
// board is back.
TEST(WorkerStop, RemovalJustBeforeTheWaitIsWaitedFor) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kBootLoader; });
  bench.List(0, board);
  DevInfo& slot = bench.Slot(0);
  bench.Runs().SetHook([&](const RunEvent& e) {
    if (e.kind == RunEvent::kCommandEnd && e.command.nIndex == 0) {
      bench.Sim().Unplug(board);
      slot.bThreadRun.store(0);
    }
  });
  ScriptBuilder s;
  s.Getstate(1).Wait().Getstate(1);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(WaitState(bench, 0, SlotState::Waiting));
  ASSERT_TRUE(bench.Sim().WaitNoticesDelivered(WorkerBench::kBoundMs));
  bench.Sim().Plug(board);
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines(Join({{l.Log(kStart)}, GetstateLines(l), WaitLines(l), GetstateLines(l), {l.Log(kExit)}})));
  EXPECT_EQ(bench.Traces().Count(kException), 1);
  ExpectEnd(bench, 0, RunEnd::Completed, -1);
}

// A wait released while the board is still away cannot reopen it: the wait is
// made again, and the board's return ends it.
TEST(WorkerStop, FailedReopenRepeatsTheWait) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kBootLoader; });
  bench.List(0, board);
  ScriptBuilder s;
  s.Wait().Getstate(1);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(WaitState(bench, 0, SlotState::Waiting));
  bench.Sim().Unplug(board);
  ASSERT_TRUE(bench.Sim().WaitNoticesDelivered(WorkerBench::kBoundMs));
  bench.Slot(0).bIsWaitDevice.store(0);
  ASSERT_TRUE(bench.Traces().WaitFor(u"OXA_WAIT - DevHandle Error\n", WorkerBench::kBoundMs));
  ASSERT_TRUE(bench.Traces().WaitFor(kException, WorkerBench::kBoundMs));
  ASSERT_TRUE(WaitState(bench, 0, SlotState::Waiting));
  bench.Sim().Plug(board);
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines(Join({{l.Log(kStart)}, WaitLines(l), WaitLines(l), GetstateLines(l), {l.Log(kExit)}})));
  EXPECT_EQ(bench.Runs().Outcomes(0), (std::vector<std::string>{"0:failed", "0:ok", "1:ok"}));
  ExpectEnd(bench, 0, RunEnd::Completed, -1);
}

// The limit may run out after the board came back but before its worker has
// reopened it (its flash still shows the wait): that board is not stopped,
// and its flash ends done, not "did not come back" with every step sent.
TEST(WorkerStop, AWaitLimitAfterTheBoardIsBackLeavesTheFlashToItsEnd) {
  WorkerBench bench;
  const int board = bench.AddBoard();
  bench.List(0, board);
  std::atomic<int> tried{0};
  std::atomic<bool> ended{false}, marked{false};
  bench.Runs().SetHook([&](const RunEvent& e) {
    if (e.kind != RunEvent::kCommandEnd || e.command.kind != RunCommandKind::Wait) return;
    ++tried;
    if (EndBoardWait(&bench.Dict(), bench.Slot(0).DevPath, [&] { marked = true; })) ended = true;
  });
  ScriptBuilder s;
  s.Store(bench.MakeImage("rom.bin", 1000)).Wait().Getstate();
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  EXPECT_EQ(tried.load(), 1);
  EXPECT_FALSE(ended.load());
  EXPECT_FALSE(marked.load());
  const Lines l(bench.Port(0));
  const std::vector<std::u16string> lines = bench.Posts().LogLines(bench.Port(0));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Utf8(lines[lines.size() - 2]), Utf8(GetstateLines(l).back()));
  ExpectEnd(bench, 0, RunEnd::Completed, -1);
}

}  // namespace
}  // namespace vxtest
