// The worker's exit: its row goes, the observer hears how it ended, and the
// slot is released as the worker's last act on it.
#include "app/device_log.h"
#include "transfer/worker_internal.h"

namespace {

// The worker clears its own run flag only when its list is done; found clear
// otherwise, the flag was cleared by the board's removal or by the shutdown.
// A list whose last command succeeded is done even when the flag was cleared
// before the worker saw the end: a board that reboots at the end of its script
// leaves the bus right after its last reply.
RunEnd HowItEnded(const WorkerContext& ctx) {
  if (ctx.bReachedEnd || (ctx.nFailedIndex < 0 && ctx.nCount > 0 && ctx.nIndex >= ctx.nCount))
    return RunEnd::Completed;
  if (TableClosing(ctx)) return RunEnd::Closed;
  if (ctx.pDevInfo->bThreadRun.load(std::memory_order_acquire) == 0) return RunEnd::Unplugged;
  return RunEnd::Failed;
}

}  // namespace

void ExitWorker(WorkerContext& ctx) {
  DeviceLog(ctx.pDevInfo, u"Write thread Exit##################");
  PostRowDeletion(ctx);
  NotifyWorkerEnd(ctx.board, HowItEnded(ctx), ctx.nFailedIndex);
  DevDict* dict = ctx.pDict;
  ReleaseDevInfo(ctx.pDevInfo);
  if (dict != nullptr) TableThreadEnded(dict);
}
