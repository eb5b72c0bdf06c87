// A transfer command: one 512-byte vendor packet, or an image file in chunks
// (framed, or raw after a dnload/store packet or a fastboot "download:").
//
// Board quirks kept here:
// - the first chunk of a framed image (0x90) and of a fastboot download (0x30)
//   carries the load address 0x02021400 over its first four bytes, and the
//   boards need 100 ms after that chunk has started before it is awaited;
// - such a chunk with 0 in the four bytes at offset 8 is refused: the boot
//   ROM and the fastboot stage both reject it;
// - a full 4096000-byte chunk may take as long as a slow board needs: it is
//   awaited without a limit (the board's removal or the shutdown ends the wait);
// - a board told an image size (a dnload/store packet's qwImageSize, a fastboot
//   "download:%08x") takes exactly that many bytes, so an image file that has
//   changed since is refused before any of its bytes is sent;
// - the 10 ms after each chunk are the board's. An image of more than one
//   chunk has two buffers: the next chunk is read into one while the other's
//   write is in flight, so the copy from the file costs the link nothing (on
//   some processors that copy is slow enough to show in the link time when it
//   waits for the write to end). Each buffer is untouched until its own write
//   has completed. With one buffer, or when the board took only part of a
//   chunk, the next is read during the pause instead;
// - a sparse image is never stamped: the stamp would overwrite the sparse
//   magic that a boot loader reads first (its word at offset 8 holds the
//   header sizes, so the first-chunk check passes). Boards that follow the
//   public protocol want a raw image's own first bytes too (PlainFastboot).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/device_log.h"
#include "common/trace.h"
#include "imageformat/decoded_images.h"
#include "imageformat/sparse_format.h"
#include "imageformat/sparse_split.h"
#include "platform/sys.h"
#include "transfer/device_packet.h"
#include "transfer/image_reader.h"
#include "transfer/print_resp_pkt.h"
#include "transfer/worker_internal.h"

namespace {

// The image file of one file command, closed on every path (each transfer
// has ended before RunIo returns), and the worker's chunk buffer it reads into.
struct ImageTransfer {
  std::uint8_t* pChunk[2] = {};    // the worker's chunk buffers; the second may be null
  std::FILE* pFile = nullptr;
  bool bOwnsFile = true;           // false: a piece's file, the caller's
  const imageformat::PieceStream* pPiece = nullptr;  // a sparse piece of the file instead of the file
  std::u16string path;
  ImageTransfer() = default;
  ImageTransfer(const ImageTransfer&) = delete;
  ImageTransfer& operator=(const ImageTransfer&) = delete;
  ~ImageTransfer() {
    if (pFile != nullptr && bOwnsFile) std::fclose(pFile);
  }
};

// The first chunk's check reads the four bytes at offset 8.
constexpr std::uint32_t kLengthCheckEnd = 12;

bool IsStampedKind(std::uint32_t flags) { return flags == 0x90 || flags == 0x30; }

std::atomic<bool> g_plainFastboot{false};

// Whether the first chunk gets the load address (and its check at offset 8).
bool StampsFirstChunk(std::uint32_t flags, const std::uint8_t* chunk, std::uint32_t L) {
  if (!IsStampedKind(flags)) return false;
  if (flags == 0x90) return true;
  return !g_plainFastboot.load(std::memory_order_relaxed) && !imageformat::HasSparseMagic(chunk, L);
}

// Writes the load address over the stream bytes 0 to 3 that this chunk holds.
void StampLoadAddress(std::uint8_t* chunk, std::uint64_t W, std::uint32_t L) {
  for (std::uint64_t o = W; o < 4 && o < W + L; ++o) {
    chunk[o - W] = static_cast<std::uint8_t>(kLoadAddress >> (8 * o));
  }
}

// A slice of the stream in one of the chunk buffers.
struct Slice {
  bool ready = false;
  int rtChk = 0;
  std::uint32_t L = 0;
  std::uint64_t at = 0;  // the stream offset it starts at
  int buffer = 0;        // which of ImageTransfer::pChunk
};

// Puts the stream slice at W into chunk buffer `buffer`. The buffer is not
// zeroed first: the reader writes every byte of the slice and fails on a
// short file, and nothing past the slice is sent.
void ReadSlice(ImageTransfer& image, CommandRecord& rec, std::uint64_t W, std::uint64_t S, std::uint64_t* summed,
               Slice* slice, int buffer) {
  slice->ready = true;
  slice->at = W;
  slice->buffer = buffer;
  slice->L = kChunkCapacity;
  std::uint8_t* dst = image.pChunk[buffer];
  if (image.pPiece != nullptr) {
    slice->L = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkCapacity, image.pPiece->Length() - W));
    slice->rtChk = image.pPiece->Read(image.pFile, W, dst, slice->L) ? 0 : kImageReadFail;
    return;
  }
  slice->rtChk = GetFileData(image.pFile, &rec, dst, W, S, &slice->L, summed);
}

