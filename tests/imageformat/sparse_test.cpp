// Sparse images: reading their chunks (and refusing malformed ones with the
// byte where it shows), scanning raw images for fill blocks, and cutting an
// image into pieces that each fit a download and together give the image.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imageformat/sparse_format.h"
#include "imageformat/sparse_split.h"

namespace {

using namespace imageformat;
using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A sparse file built chunk by chunk.
struct SparseBuilder {
  std::uint32_t blockSize = 4096;
  std::uint32_t totalBlocks = 0;  // 0: the chunks' sum
  Bytes chunks;
  std::uint32_t count = 0;
  std::uint32_t blocks = 0;

  SparseBuilder& Chunk(std::uint16_t type, std::uint32_t n, const Bytes& body, std::int64_t sizeDelta = 0) {
    std::uint8_t head[kChunkHeaderSize];
    WriteChunkHeader(type, n, static_cast<std::uint32_t>(kChunkHeaderSize + body.size() + sizeDelta), head);
    chunks.insert(chunks.end(), head, head + sizeof head);
    chunks.insert(chunks.end(), body.begin(), body.end());
    ++count;
    blocks += n;
    return *this;
  }
  SparseBuilder& Raw(std::uint32_t n, std::uint8_t seed) {
    Bytes body(static_cast<std::size_t>(n) * blockSize);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return Chunk(kChunkRaw, n, body);
  }
  SparseBuilder& Fill(std::uint32_t n, std::uint32_t word) {
    Bytes body;
    Put32(body, word);
    return Chunk(kChunkFill, n, body);
  }
  SparseBuilder& Skip(std::uint32_t n) { return Chunk(kChunkDontCare, n, {}); }
  Bytes Build() const {
    SparseHeader h;
    h.blockSize = blockSize;
    h.totalBlocks = totalBlocks != 0 ? totalBlocks : blocks;
    h.totalChunks = count;
    Bytes out(kSparseHeaderSize);
    WriteSparseHeader(h, out.data());
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
  }
};

// What a board does with a sparse image: its blocks over what `partition` held.
void Apply(const Bytes& sparse, Bytes& partition) {
  FormatError error;
  const auto layout = ParseSparseLayout(sparse.data(), sparse.size(), &error);
  ASSERT_TRUE(layout) << error.what << " at " << error.offset;
  partition.resize(static_cast<std::size_t>(layout->ExpandedSize()));
  for (const Extent& e : layout->extents) {
    std::uint8_t* dst = partition.data() + static_cast<std::size_t>(e.firstBlock) * layout->blockSize;
    const std::size_t n = static_cast<std::size_t>(e.blocks) * layout->blockSize;
    if (e.kind == ExtentKind::kData) {
      std::memcpy(dst, sparse.data() + e.source, n);
    } else {
      for (std::size_t o = 0; o < n; o += 4) std::memcpy(dst + o, &e.fill, 4);
    }
  }
}

TEST(SparseLayout, ReadsEveryChunkKind) {
  const Bytes file = SparseBuilder{}.Raw(2, 1).Fill(3, 0xA5A5A5A5).Skip(4).Chunk(kChunkCrc32, 0, {1, 2, 3, 4}).Raw(1, 9).Build();
  FormatError error;
  const auto layout = ParseSparseLayout(file.data(), file.size(), &error);
  ASSERT_TRUE(layout) << error.what;
  EXPECT_EQ(layout->totalBlocks, 10u);
  ASSERT_EQ(layout->extents.size(), 3u);  // the skip leaves no extent
  EXPECT_EQ(layout->extents[0].kind, ExtentKind::kData);
  EXPECT_EQ(layout->extents[0].source, kSparseHeaderSize + kChunkHeaderSize);
  EXPECT_EQ(layout->extents[1].fill, 0xA5A5A5A5u);
  EXPECT_EQ(layout->extents[2].firstBlock, 9u);
  EXPECT_EQ(layout->WrittenBytes(), 6u * 4096);
}

struct Malformed {
  const char* name;
  Bytes file;
  std::uint64_t offset;
  const char* what;
};

TEST(SparseLayout, RefusesMalformedFilesWithTheOffset) {
  const std::uint64_t firstChunk = kSparseHeaderSize;
  const std::uint64_t secondChunk = firstChunk + kChunkHeaderSize + 4096;
  SparseBuilder oddBlock;
  oddBlock.blockSize = 4094;
  SparseBuilder tooFew;
  tooFew.totalBlocks = 5;
  SparseBuilder tooMany;
  tooMany.totalBlocks = 1;
  Bytes cut = SparseBuilder{}.Raw(2, 1).Build();
  cut.resize(cut.size() - 1);
  Bytes trailing = SparseBuilder{}.Raw(1, 1).Build();
  trailing.push_back(0);
  Bytes version = SparseBuilder{}.Raw(1, 1).Build();
  version[4] = 2;
  Bytes longHeader = SparseBuilder{}.Raw(1, 1).Build();
  longHeader[8] = 0xFF;  // a file header that claims more bytes than the file has
  longHeader[9] = 0xFF;
  const Malformed cases[] = {
      {"block size", oddBlock.Raw(1, 1).Build(), 12, "not a multiple of 4"},
      {"raw size", SparseBuilder{}.Chunk(kChunkRaw, 2, Bytes(4096)).Build(), firstChunk, "does not match"},
      {"fill size", SparseBuilder{}.Chunk(kChunkFill, 1, Bytes(8)).Build(), firstChunk, "does not match"},
      {"past the total", tooMany.Raw(1, 1).Raw(1, 2).Build(), secondChunk, "past the header's 1 blocks"},
      {"short of the total", tooFew.Raw(1, 1).Build(), secondChunk, "cover 1 block(s), the header says 5"},
      {"cut short", cut, firstChunk, "cut short"},
      {"trailing bytes", trailing, secondChunk, "1 byte(s) after the last chunk"},
      {"unknown chunk", SparseBuilder{}.Chunk(0xCAC9, 1, {}).Build(), firstChunk, "chunk type 0xcac9"},
      {"version", version, 4, "version 2"},
      {"header past the end", longHeader, longHeader.size(), "file header of 65535 bytes is longer than the file"},
      {"header", Bytes{0x3A, 0xFF, 0x26, 0xED}, 0, "header cut short"},
  };
  for (const Malformed& c : cases) {
    FormatError error;
    EXPECT_FALSE(ParseSparseLayout(c.file.data(), c.file.size(), &error)) << c.name;
    EXPECT_EQ(error.offset, c.offset) << c.name << ": " << error.what;
    EXPECT_NE(error.what.find(c.what), std::string::npos) << c.name << ": " << error.what;
  }
}

TEST(RawScan, BlocksOfOneRepeatedWordBecomeFills) {
  Bytes image(4096 * 6 + 100, 0);                                // blocks 0-1 zero
  for (std::size_t i = 4096 * 2; i < 4096 * 3; ++i) image[i] = static_cast<std::uint8_t>(i);  // data
  for (std::size_t i = 4096 * 3; i < 4096 * 5; i += 4) {
    const std::uint8_t w[4] = {1, 2, 3, 4};
    std::memcpy(&image[i], w, 4);                                  // blocks 3-4: one word
  }
  image[4096 * 5 + 7] = 1;                                         // block 5: data; 6: short, zeros
  const BlockLayout layout = ScanRawLayout(image.data(), image.size());
  EXPECT_EQ(layout.totalBlocks, 7u);
  ASSERT_EQ(layout.extents.size(), 5u);
  EXPECT_EQ(layout.extents[0].kind, ExtentKind::kFill);
  EXPECT_EQ(layout.extents[0].blocks, 2u);
  EXPECT_EQ(layout.extents[1].kind, ExtentKind::kData);
  EXPECT_EQ(layout.extents[2].fill, 0x04030201u);
  EXPECT_EQ(layout.extents[3].kind, ExtentKind::kData);
  EXPECT_EQ(layout.extents[3].blocks, 1u);
  EXPECT_EQ(layout.extents[4].kind, ExtentKind::kFill);  // the short block, padded with zeros
  EXPECT_EQ(layout.extents[4].firstBlock, 6u);
}

// Sends the pieces one after another to a board that held `before`.
Bytes Flash(const BlockLayout& layout, const std::vector<Piece>& pieces, const std::uint8_t* source,
            std::size_t sourceSize, std::uint64_t limit, Bytes before) {
  for (const Piece& piece : pieces) {
    const PieceStream stream(layout, piece);
    EXPECT_LE(stream.Length(), limit);
    EXPECT_EQ(stream.Length(), piece.bytes);
    Bytes bytes(static_cast<std::size_t>(stream.Length()));
    // Read in odd slices, as a worker's chunks cut it.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, bytes.size() - at);
      EXPECT_TRUE(stream.Read(source, sourceSize, at, bytes.data() + at, n));
    }
    Apply(bytes, before);
  }
  return before;
}

