/*
 * Turns an image into extents and cuts those into pieces that can be streamed as sparse files
 * without building them in memory. A raw image is first scanned block by block into a layout.
 * PlanPieces spreads a layout's extents over pieces and counts the bytes of each, and PieceStream
 * lays one piece out as segments that are either stored bytes or ranges of the source. The same
 * layout and source must serve all steps, because data extents hold only offsets into the source.
 */
#include "imageformat/sparse_split.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "imageformat/sparse_format.h"
#include "platform/sys.h"

namespace imageformat {
namespace {

// A block is a fill when every word equals the first: each byte then equals
// the one four bytes on.
bool IsFillBlock(const std::uint8_t* block, std::size_t size) {
  return size >= 4 && std::memcmp(block, block + 4, size - 4) == 0;
}

std::uint32_t Word(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;  // little-endian machines only, as the sparse format
}

// Adds block `index` (file offset `source`) to the layout, joining it to the
// last extent where it continues it.
void AddBlock(BlockLayout& layout, std::uint32_t index, std::uint64_t source, const std::uint8_t* block) {
  const bool fill = IsFillBlock(block, layout.blockSize);
  const std::uint32_t word = fill ? Word(block) : 0;
  if (!layout.extents.empty()) {
    Extent& last = layout.extents.back();
    // `source` is not compared: the scans hand over blocks in file order, so a data block that
    // follows on is also next in the file.
    if (last.firstBlock + last.blocks == index &&
        ((fill && last.kind == ExtentKind::kFill && last.fill == word) ||
         (!fill && last.kind == ExtentKind::kData))) {
      ++last.blocks;
      return;
    }
  }
  Extent e;
  e.kind = fill ? ExtentKind::kFill : ExtentKind::kData;
  e.firstBlock = index;
  e.blocks = 1;
  e.source = source;
  e.fill = word;
  layout.extents.push_back(e);
}

// A fill costs 16 bytes however many blocks it spans, while data grows with each block. PlanPieces
// budgets with these figures and PieceStream writes them into the chunk headers.
std::uint64_t ChunkBytes(const Extent& e, std::uint32_t blockSize) {
  switch (e.kind) {
    case ExtentKind::kData: return kChunkHeaderSize + static_cast<std::uint64_t>(e.blocks) * blockSize;
    case ExtentKind::kFill: return kChunkHeaderSize + 4;
    case ExtentKind::kSkip: break;
  }
  return kChunkHeaderSize;
}

Extent Skip(std::uint32_t from, std::uint32_t to) {
  Extent e;
  e.kind = ExtentKind::kSkip;
  e.firstBlock = from;
  e.blocks = to - from;
  return e;
}

}  // namespace

BlockLayout ScanRawLayout(const std::uint8_t* data, std::size_t size, std::uint32_t blockSize) {
  BlockLayout layout;
  layout.blockSize = blockSize;
  layout.sourceSize = size;
  layout.totalBlocks = static_cast<std::uint32_t>((size + blockSize - 1) / blockSize);
  // Zeroed scratch for a short tail, so the scan does not read past `data`. With blocks of 4096,
  // 10000 bytes make three blocks, the third holding 1808 bytes and 2288 zeros.
  std::vector<std::uint8_t> last(blockSize, 0);
  for (std::uint32_t b = 0; b < layout.totalBlocks; ++b) {
    const std::uint64_t at = static_cast<std::uint64_t>(b) * blockSize;
    const std::uint8_t* block = data + at;
    if (size - at < blockSize) {
      std::memcpy(last.data(), block, size - at);
      block = last.data();
    }
    AddBlock(layout, b, at, block);
  }
  return layout;
}

std::optional<BlockLayout> ScanRawLayout(std::FILE* file, std::uint64_t size, std::uint32_t blockSize) {
  const std::uint64_t blocks = (size + blockSize - 1) / blockSize;
  if (blocks > 0xFFFFFFFFull || blockSize == 0 || blockSize % 4 != 0) return std::nullopt;
  BlockLayout layout;
  layout.blockSize = blockSize;
  layout.sourceSize = size;
  layout.totalBlocks = static_cast<std::uint32_t>(blocks);
  // Read in runs of whole blocks; the scan is one pass over the file.
  const std::size_t run = std::max<std::size_t>(blockSize, (std::size_t{1} << 20) / blockSize * blockSize);
  // The run is a multiple of blockSize, so only the last read can end inside a block and its
  // padding still fits the buffer. A block size above 1 MiB makes the quotient 0, and the run is
  // then one block.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[run]);
  for (std::uint64_t at = 0; at < size; at += run) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run, size - at));
    if (sys::ReadFileAt(file, at, buffer.get(), n) != static_cast<std::int64_t>(n)) return std::nullopt;
    // A short last block is read as zeros past the file's end.
    const std::size_t padded = (n + blockSize - 1) / blockSize * blockSize;
    std::memset(buffer.get() + n, 0, padded - n);
    for (std::size_t o = 0; o < padded; o += blockSize) {
      AddBlock(layout, static_cast<std::uint32_t>((at + o) / blockSize), at + o, buffer.get() + o);
    }
  }
  return layout;
}