// The read of the next slice while the current chunk's write is in flight.
struct ReadAhead {
  ImageTransfer* image;
  CommandRecord* rec;
  std::uint64_t W, S;
  std::uint64_t* summed;
  Slice* slice;
  int buffer;
  static void Run(void* self) {
    auto* r = static_cast<ReadAhead*>(self);
    ReadSlice(*r->image, *r->rec, r->W, r->S, r->summed, r->slice, r->buffer);
  }
};

// The first buffer, and the second for a stream of more than one chunk (without
// it the transfer reads each chunk after the previous write, as before).
bool TakeChunkBuffers(WorkerContext& ctx, std::uint64_t streamBytes) {
  if (ctx.pChunk == nullptr) ctx.pChunk = static_cast<std::uint8_t*>(sys::AllocatePages(kChunkAllocation));
  if (ctx.pChunk == nullptr) {
    DebugTrace(u"Data Buffer Mallocation Fail\n");
    return false;
  }
  if (ctx.pChunk2 == nullptr && streamBytes > kChunkCapacity)
    ctx.pChunk2 = static_cast<std::uint8_t*>(sys::AllocatePages(kChunkAllocation));
  return true;
}

void UseChunkBuffers(const WorkerContext& ctx, std::uint32_t flags, ImageTransfer& image) {
  image.pChunk[0] = ctx.pChunk + ChunkDataOffset(flags);
  image.pChunk[1] = ctx.pChunk2 != nullptr ? ctx.pChunk2 + ChunkDataOffset(flags) : nullptr;
}

bool GetFileHandleFail() {
  DebugTrace(u"GetFileHandle - Get File Handle Fail\n");
  return false;
}

// Opens the record's image and takes the worker's chunk buffers (allocated
// by its first file command); traces and returns false when it cannot.
bool OpenImage(WorkerContext& ctx, const CommandRecord& rec, ImageTransfer& image, std::uint64_t* pSize) {
  if (rec.pData == nullptr) {
    DebugTrace(u"GetFileHandle - Invailed Parameter\n");
    return GetFileHandleFail();
  }
  const auto* path = reinterpret_cast<const char*>(rec.pData);
  image.path = sys::AnsiToWide(std::string_view(path, strnlen(path, rec.dwDataSize)));
  // A compressed image is read from the run's decoded copy.
  imageformat::ImageSource src = imageformat::OpenImageSource(image.path);
  if (src.file == nullptr) {
    DebugTrace(u"CMD_OXA_STORE _wfopen_s Fail\n");
    if (src.codec != imageformat::Codec::kNone) {
      DeviceLog(ctx.pDevInfo, u"%s", sys::AnsiToWide(src.error).c_str());
      ctx.reason = sys::AnsiToWide(src.error);
    }
    return GetFileHandleFail();
  }
  image.pFile = src.file;
  image.bOwnsFile = src.owned;
  *pSize = src.size;
  if (!TakeChunkBuffers(ctx, ImageStreamLength(rec.dwFlags, src.size))) return false;
  UseChunkBuffers(ctx, rec.dwFlags, image);
  return true;
}

