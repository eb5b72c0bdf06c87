/*
 * Times a plain read and the image checksum over one shared buffer in alternating rounds, and
 * turns the shortest time of each into decimal GB per second.
 */
#include "bench/e2e/memory_speed.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/plain_read.h"
#include "transfer/image_reader.h"

namespace bench {
namespace {

// Storing each result in a volatile keeps the compiler from dropping the timed work as unused.
volatile std::uint64_t g_sink;

template <typename Fn>
double Seconds(Fn fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

MemorySpeed MeasureMemorySpeed(std::size_t bytes, int rounds) {
  auto data = std::make_unique<std::uint8_t[]>(bytes);
  FillPattern(data.get(), bytes);
  double bestRead = 1e30;
  double bestSum = 1e30;
  for (int r = 0; r < rounds; ++r) {
    bestRead = std::min(bestRead, Seconds([&] { g_sink = PlainRead(data.get(), bytes); }));
    bestSum = std::min(bestSum, Seconds([&] { g_sink = AddImageChecksum(0, data.get(), bytes); }));
  }
  MemorySpeed s;
  // For example, 4194304 bytes in 0.0004 s give about 10.5 GB/s.
  s.readGBps = static_cast<double>(bytes) / bestRead / 1e9;
  s.checksumGBps = static_cast<double>(bytes) / bestSum / 1e9;
  return s;
}

}  // namespace bench
