// The worker's overlapped transfers and its reports to the dialog.
//
// Driver and platform rules this file keeps:
// - every transfer gets a fresh event made under the table's lock
//   (CreateSlotEvent), so the UI thread's signal (a removal, the shutdown) can
//   reach it, and never reaches one that is closed;
// - a transfer is never left behind: on a time-out, or when another thread's
//   signal ends the wait while it is still pending, it is cancelled and its
//   completion awaited before its event is closed and its buffer reused;
// - the driver reports a cancelled transfer as ERROR_GEN_FAILURE, the Windows
//   stack sometimes as ERROR_OPERATION_ABORTED.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app/device_log.h"
#include "app/messages.h"
#include "common/text.h"
#include "common/trace.h"
#include "device/enumeration.h"
#include "platform/bus.h"
#include "transfer/worker_internal.h"

namespace {

char16_t* HeapText(std::size_t units) { return static_cast<char16_t*>(std::calloc(units, sizeof(char16_t))); }

}  // namespace

std::unique_lock<std::mutex> LockTable(const WorkerContext& ctx) {
  return ctx.pDict ? std::unique_lock<std::mutex>(ctx.pDict->lock) : std::unique_lock<std::mutex>();
}

void SnapshotBoard(WorkerContext& ctx) {
  auto guard = LockTable(ctx);
  const DevInfo* slot = ctx.pDevInfo;
  ctx.board.nSlot = ctx.pDict != nullptr ? SlotIndex(slot) : -1;
  ctx.board.wcComPort = slot->wcComPort;
  ctx.board.DevPath = slot->DevPath;
  ctx.board.wcLocationInfo = slot->wcLocationInfo;
  ctx.location = slot->wcLocationInfo;
}

bool OpenSlotDevice(WorkerContext& ctx) {
  std::u16string path;
  {
    auto guard = LockTable(ctx);
    path = ctx.pDevInfo->DevPath;
  }
  const sys::Handle h = bus::Current().Open(path.c_str(), true);
  if (!sys::IsHeld(h)) return false;
  auto guard = LockTable(ctx);
  ctx.pDevInfo->hDevice = h;
  return true;
}

bool BoardLeft(const WorkerContext& ctx) {
  std::u16string path;
  {
    auto guard = LockTable(ctx);
    path = ctx.pDevInfo->DevPath;
  }
  return !IsBoardOnBus(path.c_str());
}

void CloseSlotDevice(WorkerContext& ctx) {
  sys::Handle h = nullptr;
  {
    auto guard = LockTable(ctx);
    h = ctx.pDevInfo->hDevice;
    ctx.pDevInfo->hDevice = nullptr;
  }
  if (sys::IsHeld(h)) bus::Current().Close(h);
}

// Only the worker writes hDevice while it runs, so its own reads need no lock.
sys::Handle SlotDevice(const WorkerContext& ctx) { return ctx.pDevInfo->hDevice; }

bool TableClosing(const WorkerContext& ctx) {
  return ctx.pDict != nullptr && ctx.pDict->bClosing.load(std::memory_order_acquire) != 0;
}

bool ShouldRun(const WorkerContext& ctx) {
  return ctx.pDevInfo->bThreadRun.load(std::memory_order_acquire) != 0 && !TableClosing(ctx);
}

void Pause(const WorkerContext& ctx, std::uint32_t ms) {
  if (ms != 0) TablePause(ctx.pDict, ms);
}

void PauseUntil(const WorkerContext& ctx, double deadlineMs) {
  if (ctx.pDict != nullptr && sys::IsHeld(ctx.pDict->hCloseEvent)) {
    sys::WaitForSingleObjectUntil(ctx.pDict->hCloseEvent, deadlineMs);
    return;
  }
  const double left = deadlineMs - sys::ClockMs();
  if (left > 0) sys::Sleep(static_cast<std::uint32_t>(std::ceil(left)));
}

std::uint32_t TimeoutMs(std::uint32_t dwTimeout) {
  const std::uint64_t ms = static_cast<std::uint64_t>(dwTimeout) * 1000u;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, sys::kInfinite - 1));
}

bool IsCancelError(std::uint32_t error) {
  return error == sys::kErrorGenFailure || error == sys::kErrorOperationAborted;
}

bool WaitIoEvent(const WorkerContext& ctx, sys::Handle event, std::uint32_t ms) {
  if (ctx.pDict != nullptr && sys::IsHeld(ctx.pDict->hCloseEvent)) {
    const sys::Handle both[2] = {event, ctx.pDict->hCloseEvent};
    return sys::WaitForMultipleObjects(both, 2, ms) != sys::kWaitTimeout;
  }
  return sys::WaitForSingleObject(event, ms) != sys::kWaitTimeout;
}

