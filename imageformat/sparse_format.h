// The public sparse image format: a 28-byte file header (magic 0xED26FF3A,
// version 1.x), then chunks, each a 12-byte header and its body:
//   RAW       chunk_sz blocks of data follow;
//   FILL      one 32-bit word follows, repeated over chunk_sz blocks;
//   DONT_CARE nothing follows; the blocks keep what they held;
//   CRC32     a checksum of what came before (read past, not checked: the
//             boards that take sparse images do not check it either).
// Headers may be longer than 28 and 12 bytes (later minor versions); the
// lengths they give are used. All fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "imageformat/block_layout.h"

namespace imageformat {

constexpr std::uint32_t kSparseMagic = 0xED26FF3A;
constexpr std::uint16_t kSparseMajor = 1;
constexpr std::uint16_t kSparseHeaderSize = 28;
constexpr std::uint16_t kChunkHeaderSize = 12;
constexpr std::uint16_t kChunkRaw = 0xCAC1;
constexpr std::uint16_t kChunkFill = 0xCAC2;
constexpr std::uint16_t kChunkDontCare = 0xCAC3;
constexpr std::uint16_t kChunkCrc32 = 0xCAC4;

struct SparseHeader {
  std::uint16_t majorVersion = kSparseMajor;
  std::uint16_t minorVersion = 0;
  std::uint16_t fileHeaderSize = kSparseHeaderSize;
  std::uint16_t chunkHeaderSize = kChunkHeaderSize;
  std::uint32_t blockSize = kDefaultBlockSize;
  std::uint32_t totalBlocks = 0;
  std::uint32_t totalChunks = 0;
  std::uint32_t checksum = 0;
};

// True when `data` (at least 4 bytes) starts with the sparse magic.
bool HasSparseMagic(const std::uint8_t* data, std::size_t size);

// Reads the file header; nullopt with *error when it is not a usable one.
std::optional<SparseHeader> ParseSparseHeader(const std::uint8_t* data, std::size_t size, FormatError* error);
void WriteSparseHeader(const SparseHeader& header, std::uint8_t out[kSparseHeaderSize]);
void WriteChunkHeader(std::uint16_t type, std::uint32_t blocks, std::uint32_t totalBytes,
                      std::uint8_t out[kChunkHeaderSize]);

// Reads a whole sparse file's chunk headers (`fileSize` bytes from the start
// of `file`) into its layout. Chunk sizes that do not add up, a block size
// that is no multiple of 4, chunks past the header's total, a file cut short
// or longer than its chunks: nullopt with *error and the offset.
std::optional<BlockLayout> ReadSparseLayout(std::FILE* file, std::uint64_t fileSize, FormatError* error);

// The same over bytes in memory (the fuzz target and tests).
std::optional<BlockLayout> ParseSparseLayout(const std::uint8_t* data, std::size_t size, FormatError* error);

}  // namespace imageformat