TEST(SparsePieces, RawImageSplitGivesTheImageOnThePartition) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Runs of data, zeros and fills; some images end in a short block.
    Bytes image;
    while (image.size() < 300000) {
      const std::size_t blocks = 1 + rng() % 12;
      const int kind = static_cast<int>(rng() % 3);
      for (std::size_t i = 0; i < blocks * 4096; ++i)
        image.push_back(kind == 0 ? static_cast<std::uint8_t>(rng()) : kind == 1 ? 0 : static_cast<std::uint8_t>(i % 4));
    }
    if (round % 2 == 1) image.resize(image.size() - 1 - rng() % 4000);
    const BlockLayout layout = ScanRawLayout(image.data(), image.size());
    const std::uint64_t limit = 4096 * 2 + 100 + rng() % 60000;
    FormatError error;
    const auto pieces = PlanPieces(layout, limit, &error);
    ASSERT_TRUE(pieces) << error.what;
    std::uint64_t data = 0;
    for (const Extent& e : layout.extents) data += e.kind == ExtentKind::kData ? e.blocks * 4096ull : 0;
    if (data > limit) {
      EXPECT_GT(pieces->size(), 1u);
    }
    const Bytes old(400000, 0xEE);
    Bytes expected = image;
    expected.resize(static_cast<std::size_t>(layout.ExpandedSize()), 0);  // the short block padded
    EXPECT_EQ(Flash(layout, *pieces, image.data(), image.size(), limit, old), expected) << "round " << round;
  }
}

