// A fastboot flash whose image is larger than the board's download limit
// (its answer to "getvar:max-download-size"), or a sparse image, goes as
// sparse pieces: each a complete sparse image over the partition's whole
// block range, each sent as "download:%08x", its data and "flash:%s", as the
// public protocol's hosts do. An image that fits goes as written. Images of
// 4 GiB or more (decoded) can only go in pieces: only each piece's download
// has to fit "download:%08x".
//
// Boards may answer a flash with INFO lines before OKAY; a piece reads them
// all, or the next piece's "download:" would read the last of them.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/device_log.h"
#include "common/trace.h"
#include "imageformat/decoded_images.h"
#include "imageformat/sparse_format.h"
#include "platform/sys.h"
#include "transfer/worker_internal.h"

namespace {

constexpr std::uint32_t kMaxFollowUps = 256;  // INFO lines one flash may send
constexpr std::uint64_t kMaxDownloadText = 0xFFFFFFFFull;  // the most "download:%08x" can announce

struct OpenedImage {
  imageformat::ImageSource src;
  ~OpenedImage() {
    if (src.file != nullptr && src.owned) std::fclose(src.file);
  }
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string RecordText(const CommandRecord& rec) {
  const auto* p = reinterpret_cast<const char*>(rec.pData);
  return p == nullptr ? std::string() : std::string(p, strnlen(p, rec.dwDataSize));
}

RunOutcome Fail(WorkerContext& ctx, const std::u16string& reason) {
  ctx.reason = reason;
  return RunOutcome::Failed;
}

// After a reply of INFO or TEXT, the replies that follow until OKAY or FAIL.
RunOutcome ReadFollowUps(WorkerContext& ctx, std::uint32_t dwTimeout) {
  for (std::uint32_t n = 0; n < kMaxFollowUps; ++n) {
    const std::string reply = LastReply(ctx);
    if (!StartsWith(reply, "INFO") && !StartsWith(reply, "TEXT")) break;
    std::memset(ctx.recv, 0, sizeof ctx.recv);
    const IoResult got =
        RunIo(ctx, MakeIo(true, &ctx.pDevInfo->ReadOvlp, ctx.recv, kReceiveBufferSize, TimeoutMs(dwTimeout)));
    if (got.status != IoStatus::Completed || got.bytes == 0) return Fail(ctx, u"no reply after INFO");
    PostLogText(u"%s - Read : %s", Port(ctx), AnsiText(ctx.recv, got.bytes).c_str());
  }
  return RunOutcome::Ok;
}

// A text whose reply must begin with `expect`; the board's other answer is the reason.
RunOutcome Exchange(WorkerContext& ctx, const std::string& text, std::uint32_t dwTimeout, const char* expect) {
  const RunOutcome sent = RunText(ctx, text, dwTimeout);
  if (sent == RunOutcome::Failed) return sent;
  if (ReadFollowUps(ctx, dwTimeout) == RunOutcome::Failed) return RunOutcome::Failed;
  const std::string reply = LastReply(ctx);
  if (StartsWith(reply, expect)) return RunOutcome::Ok;
  return Fail(ctx, reply.empty() ? u"empty reply" : sys::AnsiToWide(reply));
}

}  // namespace

std::optional<RunOutcome> RunFastbootImage(WorkerContext& ctx) {
  CommandRecord* list = ctx.pDevInfo->pCmdList;
  const std::uint64_t i = ctx.nIndex;
  if (i + 2 >= ctx.nCount || list[i + 1].dwFlags != (CMDF_FASTBOOT | CMDF_FILE) ||
      list[i + 2].dwFlags != CMDF_FASTBOOT || list[i + 1].pData == nullptr)
    return std::nullopt;
  const std::string flash = RecordText(list[i + 2]);
  if (!StartsWith(RecordText(list[i]), "download:") || !StartsWith(flash, "flash:")) return std::nullopt;
  CommandRecord& image = list[i + 1];
  const std::u16string path = sys::AnsiToWide(RecordText(image));
  OpenedImage opened;
  opened.src = imageformat::OpenImageSource(path);
  // One that cannot be opened (or decoded) fails as the image command, as ever.
  if (opened.src.file == nullptr) return std::nullopt;
  std::FILE* const file = opened.src.file;
  const std::uint64_t size = opened.src.size;
  const std::uint64_t limit = std::min<std::uint64_t>(ctx.qwMaxDownload, kMaxDownloadText);
  if (!ctx.bMaxDownload) {
    if (size <= kMaxDownloadText) return std::nullopt;
    // Without the board's limit there is nothing to cut to, and "download:%08x" cannot carry it whole.
    const std::u16string why = u"the file " + path + u" is too large.";
    DeviceLog(ctx.pDevInfo, u"%s", why.c_str());
    return Fail(ctx, why);
  }
  if (size <= limit) return std::nullopt;

  std::uint8_t head[imageformat::kSparseHeaderSize] = {};
  const bool sparse = sys::ReadFileAt(file, 0, head, sizeof head) == static_cast<std::int64_t>(sizeof head) &&
                      imageformat::HasSparseMagic(head, sizeof head);
  imageformat::FormatError error;
  std::optional<imageformat::BlockLayout> layout =
      sparse ? imageformat::ReadSparseLayout(file, size, &error) : imageformat::ScanRawLayout(file, size);
  if (!layout) {
    const std::u16string why = sparse ? path + u": " + sys::AnsiToWide(error.what) + u" at byte " +
                                            sys::AnsiToWide(std::to_string(error.offset))
                                      : path + u": cannot be read";
    DeviceLog(ctx.pDevInfo, u"%s", why.c_str());
    return Fail(ctx, why);
  }
  const auto pieces = imageformat::PlanPieces(*layout, limit, &error);
  if (!pieces) {
    DeviceLog(ctx.pDevInfo, u"%s", sys::AnsiToWide(error.what).c_str());
    return Fail(ctx, sys::AnsiToWide(error.what));
  }

  const std::string partition = flash.substr(6);
  RunCommand pc = DescribeCommand(image, i + 1);
  pc.partition = sys::AnsiToWide(partition);
  pc.nPieces = static_cast<std::uint32_t>(pieces->size());
  DeviceLog(ctx.pDevInfo, u"%s: %I64u bytes in %u pieces of at most %I64u bytes", path.c_str(),
            size, pc.nPieces, limit);
  for (std::uint32_t k = 0; k < pc.nPieces; ++k) {
    pc.nPiece = k + 1;
    pc.reason.clear();
    ctx.reason.clear();
    NotifyCommandStart(ctx.board, pc);
    DeviceLog(ctx.pDevInfo, u"%s: piece %u of %u", pc.partition.c_str(), pc.nPiece, pc.nPieces);
    const imageformat::PieceStream stream(*layout, (*pieces)[k]);
    char download[32];
    std::snprintf(download, sizeof download, "download:%08x", static_cast<unsigned>(stream.Length()));
    RunOutcome outcome = Exchange(ctx, download, list[i].dwTimeout, "DATA");
    if (outcome == RunOutcome::Ok) {
      outcome = RunPieceTransfer(ctx, image, pc, file, stream);
      if (outcome == RunOutcome::Warning) outcome = RunOutcome::Failed;  // a FAIL after the data
    }
    if (outcome == RunOutcome::Ok) {
      DeviceLog(ctx.pDevInfo, u"Transfer Done : %s", path.c_str());
      outcome = Exchange(ctx, flash, list[i + 2].dwTimeout, "OKAY");
    }
    if (outcome != RunOutcome::Ok) pc.reason = ctx.reason;
    NotifyCommandEnd(ctx.board, pc, outcome);
    if (outcome != RunOutcome::Ok) return RunOutcome::Failed;
  }
  ctx.nSkip = 2;  // the image and the flash went with the pieces
  return RunOutcome::Ok;
}
