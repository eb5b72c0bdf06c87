#include "bench/e2e/image_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/plain_read.h"
#include "sim/sim_board.h"

namespace bench {
namespace {

constexpr std::uint8_t kStampedHead[4] = {0x00, 0x14, 0x02, 0x02};  // 0x02021400, little-endian

}  // namespace

std::uint64_t WriteImage(const std::filesystem::path& path, std::uint64_t bytes) {
  constexpr std::size_t kBlock = 4u << 20;
  std::vector<std::uint8_t> block(kBlock);
  FillPattern(block.data(), block.size(), 12345);
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return 0;
  sim::StreamHash hash;
  bool ok = true;
  for (std::uint64_t at = 0, index = 0; at < bytes && ok; at += kBlock, ++index) {
    const std::uint64_t stamp = (index + 1) * 0x9E3779B97F4A7C15ull;
    std::memcpy(block.data(), &stamp, sizeof stamp);  // every block its own
    if (at == 0) {
      // The load address the worker stamps over a download's first four
      // bytes is there already, so every path stores the file's own bytes.
      std::memcpy(block.data(), kStampedHead, sizeof kStampedHead);
      std::memset(block.data() + 8, 0x5A, 4);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes - at));
    hash.Add(block.data(), n);
    ok = std::fwrite(block.data(), 1, n, f) == n;
  }
  // On disk before any run: the system's write-back of a fresh 256 MiB would
  // otherwise run beside the first runs and share their cores and caches.
  ok = ok && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::filesystem::remove(path);
    return 0;
  }
  return hash.Value();
}

std::uint64_t HashFile(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<std::uint8_t> block(4u << 20);
  sim::StreamHash hash;
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), f)) != 0) hash.Add(block.data(), n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok ? hash.Value() : 0;
}

}  // namespace bench
