// A fastboot text command: one write of the text, one read of the reply.
//
// The reply is logged, never interpreted: a board that answers FAIL does not
// stop the run. "devices" is never sent to a board; the driver answers it
// (IOCTL_GET_DEVICE_INFO, whose UTF-16 text starts at byte 2 of the output).
#include <cstring>
#include <string>

#include "app/device_log.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/bus.h"
#include "platform/sys.h"
#include "transfer/worker_internal.h"

namespace {

constexpr char kDevices[] = "devices";  // compared with its zero byte
constexpr char kDownload[] = "download:";

bool IsDevices(const CommandRecord& rec) {
  return rec.dwDataSize >= sizeof kDevices && std::memcmp(rec.pData, kDevices, sizeof kDevices) == 0;
}

// "download:%08x" tells the board the size of the image that follows.
void NoteAnnouncedSize(WorkerContext& ctx, const CommandRecord& rec) {
  const std::size_t prefix = sizeof kDownload - 1;
  if (rec.dwDataSize < prefix + 8 || std::memcmp(rec.pData, kDownload, prefix) != 0) return;
  std::uint64_t size = 0;
  for (std::size_t i = prefix; i < prefix + 8; ++i) {
    const char c = static_cast<char>(rec.pData[i]);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return;
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  ctx.bAnnounced = true;
  ctx.qwAnnounced = size;
  ctx.nAnnouncedFor = ctx.nIndex + 1;
}

// The driver's device text, bounded by the record's time-out. The request goes
// through the slot's ReadOvlp, so that a removal or the shutdown signals it
// and ends the wait at once, as for every other transfer (a driver may keep
// the request after its board has left). A request not completed in time, or
// ended that way, is cancelled and awaited, and an empty text is logged. Its
// result does not fail the command.
RunOutcome RunDevicesRequest(WorkerContext& ctx, const CommandRecord& rec) {
  bus::Bus& b = bus::Current();
  const sys::Handle dev = SlotDevice(ctx);
  std::uint32_t returned = 0;
  bus::Overlapped* ov = &ctx.pDevInfo->ReadOvlp;
  const sys::Handle event = CreateSlotEvent(ctx.pDevInfo, ov);
  // A removal seen before the event existed has cleared the run flag instead.
  if (sys::IsHeld(event) && ShouldRun(ctx)) {
    const bool done = b.DeviceIoControl(dev, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, ctx.recv,
                                        kReceiveBufferSize, &returned, ov);
    if (!done) {
      returned = 0;
      if (sys::GetLastError() == sys::kErrorIoPending) {
        if (!WaitIoEvent(ctx, event, TimeoutMs(rec.dwTimeout))) {
          CancelAndFinish(ctx, ov);
        } else if (!b.GetOverlappedResult(dev, ov, &returned, false)) {
          returned = 0;
          if (sys::GetLastError() == sys::kErrorIoIncomplete) CancelAndFinish(ctx, ov);
        }
      }
    }
  }
  CloseSlotEvent(ctx.pDevInfo, ov);
  if (returned > kReceiveBufferSize) returned = kReceiveBufferSize;

  std::u16string text;
  for (std::uint32_t at = 2; at + 1 < returned; at += 2) {
    char16_t unit;
    std::memcpy(&unit, ctx.recv + at, sizeof unit);
    if (unit == 0) break;
    text.push_back(unit);
  }
  if (text.size() >= kFormatLimit) text.resize(kFormatLimit - 1);
  DeviceLog(ctx.pDevInfo, u"Read : %s", text.c_str());
  if (!text.empty()) return RunOutcome::Ok;
  ctx.reason = u"no answer to \"devices\"";
  return RunOutcome::Warning;
}

}  // namespace

RunOutcome RunTextCommand(WorkerContext& ctx, CommandRecord& rec) {
  std::memset(ctx.recv, 0, sizeof ctx.recv);
  if (rec.pData == nullptr || rec.dwDataSize == 0) {
    DebugTrace(u"GetFileHandle - Invailed Parameter\n");
    return RunOutcome::Failed;
  }
  DeviceLog(ctx.pDevInfo, u"Write : %s", AnsiText(rec.pData, rec.dwDataSize).c_str());
  if (IsDevices(rec)) return RunDevicesRequest(ctx, rec);

  const IoResult sent =
      RunIo(ctx, MakeIo(false, &ctx.pDevInfo->WriteOvlp, rec.pData, rec.dwDataSize, TimeoutMs(rec.dwTimeout)));
  if (sent.status != IoStatus::Completed) {
    PostLogText(u"%s - Write TimeOut", Port(ctx));
    ctx.reason = u"time-out";
    return RunOutcome::Failed;
  }
  if (sent.bytes == 0) {
    PostLogText(u"%s - Write Fail", Port(ctx));
    ctx.reason = u"write failed";
    return RunOutcome::Failed;
  }
  NoteAnnouncedSize(ctx, rec);

  Pause(ctx, kChunkPauseMs);
  const IoResult got =
      RunIo(ctx, MakeIo(true, &ctx.pDevInfo->ReadOvlp, ctx.recv, kReceiveBufferSize, TimeoutMs(rec.dwTimeout)));
  if (got.status == IoStatus::NoEvent) DebugTrace(u"ovlp2.hEvent INVALID_HANDLE\n");
  if (got.status != IoStatus::Completed) {
    PostLogText(u"%s - Write TimeOut", Port(ctx));
    ctx.reason = u"time-out waiting for the reply";
    return RunOutcome::Failed;
  }
  if (got.bytes == 0) {
    if (IsCancelError(got.error)) {
      PostLogText(u"%s - Write Fail CancelIO Call", Port(ctx));
      ctx.reason = u"reply read failed";
      return RunOutcome::Failed;
    }
    PostLogText(u"%s - Read : None Data", Port(ctx));
    ctx.reason = u"empty reply";
    return RunOutcome::Warning;
  }
  const std::u16string reply = AnsiText(ctx.recv, got.bytes);
  PostLogText(u"%s - Read : %s", Port(ctx), reply.c_str());
  if (reply.rfind(u"FAIL", 0) != 0) return RunOutcome::Ok;
  ctx.reason = reply;
  return RunOutcome::Warning;
}
