// OXA_WAIT: the board re-enumerates (its boot loader hands over to the next
// stage), so the worker gives up the device, has its row deleted and waits
// until discovery lists the same interface path again.
#include <mutex>

#include "app/device_log.h"
#include "common/trace.h"
#include "transfer/worker_internal.h"

namespace {

// The board leaves the bus as its boot loader hands over, often before the
// worker reaches this wait; its removal clears the run flag unless the slot is
// already waiting. The end test re-arms the flag for a removal seen before the
// wait; one that lands after that test but before the slot is marked waiting
// is met here: both flags change under the table's lock, as the removal reads
// them. A closing table is never re-armed. True when the flag was re-armed.
bool EnterWait(WorkerContext& ctx) {
  auto guard = LockTable(ctx);
  ctx.pDevInfo->bWaitNext = false;
  // The board came back before this wait and is listed in this slot again.
  if (ctx.pDevInfo->bBackEarly) {
    ctx.pDevInfo->bBackEarly = false;
  } else {
    ctx.pDevInfo->bIsWaitDevice.store(1, std::memory_order_release);
  }
  if (TableClosing(ctx) || ctx.pDevInfo->bThreadRun.load(std::memory_order_acquire) != 0) return false;
  ctx.pDevInfo->bThreadRun.store(1, std::memory_order_release);
  return true;
}

}  // namespace

RunOutcome RunWaitCommand(WorkerContext& ctx) {
  CloseSlotDevice(ctx);
  // Traced as the end test traces its re-arming of the flag.
  if (EnterWait(ctx)) DebugTrace(u"Exception case!!@@@@@@@@@@@@@@@@@\n");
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
