#include "transfer/image_reader.h"

#include <algorithm>

#include "common/trace.h"
#include "platform/sys.h"

namespace {

// A framed chunk is read in pieces that fit a core's own cache, and each piece
// is summed while it is still there: read whole, 4 MB would have to come back
// from memory for the sum. Of 128 KB to 1 MB, half a megabyte measured best
// with ten boards at once: smaller pieces pay more system calls, larger ones
// leave the cache before they are summed.
constexpr std::size_t kReadPiece = 512 * 1024;

// Reads `size` bytes at file offset `offset`; false when the file yields fewer.
// A positional read: no seek, no pass through the stream's buffer.
bool ReadAt(std::FILE* file, std::uint64_t offset, std::uint8_t* dst, std::size_t size) {
  return size == 0 || sys::ReadFileAt(file, offset, dst, size) == static_cast<std::int64_t>(size);
}

}  // namespace

std::uint64_t ImageStreamLength(std::uint32_t dwFlags, std::uint64_t qwFileSize) {
  if (dwFlags & CMDF_FRAMED) return qwFileSize + kFrameHeaderSize + kFrameTrailerSize;
  if (dwFlags & CMDF_FILE) return qwFileSize;
  return 0;
}

int GetFileData(std::FILE* pFile, CommandRecord* pCmd, std::uint8_t* pBuffer, std::uint64_t qwWritten,
                std::uint64_t qwFileSize, std::uint32_t* pdwLength, std::uint64_t* pqwSummed) {
  if (pFile == nullptr || pBuffer == nullptr || pCmd == nullptr || pdwLength == nullptr) {
    DebugTrace(u"GetFileData - Invailed Parameter\n");
    return kImageInvalidParameter;
  }
  const std::uint32_t flags = pCmd->dwFlags;
  if (!(flags & (CMDF_FRAMED | CMDF_FILE))) {
    *pdwLength = 0;
    return 0;
  }
  const std::uint64_t stream = ImageStreamLength(flags, qwFileSize);
  const std::uint64_t W = qwWritten;
  const std::uint32_t L =
      W >= stream ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkCapacity, stream - W));

  if (!(flags & CMDF_FRAMED)) {
    if (!ReadAt(pFile, W, pBuffer, L)) {
      DebugTrace(u"GetFileData - File Read Fail\n");
      return kImageReadFail;
    }
    *pdwLength = L;
    return 0;
  }

  if (qwFileSize > kMaxFramedImageSize) {
    DebugTrace(u"GetFileData - Image Too Large\n");
    return kImageReadFail;
  }
  // Image bytes already summed: the chunk must not start beyond them, or a
  // byte would never be counted.
  const std::uint64_t summed = pqwSummed != nullptr ? *pqwSummed : 0;
  const std::uint64_t end = W + L;
  const std::uint64_t imageBegin = std::min(std::max<std::uint64_t>(W, kFrameHeaderSize) - kFrameHeaderSize, qwFileSize);
  const std::uint64_t imageEnd = std::min(std::max<std::uint64_t>(end, kFrameHeaderSize) - kFrameHeaderSize, qwFileSize);
  if (pqwSummed == nullptr || summed > qwFileSize || (L > 0 && imageBegin > summed)) {
    DebugTrace(u"GetFileData - Invailed Parameter\n");
    return kImageInvalidParameter;
  }

  // Header: the load address stays 0 (the worker stamps it), then the total length.
  const std::uint32_t total = static_cast<std::uint32_t>(stream);
  for (std::uint64_t o = W; o < std::min<std::uint64_t>(end, kFrameHeaderSize); ++o) {
    pBuffer[o - W] = o < 4 ? 0 : static_cast<std::uint8_t>(total >> (8 * (o - 4)));
  }
  // Image bytes, each summed the first time it is read.
  if (imageEnd > imageBegin) {
    std::uint8_t* dst = pBuffer + (imageBegin + kFrameHeaderSize - W);
    for (std::uint64_t at = imageBegin; at < imageEnd;) {
      const std::uint64_t pieceEnd = std::min<std::uint64_t>(imageEnd, at + kReadPiece);
      std::uint8_t* piece = dst + (at - imageBegin);
      if (!ReadAt(pFile, at, piece, static_cast<std::size_t>(pieceEnd - at))) {
        DebugTrace(u"GetFileData - File Read Fail\n");
        return kImageReadFail;
      }
      if (pieceEnd > *pqwSummed) {
        const std::uint64_t from = std::max(at, *pqwSummed);
        pCmd->wChecksum =
            AddImageChecksum(pCmd->wChecksum, piece + (from - at), static_cast<std::size_t>(pieceEnd - from));
        *pqwSummed = pieceEnd;
      }
      at = pieceEnd;
    }
  }
  // Trailer: by now every image byte is in the sum.
  const std::uint64_t trailer = qwFileSize + kFrameHeaderSize;
  for (std::uint64_t o = std::max(W, trailer); o < end; ++o) {
    pBuffer[o - W] = static_cast<std::uint8_t>(pCmd->wChecksum >> (8 * (o - trailer)));
  }
  *pdwLength = L;
  return 0;
}
