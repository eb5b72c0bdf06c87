/*
 * Turns the bytes of a sparse image into a list of extents, and writes the two kinds of header
 * such an image is made of. Reading goes through one walker, ReadLayout, which the file and memory
 * entry points feed with a callback, so both apply the same checks. The walker keeps two running
 * positions, the byte offset in the file and the next block of the image, and both must land
 * exactly on their end. A failed check fills the optional error and yields nullopt, not a partial
 * layout.
 */
#include "imageformat/sparse_format.h"

#include <cstring>
#include <functional>

#include "platform/sys.h"

namespace imageformat {
namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The casts come before the shifts because a byte promotes to signed int, where a high byte of
// 0x80 or more shifted by 24 would not fit. Bytes 3A FF 26 ED give 0xED26FF3A.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Returns false in every case, so a check can report and clear its flag in one statement; a null
// `error` just drops the details.
bool Fail(FormatError* error, std::uint64_t offset, std::string what) {
  if (error != nullptr) *error = {offset, std::move(what)};
  return false;
}

using ReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* dst, std::size_t size)>;

// Walks the chunk headers in file order and jumps over RAW bodies unread, so the number of reads
// follows the chunk count and not the image size.
std::optional<BlockLayout> ReadLayout(const ReadAt& read, std::uint64_t fileSize, FormatError* error) {
  std::uint8_t head[kSparseHeaderSize];
  if (fileSize < kSparseHeaderSize || !read(0, head, sizeof head)) {
    Fail(error, 0, "sparse header cut short");
    return std::nullopt;
  }
  const std::optional<SparseHeader> header = ParseSparseHeader(head, sizeof head, error);
  if (!header) return std::nullopt;
  BlockLayout layout;
  layout.blockSize = header->blockSize;
  layout.totalBlocks = header->totalBlocks;
  layout.sourceSize = fileSize;

  std::uint64_t at = header->fileHeaderSize;
  if (at > fileSize) {
    Fail(error, fileSize, "file header of " + std::to_string(at) + " bytes is longer than the file");
    return std::nullopt;
  }
  // Kept in 64 bits so that adding a 32-bit count cannot wrap before the check against
  // totalBlocks.
  std::uint64_t block = 0;
  std::uint8_t chunk[kChunkHeaderSize];
  for (std::uint32_t n = 0; n < header->totalChunks; ++n) {
    if (at + header->chunkHeaderSize > fileSize || !read(at, chunk, sizeof chunk)) {
      Fail(error, at, "chunk " + std::to_string(n + 1) + " of " + std::to_string(header->totalChunks) +
                          ": file cut short");
      return std::nullopt;
    }
    const std::uint16_t type = Le16(chunk);
    const std::uint32_t blocks = Le32(chunk + 4);
    const std::uint64_t total = Le32(chunk + 8);
    // A total below the header length would wrap around in the subtraction; it becomes 0 here and
    // is refused by the size check below.
    const std::uint64_t body = total < header->chunkHeaderSize ? 0 : total - header->chunkHeaderSize;
    std::uint64_t expectBody = 0;
    ExtentKind kind = ExtentKind::kSkip;
    switch (type) {
      case kChunkRaw:
        // Two blocks of 4096 bytes need a body of 8192, so with a 12-byte chunk header the total
        // must read 8204.
        expectBody = static_cast<std::uint64_t>(blocks) * header->blockSize;
        kind = ExtentKind::kData;
        break;
      case kChunkFill:
        expectBody = 4;
        kind = ExtentKind::kFill;
        break;
      case kChunkDontCare: break;
      case kChunkCrc32:
        expectBody = 4;
        break;
      default:
        Fail(error, at, "chunk type 0x" + [&] {
          char hex[8];
          std::snprintf(hex, sizeof hex, "%04x", type);
          return std::string(hex);
        }() + " unknown");
        return std::nullopt;
    }
    if (total < header->chunkHeaderSize || body != expectBody) {
      Fail(error, at, "chunk size " + std::to_string(total) + " does not match its " + std::to_string(blocks) +
                          " block(s)");
      return std::nullopt;
    }
    if (type == kChunkCrc32 && blocks != 0) {
      Fail(error, at, "checksum chunk covers blocks");
      return std::nullopt;
    }
    if (block + blocks > header->totalBlocks) {
      Fail(error, at, "chunks run past the header's " + std::to_string(header->totalBlocks) + " blocks");
      return std::nullopt;
    }
    const std::uint64_t bodyAt = at + header->chunkHeaderSize;
    if (bodyAt + body > fileSize) {
      Fail(error, at, "chunk body cut short");
      return std::nullopt;
    }
    // DONT_CARE blocks get no extent and show up only as a gap between firstBlock values, yet they
    // still advance `block` below. Extents therefore come out in block order and do not overlap.
    if (blocks != 0 && type != kChunkCrc32) {
      Extent e;
      e.kind = kind;
      e.firstBlock = static_cast<std::uint32_t>(block);
      e.blocks = blocks;
      e.source = bodyAt;
      if (kind == ExtentKind::kFill) {
        std::uint8_t word[4];
        if (!read(bodyAt, word, sizeof word)) {
          Fail(error, bodyAt, "chunk body cut short");
          return std::nullopt;
        }
        e.fill = Le32(word);
      }
      if (kind != ExtentKind::kSkip) layout.extents.push_back(e);
    }
    block += blocks;
    at = bodyAt + body;
  }
  if (block != header->totalBlocks) {
    Fail(error, at, "chunks cover " + std::to_string(block) + " block(s), the header says " +
                        std::to_string(header->totalBlocks));
    return std::nullopt;
  }
  // `at` cannot exceed fileSize here, as the file header and each chunk body were checked against
  // it, so the difference below does not wrap.
  if (at != fileSize) {
    Fail(error, at, std::to_string(fileSize - at) + " byte(s) after the last chunk");
    return std::nullopt;
  }
  return layout;
}

}  // namespace

