/*
 * Makes the image files for the measured runs and hashes file contents. Images are built from one
 * 4 MiB pattern block, altered for each write and hashed from the very bytes written, so HashFile
 * on an intact image gives the same value. The zstd copy is streamed from an existing file. A
 * returned hash of 0 stands for failure, and an output that fails partway is removed.
 */
#include "bench/e2e/image_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zstd.h>

#include "bench/plain_read.h"
#include "sim/sim_board.h"

namespace bench {
namespace {

constexpr std::uint8_t kStampedHead[4] = {0x00, 0x14, 0x02, 0x02};  // 0x02021400, little-endian

std::uint64_t Write(const std::filesystem::path& path, std::uint64_t bytes, bool halfZero) {
  constexpr std::size_t kBlock = 4u << 20;
  std::vector<std::uint8_t> block(kBlock);
  FillPattern(block.data(), block.size(), 12345);
  // Zeroes every second 4096-byte page: bytes 4096 to 8191, then 12288 to 16383. The stamps below
  // fall in the first page, which keeps its pattern.
  if (halfZero)
    for (std::size_t b = 4096; b < kBlock; b += 2 * 4096) std::memset(block.data() + b, 0, 4096);
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return 0;
  sim::StreamHash hash;
  bool ok = true;
  for (std::uint64_t at = 0, index = 0; at < bytes && ok; at += kBlock, ++index) {
    // The multiplier is odd, so the product modulo 2^64 differs for each index and no two stamps
    // are equal.
    const std::uint64_t stamp = (index + 1) * 0x9E3779B97F4A7C15ull;
    std::memcpy(block.data(), &stamp, sizeof stamp);  // every block its own
    if (at == 0) {
      // The load address the worker stamps over a download's first four
      // bytes is there already, so every path stores the file's own bytes.
      std::memcpy(block.data(), kStampedHead, sizeof kStampedHead);
      std::memset(block.data() + 8, 0x5A, 4);
    }
    // The last block may be short: 10 MiB is written as 4, 4 and 2 MiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes - at));
    hash.Add(block.data(), n);
    ok = std::fwrite(block.data(), 1, n, f) == n;
  }
  // On disk before any run: the system's write-back of a fresh 256 MiB would
  // otherwise run beside the first runs and share their cores and caches.
  ok = ok && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  // fclose stands first so that the file is closed even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::filesystem::remove(path);
    return 0;
  }
  return hash.Value();
}

}  // namespace

std::uint64_t WriteImage(const std::filesystem::path& path, std::uint64_t bytes) { return Write(path, bytes, false); }

std::uint64_t WriteHalfZeroImage(const std::filesystem::path& path, std::uint64_t bytes) {
  return Write(path, bytes, true);
}

bool WriteZstdCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::FILE* in = std::fopen(from.string().c_str(), "rb");
  std::FILE* out = in != nullptr ? std::fopen(to.string().c_str(), "wb") : nullptr;
  ZSTD_CCtx* z = ZSTD_createCCtx();
  bool ok = in != nullptr && out != nullptr && z != nullptr;
  std::vector<std::uint8_t> src(ZSTD_CStreamInSize()), dst(ZSTD_CStreamOutSize());
  bool last = false;
  while (ok && !last) {
    const std::size_t n = std::fread(src.data(), 1, src.size(), in);
    // A short read means end of file or a read error; ferror tells them apart after the loop.
    last = n < src.size();
    ZSTD_inBuffer ib{src.data(), n, 0};
    std::size_t left = 1;
    // Before the last chunk, the loop ends once the input is consumed. On the last one it goes on
    // until zstd returns 0, meaning the frame is fully flushed. Since left starts at 1, a final
    // read of 0 bytes still makes the call that ends the frame.
    while (ok && (ib.pos < ib.size || (last && left != 0))) {
      ZSTD_outBuffer ob{dst.data(), dst.size(), 0};
      left = ZSTD_compressStream2(z, &ob, &ib, last ? ZSTD_e_end : ZSTD_e_continue);
      ok = !ZSTD_isError(left) && std::fwrite(dst.data(), 1, ob.pos, out) == ob.pos;
      if (!last && ib.pos == ib.size) break;
    }
  }
  ok = ok && std::ferror(in) == 0;
  ZSTD_freeCCtx(z);
  if (in != nullptr) std::fclose(in);
  // Buffered bytes may fail to reach the disk only at the close, so its result counts too.
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) std::filesystem::remove(to);
  return ok;
}

std::uint64_t HashFile(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (f == nullptr) return 0;
  std::vector<std::uint8_t> block(4u << 20);
  sim::StreamHash hash;
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), f)) != 0) hash.Add(block.data(), n);
  // A read error also ends the loop, and the hash of a partial file must not pass for the whole.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok ? hash.Value() : 0;
}

}  // namespace bench