bool MatchesAnnouncedSize(WorkerContext& ctx, const CommandRecord& rec, const ImageTransfer& image,
                          std::uint64_t S) {
  if (!ctx.bAnnounced || ctx.nAnnouncedFor != ctx.nIndex || (rec.dwFlags & CMDF_FRAMED)) return true;
  if (S == ctx.qwAnnounced) return true;
  DeviceLog(ctx.pDevInfo, u"Image Size Mismatch : %s (file %I64u bytes, announced %I64u bytes)",
            image.path.c_str(), S, ctx.qwAnnounced);
  return false;
}

// The board's answer after the data: a response packet, or a text. Returns
// Failed when none arrived, or when a fastboot board refused its download.
RunOutcome ReadResponse(WorkerContext& ctx, const CommandRecord& rec) {
  std::memset(ctx.recv, 0, sizeof ctx.recv);
  DeviceLog(ctx.pDevInfo, u"Start Read Response Packet");
  const IoResult io =
      RunIo(ctx, MakeIo(true, &ctx.pDevInfo->WriteOvlp, ctx.recv, kResponseReadSize, TimeoutMs(rec.dwTimeout)));
  if (io.status != IoStatus::Completed) {
    DeviceLog(ctx.pDevInfo, u"Read Response Packet TimeOut");
    ctx.reason = u"time-out waiting for the response";
    return RunOutcome::Failed;
  }
  if (io.bytes == 0) {
    if (IsCancelError(io.error)) DeviceLog(ctx.pDevInfo, u"Read Fail by Calling Cancel IO");
    DebugTrace(u"dwRt of GetOverlappedResult :  %d\n", 0);
    ctx.reason = IsCancelError(io.error) ? u"response read failed" : u"empty reply";
    return RunOutcome::Failed;
  }
  if (rec.dwFlags & CMDF_PACKET) {
    DeviceLog(ctx.pDevInfo, u"Display Response Packet----------------------------------------------------");
    _PrintRespPkt(ctx.pDevInfo, reinterpret_cast<const DevicePacket*>(ctx.recv), io.bytes);
    DeviceLog(ctx.pDevInfo, u"---------------------------------------------------------------------------");
    const std::uint8_t bResponse = ctx.recv[offsetof(DevicePacket, bResponse)];
    if (bResponse == RESP_OK) return RunOutcome::Ok;
    if (rec.dwFlags == 0x41) ctx.nSkip = rec.dwSkipOnError;
    ctx.reason = u"response code ";
    for (const char digit : std::to_string(bResponse)) ctx.reason.push_back(static_cast<char16_t>(digit));
    return RunOutcome::Warning;
  }
  const std::u16string reply = AnsiText(ctx.recv, io.bytes);
  DeviceLog(ctx.pDevInfo, u"Read : %s", reply.c_str());
  // The answer after a fastboot download's data is the download's own.
  return FastbootReplyOutcome(ctx, reply, (rec.dwFlags & CMDF_FASTBOOT) != 0);
}