std::uint64_t BlockLayout::WrittenBytes() const {
  std::uint64_t blocks = 0;
  for (const Extent& e : extents) blocks += e.blocks;
  return blocks * blockSize;
}

bool HasSparseMagic(const std::uint8_t* data, std::size_t size) { return size >= 4 && Le32(data) == kSparseMagic; }

std::optional<SparseHeader> ParseSparseHeader(const std::uint8_t* data, std::size_t size, FormatError* error) {
  if (size < kSparseHeaderSize) {
    Fail(error, 0, "sparse header cut short");
    return std::nullopt;
  }
  if (!HasSparseMagic(data, size)) {
    Fail(error, 0, "no sparse magic");
    return std::nullopt;
  }
  SparseHeader h;
  h.majorVersion = Le16(data + 4);
  h.minorVersion = Le16(data + 6);
  h.fileHeaderSize = Le16(data + 8);
  h.chunkHeaderSize = Le16(data + 10);
  h.blockSize = Le32(data + 12);
  h.totalBlocks = Le32(data + 16);
  h.totalChunks = Le32(data + 20);
  h.checksum = Le32(data + 24);
  // The first bad field is the one reported, with its own offset in the header. The multiple-of-4
  // rule lets a 32-bit fill word repeat a whole number of times in a block.
  bool ok = true;
  if (h.majorVersion != kSparseMajor) {
    ok = Fail(error, 4, "sparse version " + std::to_string(h.majorVersion) + " unknown");
  } else if (h.fileHeaderSize < kSparseHeaderSize) {
    ok = Fail(error, 8, "file header size " + std::to_string(h.fileHeaderSize) + " below 28");
  } else if (h.chunkHeaderSize < kChunkHeaderSize) {
    ok = Fail(error, 10, "chunk header size " + std::to_string(h.chunkHeaderSize) + " below 12");
  } else if (h.blockSize == 0 || h.blockSize % 4 != 0) {
    ok = Fail(error, 12, "block size " + std::to_string(h.blockSize) + " is not a multiple of 4");
  }
  if (!ok) return std::nullopt;
  return h;
}

// The two length fields of `h` are ignored: 28 and 12 are written, the sizes these writers emit,
// even if `h` was parsed from a file with longer headers.
void WriteSparseHeader(const SparseHeader& h, std::uint8_t out[kSparseHeaderSize]) {
  Put32(out, kSparseMagic);
  Put16(out + 4, h.majorVersion);
  Put16(out + 6, h.minorVersion);
  Put16(out + 8, kSparseHeaderSize);
  Put16(out + 10, kChunkHeaderSize);
  Put32(out + 12, h.blockSize);
  Put32(out + 16, h.totalBlocks);
  Put32(out + 20, h.totalChunks);
  Put32(out + 24, h.checksum);
}

// `totalBytes` counts this header as well as the body, the same sum ReadLayout checks: 16 for a
// FILL chunk.
void WriteChunkHeader(std::uint16_t type, std::uint32_t blocks, std::uint32_t totalBytes,
                      std::uint8_t out[kChunkHeaderSize]) {
  Put16(out, type);
  Put16(out + 2, 0);
  Put32(out + 4, blocks);
  Put32(out + 8, totalBytes);
}

std::optional<BlockLayout> ReadSparseLayout(std::FILE* file, std::uint64_t fileSize, FormatError* error) {
  return ReadLayout(
      [file](std::uint64_t offset, std::uint8_t* dst, std::size_t size) {
        return sys::ReadFileAt(file, offset, dst, size) == static_cast<std::int64_t>(size);
      },
      fileSize, error);
}

std::optional<BlockLayout> ParseSparseLayout(const std::uint8_t* data, std::size_t size, FormatError* error) {
  return ReadLayout(
      [data, size](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(dst, data + offset, n);
        return true;
      },
      size, error);
}

}  // namespace imageformat