TEST(SparsePieces, SparseImageSplitLeavesItsDontCareBlocksAlone) {
  const Bytes file = SparseBuilder{}.Raw(5, 1).Skip(3).Fill(40, 7).Raw(9, 2).Skip(2).Raw(1, 3).Build();
  FormatError error;
  const auto layout = ParseSparseLayout(file.data(), file.size(), &error);
  ASSERT_TRUE(layout);
  const std::uint64_t limit = 3 * 4096 + 200;
  const auto pieces = PlanPieces(*layout, limit, &error);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->size(), 5u);  // 5 + 9 + 1 data blocks, at most 3 a piece, fills between
  Bytes old(static_cast<std::size_t>(layout->ExpandedSize()));
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 13);
  Bytes whole = old;
  Apply(file, whole);
  EXPECT_EQ(Flash(*layout, *pieces, file.data(), file.size(), limit, old), whole);
}

TEST(SparsePieces, LimitTooSmallForOneBlockIsRefused) {
  const Bytes image(4096 * 4, 9);
  const BlockLayout layout = ScanRawLayout(image.data(), image.size());
  FormatError error;
  EXPECT_FALSE(PlanPieces(layout, 4096, &error));
  EXPECT_NE(error.what.find("cannot hold one block"), std::string::npos) << error.what;
  // The least that holds one: header, skips before and after, a chunk and its block.
  EXPECT_TRUE(PlanPieces(layout, kSparseHeaderSize + 3 * kChunkHeaderSize + 4096, &error));
}

}  // namespace
