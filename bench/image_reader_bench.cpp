// The image reader's cost beside what it cannot beat: the checksum against a
// plain read of the same memory, and the chunk reader against a plain read of
// the same file in chunks of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/plain_read.h"
#include "platform/sys.h"
#include "transfer/image_reader.h"

namespace {

constexpr std::size_t kImageSize = 64u << 20;  // a few chunks, well inside the page cache

std::vector<std::uint8_t> MakeImage(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  bench::FillPattern(data.data(), data.size());
  return data;
}

const std::vector<std::uint8_t>& Chunk() {
  static const std::vector<std::uint8_t> chunk = MakeImage(kChunkCapacity);
  return chunk;
}

// A temporary image file, kept for the whole run.
std::FILE* ImageFile() {
  static std::FILE* file = [] {
    std::FILE* f = std::tmpfile();
    const auto image = MakeImage(kImageSize);
    if (f != nullptr) {
      std::fwrite(image.data(), 1, image.size(), f);
      std::fflush(f);
    }
    return f;
  }();
  return file;
}

void BM_MemoryRead(benchmark::State& state) {
  const auto& chunk = Chunk();
  for (auto _ : state) benchmark::DoNotOptimize(bench::PlainRead(chunk.data(), chunk.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_MemoryRead);

void BM_Checksum(benchmark::State& state) {
  const auto& chunk = Chunk();
  for (auto _ : state) {
    std::uint16_t sum = AddImageChecksum(0, chunk.data(), chunk.size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_Checksum);

void BM_FileRead(benchmark::State& state) {
  std::FILE* file = ImageFile();
  auto buffer = std::make_unique<std::uint8_t[]>(kChunkCapacity);
  for (auto _ : state) {
    for (std::uint64_t offset = 0; offset < kImageSize; offset += kChunkCapacity) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkCapacity, kImageSize - offset));
      if (sys::ReadFileAt(file, offset, buffer.get(), n) != static_cast<std::int64_t>(n))
        state.SkipWithError("short read");
      benchmark::DoNotOptimize(buffer.get());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond);

// The worker's whole chunk loop on the reader's side: fill the buffer, chunk after chunk.
void GetFileDataLoop(benchmark::State& state, std::uint32_t flags) {
  std::FILE* file = ImageFile();
  // Placed as the worker places its chunks.
  std::vector<std::uint8_t> pages(kChunkAllocation + kChunkLead);
  const auto base = reinterpret_cast<std::uintptr_t>(pages.data());
  std::uint8_t* buffer = pages.data() + (kChunkLead - base % kChunkLead) % kChunkLead + ChunkDataOffset(flags);
  const std::uint64_t total = ImageStreamLength(flags, kImageSize);
  for (auto _ : state) {
    CommandRecord rec{};
    rec.dwFlags = flags;
    std::uint64_t W = 0;
    std::uint64_t summed = 0;
    while (W < total) {
      std::uint32_t L = kChunkCapacity;
      if (GetFileData(file, &rec, buffer, W, kImageSize, &L, &summed) != 0 || L == 0) {
        state.SkipWithError("GetFileData failed");
        break;
      }
      W += L;
    }
    benchmark::DoNotOptimize(rec.wChecksum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_GetFileDataFramed(benchmark::State& state) { GetFileDataLoop(state, 0x90); }
BENCHMARK(BM_GetFileDataFramed)->Unit(benchmark::kMillisecond);

void BM_GetFileDataRaw(benchmark::State& state) { GetFileDataLoop(state, 0x50); }
BENCHMARK(BM_GetFileDataRaw)->Unit(benchmark::kMillisecond);

}  // namespace
