// The image reader: fills the worker's chunk buffer with the next slice of an
// image stream, framed (header, image, 16-bit checksum) or raw (the file's
// bytes as they are).
//
// It keeps no state: the worker passes how many stream bytes the board has
// accepted (W), and how many image bytes the record's running checksum already
// holds. A board may accept only part of a chunk; the next chunk then starts
// among bytes already read, and those are not summed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "script/command_record.h"
#include "transfer/image_checksum.h"

constexpr std::uint32_t kChunkCapacity = 4096000;   // the worker's chunk buffer; no chunk is longer
constexpr std::uint32_t kFrameHeaderSize = 8;       // load address, total length
constexpr std::uint32_t kFrameTrailerSize = 2;      // checksum, little-endian
constexpr std::uint32_t kLoadAddress = 0x02021400;  // stamped by the worker as it sends
// The frame's length field is 32 bits wide, so larger images cannot be framed.
constexpr std::uint64_t kMaxFramedImageSize = 0xFFFFFFFFull - kFrameHeaderSize - kFrameTrailerSize;

// The system copies a file into memory several times slower when the
// destination does not share the file offset's place within a cache line (on
// some processors five times: a fast link's worker spent most of its time
// there). A chunk buffer is kChunkAllocation bytes that start on a line, and a
// command's chunks start ChunkDataOffset into it: a framed chunk's 8-byte
// header then ends on a line, and the file's bytes land on lines.
constexpr std::size_t kChunkLead = 64;
constexpr std::size_t kChunkAllocation = kChunkCapacity + kChunkLead;
constexpr std::size_t ChunkDataOffset(std::uint32_t dwFlags) {
  return (dwFlags & CMDF_FRAMED) ? kChunkLead - kFrameHeaderSize : 0;
}

// GetFileData results besides 0.
constexpr int kImageInvalidParameter = -1;  // missing file, record, buffer or length
constexpr int kImageReadFail = -2;          // the file does not yield the bytes measured, or cannot be framed

// Bytes a command has to write for an image of `qwFileSize` bytes: the file
// size + 10 framed, the file size raw, 0 for a record that is neither.
std::uint64_t ImageStreamLength(std::uint32_t dwFlags, std::uint64_t qwFileSize);

// Puts the stream slice that starts at `qwWritten` into `pBuffer` (every byte
// of the slice is written; the buffer needs no zeroing) and sets *pdwLength to
// its length, at most kChunkCapacity.
// A framed stream adds each image byte to pCmd->wChecksum once:
// *pqwSummed (the image bytes already summed) is read and advanced; it may be
// null for a raw stream. 0 when the chunk is ready; kImageInvalidParameter or
// kImageReadFail otherwise (traced), with nothing to send.
int GetFileData(std::FILE* pFile, CommandRecord* pCmd, std::uint8_t* pBuffer, std::uint64_t qwWritten,
                std::uint64_t qwFileSize, std::uint32_t* pdwLength, std::uint64_t* pqwSummed);