// Writes the stream in chunks until the board has taken T bytes, the run
// flag reads 0 (W stays short of T) or a chunk fails (Failed).
RunOutcome SendChunks(WorkerContext& ctx, CommandRecord& rec, const RunCommand& cmd, ImageTransfer* image,
                      std::uint64_t S, std::uint64_t T, std::uint64_t* pW) {
  const std::uint32_t flags = rec.dwFlags;
  std::uint64_t& W = *pW;
  std::uint64_t summed = 0;
  bool stamp = false;  // decided on the first chunk, which holds the image's first bytes
  Slice next;   // the slice to send next, when it has been read
  ReadAhead ahead{image, &rec, 0, S, &summed, nullptr, 0};
  while (W < T) {
    if (!ShouldRun(ctx)) break;
    IoRequest req;
    req.ov = &ctx.pDevInfo->WriteOvlp;
    req.bCheckRun = true;
    req.waitMs = TimeoutMs(rec.dwTimeout);
    std::uint8_t* chunk = rec.pData + W;
    std::uint32_t L = static_cast<std::uint32_t>(T - W);
    Slice current;
    if (image != nullptr) {
      // A board that took part of a chunk wants the rest first: what was read ahead is read again.
      if (next.ready && next.at == W) {
        current = next;
      } else {
        ReadSlice(*image, rec, W, S, &summed, &current, 0);
      }
      next.ready = false;
      chunk = image->pChunk[current.buffer];
      L = current.L;
      if (current.rtChk != 0 || L == 0) {
        DebugTrace(u"GetFileData - rtChk : %d\n", current.rtChk != 0 ? current.rtChk : kImageReadFail);
        ctx.reason = u"image read failed";
        return RunOutcome::Failed;
      }
      if (L == kChunkCapacity) req.waitMs = sys::kInfinite;
      if (image->pChunk[1] != nullptr && W + L < T) {
        ahead.W = W + L;
        ahead.slice = &next;
        ahead.buffer = 1 - current.buffer;
        req.whileInFlight = &ReadAhead::Run;
        req.inFlightContext = &ahead;
      }
    }
    // The buffer outlives each image: bytes past a short first chunk are an
    // earlier image's, and must read as nothing sent.
    if (W == 0 && image != nullptr && L < kLengthCheckEnd) std::memset(chunk + L, 0, kLengthCheckEnd - L);
    if (W == 0) stamp = image != nullptr && image->pPiece == nullptr && StampsFirstChunk(flags, chunk, L);
    if (stamp && W < 4) {
      if (W == 0) {
        std::uint32_t atEight = 0;
        std::memcpy(&atEight, chunk + 8, sizeof atEight);
        if (atEight == 0) {
          DebugTrace(u"Write Store API Retune Value is %d\n", -1);
          ctx.reason = u"image header has no length";
          return RunOutcome::Failed;
        }
        req.pauseAfterStartMs = kStampPauseMs;
      }
      StampLoadAddress(chunk, W, L);
    }
    req.buffer = chunk;
    req.bytes = L;
    const IoResult io = RunIo(ctx, req);
    if (io.status == IoStatus::Stopped) break;
    if (io.status != IoStatus::Completed) {
      DeviceLog(ctx.pDevInfo, u"Write TimeOut");
      ctx.reason = u"time-out";
      return RunOutcome::Failed;
    }
    if (io.bytes == 0) {
      DeviceLog(ctx.pDevInfo, u"Write Fail");
      ctx.reason = u"write failed";
      return RunOutcome::Failed;
    }
    W += io.bytes;
    NotifyBytesWritten(ctx.board, cmd, W, T);
    if (image != nullptr && W < T && ShouldRun(ctx) && !(next.ready && next.at == W)) {
      // Not read during the write: read during the pause, which keeps its
      // full length and ends on its deadline, to the fraction of a millisecond.
      const double pauseEnd = sys::ClockMs() + kChunkPauseMs;
      ReadSlice(*image, rec, W, S, &summed, &next, current.buffer);
      PauseUntil(ctx, pauseEnd);
    } else {
      Pause(ctx, kChunkPauseMs);
    }
  }
  return RunOutcome::Ok;
}

// A transfer left short of its total by the run flag: what was sent is
// reported, the command fails.
RunOutcome CutShort(WorkerContext& ctx, std::uint64_t W, std::uint64_t T) {
  ctx.bCutShort = true;
  ctx.reason = TableClosing(ctx) ? u"closed" : u"unplugged";
  PostProgress(ctx, W, T);
  return RunOutcome::Failed;
}

}  // namespace

