// The worker's exit: its row goes, the observer hears how it ended, and the
// slot is released as the worker's last act on it (a board already listed in
// it again stays listed).
#include "app/device_log.h"
#include "app/messages.h"
#include "platform/sys.h"
#include "transfer/worker_internal.h"

namespace {

// A command that failed is a failure path, also when the board's removal
// caused it; "told to stop" is the run flag found cleared (before a command or
// between the chunks of a transfer) by the removal or the shutdown. Anything
// that ends while the table closes is the close. A board that reboots at its
// last command may leave before the worker finds the end of its list: every
// command has succeeded all the same.
RunEnd HowItEnded(const WorkerContext& ctx) {
  const bool allDone = ctx.nFailedIndex < 0 && ctx.bStarted && ctx.nIndex >= ctx.nCount;
  if (ctx.bReachedEnd || allDone) return RunEnd::Completed;
  if (TableClosing(ctx)) return RunEnd::Closed;
  if (!ctx.bStarted || (ctx.nFailedIndex >= 0 && !ctx.bCutShort)) return RunEnd::Failed;
  return RunEnd::Unplugged;
}

}  // namespace

void ExitWorker(WorkerContext& ctx) {
  DeviceLog(ctx.pDevInfo, u"Write thread Exit##################");
  PostRowDeletion(ctx);
  ReleaseChunkBuffer(ctx);
  NotifyWorkerEnd(ctx.board, HowItEnded(ctx), ctx.nFailedIndex);
  // Withdrawn before the slot is released: once every slot is free, nothing
  // keeps the system awake.
  sys::KeepSystemAwake(false);
  DevDict* dict = ctx.pDict;
  ReleaseWorkerSlot(ctx.pDevInfo);
  // After the release: the dialog, looking for workers still running, no longer finds this one.
  ui::PostMessage(g_hMainWnd, WM_WORKER_ENDED, 0, 0);
  // What this run freed goes back to the system, not only to this thread's
  // arena, which may never be used again.
  sys::ReturnFreeHeap();
  if (dict != nullptr) TableThreadEnded(dict);
}
