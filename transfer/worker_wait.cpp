// OXA_WAIT: the board re-enumerates (its boot loader hands over to the next
// stage), so the worker gives up the device, has its row deleted and waits
// until discovery lists the same interface path again.
#include "app/device_log.h"
#include "common/trace.h"
#include "transfer/worker_internal.h"

RunOutcome RunWaitCommand(WorkerContext& ctx) {
  CloseSlotDevice(ctx);
  // A board hands over right after its last reply, so its removal may come
  // between the loop's test of the run flag and this point; the removal then
  // cleared the flag because the slot was not waiting yet. That removal is the
  // one this wait expects: re-arm the flag as the end test would, under the
  // lock the removal handler takes, so the two never interleave.
  bool rearmed = false;
  {
    std::unique_lock<std::mutex> guard;
    if (ctx.pDict != nullptr) guard = std::unique_lock<std::mutex>(ctx.pDict->lock);
    if (ctx.pDevInfo->bThreadRun.load(std::memory_order_acquire) == 0 && !TableClosing(ctx)) {
      ctx.pDevInfo->bThreadRun.store(1, std::memory_order_release);
      rearmed = true;
    }
    ctx.pDevInfo->bIsWaitDevice.store(1, std::memory_order_release);
  }
  if (rearmed) DebugTrace(u"Exception case!!@@@@@@@@@@@@@@@@@\n");
  DebugTrace(u"CMD_OXA_WAIT Exec\n");
  PostRowDeletion(ctx);
  DeviceLog(ctx.pDevInfo, u"Wait Re-Connect AP USB Device");
  DeviceLog(ctx.pDevInfo, u"Please Run Re-Enumeration Sequence on AP");

  // Port naming rewrites the slot's texts before it clears the flag (release);
  // the acquire here makes them visible before the reopen. A closing table
  // ends the wait even when its clearing came before the flag was set.
  while (ctx.pDevInfo->bIsWaitDevice.load(std::memory_order_acquire) != 0 && !TableClosing(ctx)) {
    Pause(ctx, kWaitPollMs);
  }
  if (!ShouldRun(ctx)) return RunOutcome::Ok;  // the next loop test ends the worker
  if (!OpenSlotDevice(ctx)) {
    DebugTrace(u"OXA_WAIT - DevHandle Error\n");
    return RunOutcome::Failed;  // the end test repeats this wait
  }
  SnapshotBoard(ctx);
  return RunOutcome::Ok;
}