void SetPlainFastboot(bool on) { g_plainFastboot.store(on, std::memory_order_relaxed); }

RunOutcome RunTransferCommand(WorkerContext& ctx, CommandRecord& rec, const RunCommand& cmd) {
  const std::uint32_t flags = rec.dwFlags;
  const bool isFile = (flags & CMDF_FILE) != 0;
  ImageTransfer image;
  std::uint64_t S = 0;
  std::uint64_t T = 0;
  if (isFile) {
    if (!OpenImage(ctx, rec, image, &S)) {
      if (ctx.reason.empty()) ctx.reason = u"image cannot be opened";
      return RunOutcome::Failed;
    }
    if (!MatchesAnnouncedSize(ctx, rec, image, S)) {
      ctx.reason = u"image size differs from the announced size";
      return RunOutcome::Failed;
    }
    T = S == 0 ? 0 : ImageStreamLength(flags, S);
  } else {
    if (rec.pData == nullptr || rec.dwDataSize < kDevicePacketSize) {
      DebugTrace(u"GetFileHandle - Invailed Parameter\n");
      return RunOutcome::Failed;
    }
    T = kDevicePacketSize;
    if (flags == 0x41) StampStoreAddress(reinterpret_cast<DevicePacket*>(rec.pData));
  }

  std::uint64_t W = 0;
  if (SendChunks(ctx, rec, cmd, isFile ? &image : nullptr, S, T, &W) == RunOutcome::Failed) return RunOutcome::Failed;
  if (W < T) return CutShort(ctx, W, T);
  if (isFile) {
    DeviceLog(ctx.pDevInfo, u"Transfer Done : %s", image.path.c_str());
  } else {
    DeviceLog(ctx.pDevInfo, u"Write End");
  }
  RunOutcome outcome = RunOutcome::Ok;
  if (rec.bReadResponse != 0) {
    outcome = ReadResponse(ctx, rec);
    if (outcome == RunOutcome::Failed) return outcome;
  }
  PostProgress(ctx, W, T);
  if (!isFile) {
    const auto* packet = reinterpret_cast<const DevicePacket*>(rec.pData);
    if (flags == 0x41 && (packet->bCommand == OXA_DNLOAD || packet->bCommand == OXA_STORE)) {
      ctx.bAnnounced = true;
      ctx.qwAnnounced = packet->qwImageSize;
      ctx.nAnnouncedFor = ctx.nIndex + 1;
    }
    std::free(rec.pData);
    rec.pData = nullptr;
  }
  return outcome;
}

RunOutcome RunPieceTransfer(WorkerContext& ctx, CommandRecord& rec, const RunCommand& cmd, std::FILE* file,
                            const imageformat::PieceStream& piece) {
  if (!TakeChunkBuffers(ctx, piece.Length())) {
    ctx.reason = u"no memory for the chunk buffer";
    return RunOutcome::Failed;
  }
  ImageTransfer image;
  UseChunkBuffers(ctx, 0, image);
  image.pFile = file;
  image.bOwnsFile = false;
  image.pPiece = &piece;
  const std::uint64_t T = piece.Length();
  std::uint64_t W = 0;
  if (SendChunks(ctx, rec, cmd, &image, T, T, &W) == RunOutcome::Failed) return RunOutcome::Failed;
  if (W < T) return CutShort(ctx, W, T);
  const RunOutcome outcome = ReadResponse(ctx, rec);
  if (outcome != RunOutcome::Failed) PostProgress(ctx, W, T);
  return outcome;
}

void ReleaseChunkBuffer(WorkerContext& ctx) {
  sys::FreePages(ctx.pChunk, kChunkAllocation);
  sys::FreePages(ctx.pChunk2, kChunkAllocation);
  ctx.pChunk = nullptr;
  ctx.pChunk2 = nullptr;
}
