// What an image puts on its partition, block by block: runs of data taken
// from the image file, runs of one repeated 32-bit word, and runs the image
// leaves alone. A sparse file says so in its chunks; a raw file is scanned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imageformat {

constexpr std::uint32_t kDefaultBlockSize = 4096;

enum class ExtentKind : std::uint8_t { kData, kFill, kSkip };

struct Extent {
  ExtentKind kind = ExtentKind::kData;
  std::uint32_t firstBlock = 0;
  std::uint32_t blocks = 0;
  std::uint64_t source = 0;    // kData: file offset of the first block's bytes
  std::uint32_t fill = 0;      // kFill: the word every 4 bytes repeat
};

struct BlockLayout {
  std::uint32_t blockSize = kDefaultBlockSize;
  std::uint32_t totalBlocks = 0;
  // In block order, not overlapping; blocks between them are left alone.
  std::vector<Extent> extents;
  // Bytes of the file that data extents may take; a raw file's last block
  // may be short, and the block's rest then goes as zeros.
  std::uint64_t sourceSize = 0;

  std::uint64_t ExpandedSize() const { return static_cast<std::uint64_t>(totalBlocks) * blockSize; }
  // Bytes the image writes: data and fill blocks.
  std::uint64_t WrittenBytes() const;
};

// A malformed image: what is wrong and the byte offset in the file where it shows.
struct FormatError {
  std::uint64_t offset = 0;
  std::string what;
};

}  // namespace imageformat
