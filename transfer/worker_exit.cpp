// The worker's exit: its row goes, the observer hears how it ended, and the
// slot is released as the worker's last act on it.
#include "app/device_log.h"
#include "transfer/worker_internal.h"

namespace {

// The worker clears its own run flag only when its list is done; found clear
// otherwise, the flag was cleared by the board's removal or by the shutdown. A
// board that reboots at its last command leaves the bus before the worker
// finds the end of its list: every command has succeeded all the same.
RunEnd HowItEnded(const WorkerContext& ctx) {
  if (ctx.bReachedEnd || (ctx.nFailedIndex < 0 && ctx.nIndex >= ctx.nCount && ctx.nCount > 0)) {
    return RunEnd::Completed;
  }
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
