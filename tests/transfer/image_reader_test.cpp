// The image reader against a reference stream built byte by byte: chunk
// lengths at the capacity's edges, the frame's bytes, and a checksum that
// counts every image byte once when the board takes only part of a chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "transfer/image_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size) {
  Bytes data(size);
  std::uint32_t x = 0x12345678;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 23);
  }
  return data;
}

// The stream the board must receive, built without the reader's arithmetic.
Bytes ReferenceStream(const Bytes& image, bool framed) {
  if (!framed) return image;
  Bytes s(8, 0);
  const std::uint32_t total = static_cast<std::uint32_t>(image.size() + 10);
  for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  std::uint32_t sum = 0;
  for (auto b : image) sum += b;
  s.insert(s.end(), image.begin(), image.end());
  s.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  s.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File TempImage(const Bytes& data) {
  File f(std::tmpfile());
  if (f && !data.empty()) std::fwrite(data.data(), 1, data.size(), f.get());
  std::fflush(f.get());
  return f;
}

struct Transfer {
  Bytes stream;
  std::vector<std::uint32_t> chunks;
  std::uint16_t wChecksum = 0;
};

// Drives the reader as the worker does; `accept` says how many bytes of a
// chunk of L bytes the board takes (all of them by default).
template <typename Accept>
Transfer Send(std::FILE* file, std::uint32_t flags, std::uint64_t size, Accept accept) {
  Transfer t;
  CommandRecord rec{};
  rec.dwFlags = flags;
  auto buffer = std::make_unique<std::uint8_t[]>(kChunkCapacity);
  const std::uint64_t total = ImageStreamLength(flags, size);
  std::uint64_t W = 0;
  std::uint64_t summed = 0;
  while (W < total) {
    // Stale bytes, as the worker leaves them: the reader must write every byte of the slice.
    std::fill_n(buffer.get(), kChunkCapacity, std::uint8_t{0xEE});
    std::uint32_t L = kChunkCapacity;
    EXPECT_EQ(GetFileData(file, &rec, buffer.get(), W, size, &L, &summed), 0);
    if (L == 0) break;
    t.chunks.push_back(L);
    const std::uint32_t taken = accept(L);
    t.stream.insert(t.stream.end(), buffer.get(), buffer.get() + taken);
    W += taken;
  }
  t.wChecksum = rec.wChecksum;
  return t;
}

Transfer SendAll(std::FILE* file, std::uint32_t flags, std::uint64_t size) {
  return Send(file, flags, size, [](std::uint32_t L) { return L; });
}

constexpr std::uint32_t kRaw = 0x50;
constexpr std::uint32_t kFramed = 0x90;

struct ChunkCase {
  const char* name;
  std::uint32_t flags;
  std::size_t size;
  std::vector<std::uint32_t> chunks;
};

class ChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTest, CutsTheStreamAtTheCapacityAndKeepsEveryByte) {
  const ChunkCase& c = GetParam();
  const Bytes image = Pattern(c.size);
  File f = TempImage(image);
  ASSERT_TRUE(f);
  const Transfer t = SendAll(f.get(), c.flags, c.size);
  EXPECT_EQ(t.chunks, c.chunks);
  const Bytes expected = ReferenceStream(image, c.flags & CMDF_FRAMED);
  ASSERT_EQ(t.stream.size(), expected.size());
  EXPECT_TRUE(t.stream == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkTest,
    ::testing::Values(
        ChunkCase{"raw_empty", kRaw, 0, {}},
        ChunkCase{"raw_4096000", kRaw, 4096000, {4096000}},
        ChunkCase{"raw_4096001", kRaw, 4096001, {4096000, 1}},
        ChunkCase{"raw_10000000", kRaw, 10000000, {4096000, 4096000, 1808000}},
        ChunkCase{"fastboot_4096001", 0x30, 4096001, {4096000, 1}},
        ChunkCase{"framed_empty", kFramed, 0, {10}},
        ChunkCase{"framed_4095990", kFramed, 4095990, {4096000}},
        ChunkCase{"framed_4095991", kFramed, 4095991, {4096000, 1}},
        ChunkCase{"framed_4095992", kFramed, 4095992, {4096000, 2}},
        ChunkCase{"framed_10000000", kFramed, 10000000, {4096000, 4096000, 1808010}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageReader, FramesAbcExactly) {
  const Bytes abc = {'a', 'b', 'c'};
  File f = TempImage(abc);
  const Transfer t = SendAll(f.get(), kFramed, 3);
  const Bytes expected = {0, 0, 0, 0, 0x0D, 0, 0, 0, 0x61, 0x62, 0x63, 0x26, 0x01};
  EXPECT_EQ(t.stream, expected);
  EXPECT_EQ(t.wChecksum, 0x0126);
}

TEST(ImageReader, ChecksumThatWrapsToZeroEndsWithTwoZeroBytes) {
  File f = TempImage(Bytes(65536, 0xFF));
  const Transfer t = SendAll(f.get(), kFramed, 65536);
  ASSERT_EQ(t.stream.size(), 65546u);
  EXPECT_EQ(t.stream[65544], 0);
  EXPECT_EQ(t.stream[65545], 0);
  EXPECT_EQ(t.wChecksum, 0);
}

TEST(ImageReader, SecondChunkOfALargeFrameStartsAtFileOffset4095992) {
  const Bytes image = Pattern(10000000);
  File f = TempImage(image);
  CommandRecord rec{};
  rec.dwFlags = kFramed;
  auto buffer = std::make_unique<std::uint8_t[]>(kChunkCapacity);
  std::uint64_t summed = 0;
  std::uint32_t L = kChunkCapacity;
  ASSERT_EQ(GetFileData(f.get(), &rec, buffer.get(), 0, image.size(), &L, &summed), 0);
  ASSERT_EQ(L, kChunkCapacity);
  ASSERT_EQ(GetFileData(f.get(), &rec, buffer.get(), L, image.size(), &L, &summed), 0);
  EXPECT_EQ(0, std::memcmp(buffer.get(), image.data() + 4095992, 16));
}

// A board that takes only part of each chunk: the reader starts again among
// bytes it has read before, and the checksum must count them once.
struct PartialCase {
  const char* name;
  std::uint32_t flags;
  std::size_t size;
  std::vector<std::uint32_t> takes;  // bytes taken of each chunk, in turn (cycled)
};

class PartialTest : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialTest, CountsEveryImageByteOnce) {
  const PartialCase& c = GetParam();
  const Bytes image = Pattern(c.size);
  File f = TempImage(image);
  std::size_t turn = 0;
  const Transfer t = Send(f.get(), c.flags, c.size, [&](std::uint32_t L) {
    const std::uint32_t want = c.takes[turn++ % c.takes.size()];
    return want < L ? want : L;
  });
  const Bytes expected = ReferenceStream(image, c.flags & CMDF_FRAMED);
  ASSERT_EQ(t.stream.size(), expected.size());
  EXPECT_TRUE(t.stream == expected);
  if (c.flags & CMDF_FRAMED) {
    std::uint32_t sum = 0;
    for (auto b : image) sum += b;
    EXPECT_EQ(t.wChecksum, static_cast<std::uint16_t>(sum));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Takes, PartialTest,
    ::testing::Values(PartialCase{"framed_large_halves", kFramed, 10000000, {2048000, 4096000, 1000001}},
                      PartialCase{"framed_inside_header", kFramed, 70000, {3, 5, 1, 65536}},
                      PartialCase{"framed_checksum_split", kFramed, 4095991, {4095999, 1, 1}},
                      PartialCase{"framed_byte_by_byte", kFramed, 40, {1}},
                      PartialCase{"raw_odd_takes", kRaw, 5000000, {4095999, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

class TraceSink {
 public:
  TraceSink() {
    sys::SetDebugSink([this](std::u16string_view text) {
      std::lock_guard<std::mutex> guard(mutex_);
      text_ += text;
    });
  }
  ~TraceSink() { sys::SetDebugSink(nullptr); }
  std::u16string Text() {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::u16string text_;
};

TEST(ImageReader, RefusesMissingFileOrBufferWithTheTrace) {
  File f = TempImage(Pattern(100));
  CommandRecord rec{};
  rec.dwFlags = kRaw;
  std::uint8_t buffer[16] = {};
  std::uint64_t summed = 0;
  std::uint32_t L = kChunkCapacity;
  TraceSink traces;
  EXPECT_EQ(GetFileData(nullptr, &rec, buffer, 0, 100, &L, &summed), -1);
  EXPECT_EQ(GetFileData(f.get(), &rec, nullptr, 0, 100, &L, &summed), -1);
  EXPECT_EQ(traces.Text(), u"GetFileData - Invailed Parameter\nGetFileData - Invailed Parameter\n");
}

TEST(ImageReader, RecordOfNoImageKindGetsNothing) {
  File f = TempImage(Pattern(100));
  CommandRecord rec{};
  rec.dwFlags = 0x40;
  std::uint8_t buffer[16] = {};
  std::uint32_t L = kChunkCapacity;
  EXPECT_EQ(GetFileData(f.get(), &rec, buffer, 0, 100, &L, nullptr), 0);
  EXPECT_EQ(L, 0u);
  EXPECT_EQ(rec.wChecksum, 0);
}

// A file that shrank after it was measured must not be sent with zeros in place
// of its bytes.
TEST(ImageReader, FileShorterThanMeasuredFails) {
  for (std::uint32_t flags : {kRaw, kFramed}) {
    File f = TempImage(Pattern(1000));
    CommandRecord rec{};
    rec.dwFlags = flags;
    auto buffer = std::make_unique<std::uint8_t[]>(kChunkCapacity);
    std::uint64_t summed = 0;
    std::uint32_t L = kChunkCapacity;
    TraceSink traces;
    EXPECT_EQ(GetFileData(f.get(), &rec, buffer.get(), 0, 2000, &L, &summed), kImageReadFail) << flags;
    EXPECT_EQ(traces.Text(), u"GetFileData - File Read Fail\n");
  }
}

// A chunk that would start beyond the bytes already summed would leave some
// out of the checksum.
TEST(ImageReader, FramedChunkBeyondTheSummedBytesIsRefused) {
  File f = TempImage(Pattern(1000));
  CommandRecord rec{};
  rec.dwFlags = kFramed;
  std::uint8_t buffer[2048] = {};
  std::uint64_t summed = 0;
  std::uint32_t L = kChunkCapacity;
  EXPECT_EQ(GetFileData(f.get(), &rec, buffer, 500, 1000, &L, &summed), kImageInvalidParameter);
  EXPECT_EQ(GetFileData(f.get(), &rec, buffer, 0, 1000, &L, nullptr), kImageInvalidParameter);
  EXPECT_EQ(rec.wChecksum, 0);
}

TEST(ImageReader, ImageTooLargeForTheLengthFieldIsRefused) {
  File f = TempImage(Pattern(10));
  CommandRecord rec{};
  rec.dwFlags = kFramed;
  std::uint8_t buffer[16] = {};
  std::uint64_t summed = 0;
  std::uint32_t L = kChunkCapacity;
  EXPECT_EQ(GetFileData(f.get(), &rec, buffer, 0, kMaxFramedImageSize + 1, &L, &summed), kImageReadFail);
}

// Every form of the sum against a byte-by-byte one, at every alignment and
// around the edges of its steps (16, 32, 64 bytes) and blocks (4096), on a
// pattern and on bytes of 0xFF (the largest lane sums, wrapping most often).
// Each form is checked on its own, whichever one this processor would choose.
TEST(ImageChecksum, EveryFormEqualsThePlainSumModulo65536) {
  using Sum = std::uint16_t (*)(std::uint16_t, const std::uint8_t*, std::size_t);
  std::vector<std::pair<const char*, Sum>> forms = {{"chosen", AddImageChecksum},
                                                    {"bytes", image_checksum::AddBytes}};
#if defined(__x86_64__) || defined(__i386__)
  forms.emplace_back("sse2", image_checksum::AddSse2);
  if (image_checksum::HasAvx2()) forms.emplace_back("avx2", image_checksum::AddAvx2);
#endif
  for (const Bytes& data : {Pattern(3 * 4096 + 200), Bytes(3 * 4096 + 200, 0xFF)}) {
    for (std::size_t offset : {0u, 1u, 7u, 15u, 33u}) {
      for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 4095u, 4096u, 4097u,
                               8192u, 8193u, 3u * 4096u + 150u}) {
        std::uint16_t expected = 0x1234;
        for (std::size_t i = 0; i < size; ++i) expected = static_cast<std::uint16_t>(expected + data[offset + i]);
        for (const auto& [name, sum] : forms)
          EXPECT_EQ(sum(0x1234, data.data() + offset, size), expected) << name << " " << offset << "+" << size;
      }
    }
  }
}

}  // namespace