// Fills pieces greedily in block order. With blocks of 4096, a limit of 8256 and a layout of one
// data extent over five blocks, the pieces carry 2, 2 and 1 blocks and take 8244, 8256 and 4148
// bytes.
std::optional<std::vector<Piece>> PlanPieces(const BlockLayout& layout, std::uint64_t limit, FormatError* error) {
  const std::uint32_t bs = layout.blockSize;
  // A piece holds its header, a skip before and after its chunks, and one chunk.
  const std::uint64_t least = kSparseHeaderSize + 3 * kChunkHeaderSize + std::max<std::uint64_t>(bs, 4);
  if (limit < least) {
    if (error != nullptr)
      *error = {0, "a download of " + std::to_string(limit) + " bytes cannot hold one block of " +
                       std::to_string(bs) + " bytes in a sparse piece (" + std::to_string(least) + " needed)"};
    return std::nullopt;
  }
  std::vector<Piece> pieces;
  Piece cur;
  cur.bytes = kSparseHeaderSize;
  std::uint32_t pos = 0;    // next block the current piece would cover
  bool carries = false;     // the current piece holds a data or fill chunk
  // Ends the current piece with a skip to the last block, so that it covers the whole range, and
  // starts an empty one. The loop below reserves the bytes of that skip, which keeps the piece
  // within `limit`.
  auto close = [&] {
    if (pos < layout.totalBlocks) {
      cur.chunks.push_back(Skip(pos, layout.totalBlocks));
      cur.bytes += kChunkHeaderSize;
    }
    pieces.push_back(std::move(cur));
    cur = Piece{};
    cur.bytes = kSparseHeaderSize;
    pos = 0;
    carries = false;
  };
  for (Extent e : layout.extents) {
    while (e.blocks > 0) {
      // After a cut `pos` is 0 again, so the rest of a split extent needs a leading skip in its
      // new piece.
      const std::uint64_t gap = e.firstBlock > pos ? kChunkHeaderSize : 0;
      // Room left once the trailing skip is kept free.
      const std::uint64_t used = cur.bytes + gap + kChunkHeaderSize;
      const std::uint64_t room = limit > used ? limit - used : 0;
      std::uint32_t fit = 0;
      if (e.kind == ExtentKind::kFill) {
        fit = room >= kChunkHeaderSize + 4 ? e.blocks : 0;
      } else if (room >= kChunkHeaderSize + bs) {
        // With a limit of 8256, the 28-byte header and two skips leave 8204; less the chunk header
        // that is 8192, or two blocks of 4096.
        fit = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.blocks, (room - kChunkHeaderSize) / bs));
      }
      if (fit == 0) {
        close();
        continue;  // a fresh piece holds at least one block (checked above)
      }
      if (gap != 0) {
        cur.chunks.push_back(Skip(pos, e.firstBlock));
        cur.bytes += kChunkHeaderSize;
      }
      Extent part = e;
      part.blocks = fit;
      cur.chunks.push_back(part);
      cur.bytes += ChunkBytes(part, bs);
      carries = true;
      pos = e.firstBlock + fit;
      e.firstBlock += fit;
      // Fills are placed whole, so only data can leave a remainder whose source has to move on.
      if (e.kind == ExtentKind::kData) e.source += static_cast<std::uint64_t>(fit) * bs;
      e.blocks -= fit;
    }
  }
  // A layout without extents still gives one piece, made of a skip alone, or of the bare header
  // when there are no blocks.
  if (carries || pieces.empty()) close();
  return pieces;
}

