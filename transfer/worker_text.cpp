// A fastboot text command: one write of the text, one read of the reply.
//
// The reply is logged. A FAIL to a command that changes the board (download:,
// flash:, erase:) ends the list as failed: after a refused "download:" the
// image bytes would go to the board's command channel, and a refused flash or
// erase is no flash. A FAIL to anything else (getvar: above all, which a board
// answers FAIL for a variable it does not know) is a warning. The one reply
// the worker reads further is max-download-size's: boards answer it in hex
// ("0x20000000") or decimal, and an image larger than it is sent in pieces.
// "devices" is never sent to a board; the driver answers it
// (IOCTL_GET_DEVICE_INFO, whose UTF-16 text starts at byte 2 of the output).
#include <cstring>
#include <optional>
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
constexpr char kMaxDownload[] = "getvar:max-download-size";

// "OKAY0x20000000", "OKAY536870912": the size; nullopt for anything else.
std::optional<std::uint64_t> ReadSizeReply(const std::string& reply) {
  if (reply.rfind("OKAY", 0) != 0) return std::nullopt;
  std::string text = reply.substr(4);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text = text.substr(2);
  }
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    if (value > (~std::uint64_t{0} - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  if (value == 0) return std::nullopt;
  return value;
}

void NoteMaxDownload(WorkerContext& ctx, const CommandRecord& rec, const std::string& reply) {
  if (rec.dwDataSize < sizeof kMaxDownload - 1 ||
      std::memcmp(rec.pData, kMaxDownload, sizeof kMaxDownload - 1) != 0 ||
      (rec.dwDataSize >= sizeof kMaxDownload && rec.pData[sizeof kMaxDownload - 1] != 0))
    return;
  const std::optional<std::uint64_t> size = ReadSizeReply(reply);
  ctx.bMaxDownload = size.has_value();
  ctx.qwMaxDownload = size.value_or(0);
  if (!size)
    DeviceLog(ctx.pDevInfo, u"max-download-size not readable as a size: images are sent whole");
}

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

bool StartsWith(const CommandRecord& rec, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return rec.dwDataSize >= n && std::memcmp(rec.pData, prefix, n) == 0;
}

bool ChangesBoard(const CommandRecord& rec) {
  return StartsWith(rec, kDownload) || StartsWith(rec, "flash:") || StartsWith(rec, "erase:");
}

}  // namespace

std::string LastReply(const WorkerContext& ctx) {
  const auto* text = reinterpret_cast<const char*>(ctx.recv);
  return std::string(text, strnlen(text, sizeof ctx.recv));
}

RunOutcome RunText(WorkerContext& ctx, const std::string& text, std::uint32_t dwTimeout) {
  std::string bytes = text;
  bytes.push_back('\0');
  CommandRecord rec{};
  rec.dwFlags = CMDF_FASTBOOT;
  rec.pData = reinterpret_cast<std::uint8_t*>(bytes.data());
  rec.dwDataSize = static_cast<std::uint32_t>(bytes.size());
  rec.dwTimeout = dwTimeout;
  return RunTextCommand(ctx, rec);
}

RunOutcome FastbootReplyOutcome(WorkerContext& ctx, const std::u16string& reply, bool bChangesBoard) {
  if (reply.rfind(u"FAIL", 0) != 0) return RunOutcome::Ok;
  ctx.reason = reply;
  return bChangesBoard ? RunOutcome::Failed : RunOutcome::Warning;
}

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
  NoteMaxDownload(ctx, rec, LastReply(ctx));
  return FastbootReplyOutcome(ctx, reply, ChangesBoard(rec));
}