void CancelAndFinish(const WorkerContext& ctx, bus::Overlapped* ov) {
  bus::Bus& b = bus::Current();
  const sys::Handle dev = SlotDevice(ctx);
  b.CancelIo(dev);
  for (;;) {
    std::uint32_t n = 0;
    if (b.GetOverlappedResult(dev, ov, &n, false)) return;
    if (sys::GetLastError() != sys::kErrorIoIncomplete) return;
    sys::WaitForSingleObject(ov->hEvent, kChunkPauseMs);
  }
}

IoResult RunIo(WorkerContext& ctx, const IoRequest& r) {
  IoResult res;
  const sys::Handle event = CreateSlotEvent(ctx.pDevInfo, r.ov);
  if (!sys::IsHeld(event)) {
    CloseSlotEvent(ctx.pDevInfo, r.ov);
    res.status = IoStatus::NoEvent;
    return res;
  }
  if (r.bCheckRun && !ShouldRun(ctx)) {
    CloseSlotEvent(ctx.pDevInfo, r.ov);
    res.status = IoStatus::Stopped;
    return res;
  }

  bus::Bus& b = bus::Current();
  const sys::Handle dev = SlotDevice(ctx);
  res.status = IoStatus::Completed;
  const bool done = r.bRead ? b.Read(dev, r.buffer, r.bytes, r.ov) : b.Write(dev, r.buffer, r.bytes, r.ov);
  const std::uint32_t startError = done ? 0 : sys::GetLastError();
  if (!done && startError != sys::kErrorIoPending) {
    // Refused at once: a completion with zero bytes, nothing outstanding.
    res.error = startError;
    CloseSlotEvent(ctx.pDevInfo, r.ov);
    return res;
  }
  if (r.whileInFlight != nullptr) r.whileInFlight(r.inFlightContext);
  Pause(ctx, r.pauseAfterStartMs);
  if (!done && !WaitIoEvent(ctx, event, r.waitMs)) {
    CancelAndFinish(ctx, r.ov);
    res.status = IoStatus::TimedOut;
    CloseSlotEvent(ctx.pDevInfo, r.ov);
    return res;
  }

  std::uint32_t n = 0;
  if (b.GetOverlappedResult(dev, r.ov, &n, false)) {
    res.bytes = n;
  } else {
    res.error = sys::GetLastError();
    if (res.error == sys::kErrorIoIncomplete) {
      // Signalled by another thread (a removal, the shutdown) while still pending.
      CancelAndFinish(ctx, r.ov);
      res.error = sys::kErrorGenFailure;
    }
  }
  if (res.bytes > r.bytes) res.bytes = r.bytes;  // never trust a count beyond the buffer
  CloseSlotEvent(ctx.pDevInfo, r.ov);
  return res;
}

const char16_t* Port(const WorkerContext& ctx) { return ctx.board.wcComPort.c_str(); }

void PostProgress(const WorkerContext& ctx, std::uint64_t done, std::uint64_t total) {
  DebugTrace(u"pDevInfo->wcLocationInfo :  %s\n", ctx.location.c_str());
  char16_t* key = HeapText(kPostedTextUnits);
  auto* counts = static_cast<double*>(std::malloc(2 * sizeof(double)));
  if (key == nullptr || counts == nullptr) {
    std::free(key);
    std::free(counts);
    return;
  }
  WStrCopy(key, kPostedTextUnits, ctx.location.c_str());
  counts[0] = static_cast<double>(done);
  counts[1] = static_cast<double>(total);
  if (!ui::PostMessage(g_hMainWnd, WM_LISTCTRL_PROGRESS, reinterpret_cast<ui::WParam>(key),
                       reinterpret_cast<ui::LParam>(counts))) {
    std::free(key);
    std::free(counts);
  }
}

void PostRowDeletion(const WorkerContext& ctx) {
  char16_t* port = HeapText(kPortCopyUnits);
  if (port == nullptr) return;
  WStrCopy(port, kPortCopyUnits, Port(ctx));
  // The slot tells the dialog which row is this worker's own when an arrival
  // has already listed the same port again.
  const ui::LParam slot = ctx.board.nSlot >= 0 ? ctx.board.nSlot + 1 : 0;
  if (!ui::PostMessage(g_hMainWnd, WM_DELETE_LISTCTRL_ITEM, reinterpret_cast<ui::WParam>(port), slot)) {
    std::free(port);
  }
}

std::u16string AnsiText(const std::uint8_t* data, std::size_t size) {
  std::size_t n = 0;
  while (n < size && data[n] != 0) ++n;
  std::u16string text = sys::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), n));
  if (text.size() >= kFormatLimit) text.resize(kFormatLimit - 1);
  return text;
}
