// The board's worker ("Write thread"): opens its board, runs its slot's
// command list from the first record to the last, and releases its slot.
#include "transfer/worker.h"

#include <mutex>

#include "app/device_log.h"
#include "common/trace.h"
#include "transfer/device_packet.h"
#include "transfer/worker_internal.h"

namespace {

RunOutcome Execute(WorkerContext& ctx, CommandRecord& rec, const RunCommand& cmd) {
  switch (cmd.kind) {
    case RunCommandKind::FramedImage:
    case RunCommandKind::FastbootData:
    case RunCommandKind::PacketData:
    case RunCommandKind::Packet:
      return RunTransferCommand(ctx, rec, cmd);
    case RunCommandKind::FastbootText:
      if (auto pieces = RunFastbootImage(ctx)) return *pieces;
      return RunTextCommand(ctx, rec);
    case RunCommandKind::Wait:
      return RunWaitCommand(ctx);
    case RunCommandKind::Nothing:
      break;
  }
  return RunOutcome::Ok;
}

// True when the command at nIndex is followed by OXA_WAIT: it hands the board over.
bool HandsOver(const WorkerContext& ctx) {
  const std::uint64_t next = ctx.nIndex + 1;
  return next < ctx.nCount && ctx.pDevInfo->pCmdList[next].dwFlags == CMDF_WAIT;
}

void SetWaitNext(WorkerContext& ctx, bool on) {
  auto guard = LockTable(ctx);
  ctx.pDevInfo->bWaitNext = on;
}

// Executes commands until the run flag reads 0, the list is done or a command fails.
void CommandLoop(WorkerContext& ctx) {
  CommandRecord* list = ctx.pDevInfo->pCmdList;
  while (ShouldRun(ctx)) {
    if (ctx.nIndex >= ctx.nCount) {
      ctx.pDevInfo->bThreadRun.store(0, std::memory_order_release);
      ctx.bReachedEnd = true;
      return;
    }
    CommandRecord& rec = list[ctx.nIndex];
    RunCommand cmd = DescribeCommand(rec, ctx.nIndex);
    NotifyCommandStart(ctx.board, cmd);
    // The wait itself clears the mark as it begins (under the lock).
    if (cmd.kind != RunCommandKind::Wait) SetWaitNext(ctx, HandsOver(ctx));
    ctx.reason.clear();
    const RunOutcome outcome = Execute(ctx, rec, cmd);
    // A transfer woken by the board's removal fails like any other; the cleared
    // run flag tells it apart, or, when the removal notice has not reached the
    // dialog yet, the bus that no longer lists the board.
    if (outcome == RunOutcome::Failed && !TableClosing(ctx) && (!ShouldRun(ctx) || (cmd.kind != RunCommandKind::Wait && BoardLeft(ctx))))
      ctx.reason = u"unplugged";
    if (outcome != RunOutcome::Ok) cmd.reason = ctx.reason;
    NotifyCommandEnd(ctx.board, cmd, outcome);
    if (outcome == RunOutcome::Failed) {
      SetWaitNext(ctx, false);
      ctx.nFailedIndex = static_cast<std::int64_t>(ctx.nIndex);
      return;
    }
    Pause(ctx, rec.dwDelay);
    ctx.nIndex += 1 + ctx.nSkip;
    ctx.nSkip = 0;
  }
}

// The end test: a removal may clear the run flag just before the OXA_WAIT that
// expects that very re-enumeration, and a wait whose reopen failed is tried
// again. Never re-armed once the table closes, or a closing dialog would wait
// for a worker parked at a second OXA_WAIT.
bool RepeatWait(WorkerContext& ctx) {
  if (ctx.nIndex >= ctx.nCount || ctx.pDevInfo->pCmdList[ctx.nIndex].dwFlags != CMDF_WAIT) return false;
  {
    auto guard = LockTable(ctx);
    if (TableClosing(ctx)) return false;
    ctx.pDevInfo->bThreadRun.store(1, std::memory_order_release);
  }
  DebugTrace(u"Exception case!!@@@@@@@@@@@@@@@@@\n");
  ctx.nFailedIndex = -1;
  ctx.bCutShort = false;
  return true;
}

}  // namespace

RunCommand DescribeCommand(const CommandRecord& rec, std::uint64_t index) {
  RunCommand cmd;
  cmd.nIndex = index;
  cmd.dwFlags = rec.dwFlags;
  cmd.kind = RunCommandKindOf(rec.dwFlags);
  if (rec.pData == nullptr) return cmd;
  switch (cmd.kind) {
    case RunCommandKind::FastbootText:
    case RunCommandKind::FastbootData:
    case RunCommandKind::PacketData:
    case RunCommandKind::FramedImage:
      cmd.text = AnsiText(rec.pData, rec.dwDataSize);
      break;
    case RunCommandKind::Packet:
      if (rec.dwDataSize > 0 && CommandName(rec.pData[0]) != nullptr) cmd.text = CommandName(rec.pData[0]);
      break;
    default:
      break;
  }
  return cmd;
}

std::uint32_t GetFileHandle(void* pParam) {
  if (pParam == nullptr) return 0;
  // A board half-flashed when the machine went to sleep may not start again.
  sys::KeepSystemAwake(true);
  WorkerContext ctx;
  ctx.pDevInfo = static_cast<DevInfo*>(pParam);
  ctx.pDict = ctx.pDevInfo->pDict;
  SnapshotBoard(ctx);

  if (!sys::IsHeld(SlotDevice(ctx)) && !OpenSlotDevice(ctx)) {
    DebugTrace(u"Dev Handle is null or invalid\n");
  } else if (ctx.pDevInfo->pCmdList == nullptr) {
    DebugTrace(u"Write Info Buffer is NULL\n");
  } else {
    DeviceLog(ctx.pDevInfo, u"Write thread Start##################");
    ctx.bStarted = true;
    ctx.nCount = CommandCount(ctx.pDevInfo->dwCmdListSize);
    NotifyWorkerStart(ctx.board, ctx.nCount);
    do {
      CommandLoop(ctx);
    } while (RepeatWait(ctx));
  }
  ExitWorker(ctx);
  return 0;
}