// Builds headers and fill words now and records data as ranges to be read later. Neither `layout`
// nor `piece` is referred to afterwards.
PieceStream::PieceStream(const BlockLayout& layout, const Piece& piece) : sourceSize_(layout.sourceSize) {
  auto addBytes = [&](const std::uint8_t* p, std::size_t n) {
    if (!segments_.empty() && !segments_.back().fromFile) {
      segments_.back().length += n;
    } else {
      // length_ and bytes_.size() are taken before the append below, as they mark where this
      // segment starts in the stream and in the store.
      segments_.push_back({length_, n, false, bytes_.size()});
    }
    bytes_.insert(bytes_.end(), p, p + n);
    length_ += n;
  };
  SparseHeader header;
  header.blockSize = layout.blockSize;
  header.totalBlocks = layout.totalBlocks;
  header.totalChunks = static_cast<std::uint32_t>(piece.chunks.size());
  std::uint8_t head[kSparseHeaderSize];
  WriteSparseHeader(header, head);
  addBytes(head, sizeof head);
  for (const Extent& e : piece.chunks) {
    const std::uint64_t total = ChunkBytes(e, layout.blockSize);
    std::uint8_t chunk[kChunkHeaderSize];
    const std::uint16_t type =
        e.kind == ExtentKind::kData ? kChunkRaw : e.kind == ExtentKind::kFill ? kChunkFill : kChunkDontCare;
    WriteChunkHeader(type, e.blocks, static_cast<std::uint32_t>(total), chunk);
    addBytes(chunk, sizeof chunk);
    if (e.kind == ExtentKind::kFill) {
      std::uint8_t word[4];
      for (int i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(e.fill >> (8 * i));
      addBytes(word, sizeof word);
    } else if (e.kind == ExtentKind::kData) {
      const std::uint64_t n = total - kChunkHeaderSize;
      segments_.push_back({length_, n, true, e.source});
      length_ += n;
    }
  }
}

template <typename ReadFn>
bool PieceStream::ReadWith(const ReadFn& readSource, std::uint64_t offset, std::uint8_t* dst,
                           std::size_t size) const {
  if (offset > length_ || size > length_ - offset) return false;
  // Finds the first segment starting after `offset` and steps back to the one containing it.
  // Segments lie end to end, so from the second round on `offset` equals `at` and `in` is 0.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                             [](std::uint64_t o, const Segment& s) { return o < s.at; });
  if (it != segments_.begin()) --it;
  for (; size > 0 && it != segments_.end(); ++it) {
    const std::uint64_t in = offset - it->at;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, it->length - in));
    if (!it->fromFile) {
      std::memcpy(dst, bytes_.data() + it->source + in, n);
    } else {
      // Past the file's end (a raw file's short last block) the block is zeros.
      const std::uint64_t from = it->source + in;
      // A raw file of 5000 bytes in blocks of 4096 gives 904 bytes for its second block, then 3192
      // zeros. A failed read below sourceSize_ is an error and is not padded.
      const std::uint64_t inFile = from >= sourceSize_ ? 0 : std::min<std::uint64_t>(n, sourceSize_ - from);
      if (inFile > 0 && !readSource(from, dst, static_cast<std::size_t>(inFile))) return false;
      std::memset(dst + inFile, 0, n - static_cast<std::size_t>(inFile));
    }
    dst += n;
    offset += n;
    size -= n;
  }
  return size == 0;
}

bool PieceStream::Read(std::FILE* file, std::uint64_t offset, std::uint8_t* dst, std::size_t size) const {
  return ReadWith(
      [file](std::uint64_t at, std::uint8_t* out, std::size_t n) {
        return sys::ReadFileAt(file, at, out, n) == static_cast<std::int64_t>(n);
      },
      offset, dst, size);
}

bool PieceStream::Read(const std::uint8_t* source, std::size_t sourceSize, std::uint64_t offset,
                       std::uint8_t* dst, std::size_t size) const {
  return ReadWith(
      [source, sourceSize](std::uint64_t at, std::uint8_t* out, std::size_t n) {
        if (at > sourceSize || n > sourceSize - at) return false;
        std::memcpy(out, source + at, n);
        return true;
      },
      offset, dst, size);
}

}  // namespace imageformat
