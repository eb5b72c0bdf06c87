// What no reader of memory can beat: touching every byte once with the
// cheapest work there is (64-bit adds that the compiler turns into vector
// loads). The checksum and the chunk reader are measured against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

inline std::uint64_t PlainRead(const std::uint8_t* data, std::size_t bytes) {
  std::uint64_t acc = 0;
  const std::size_t words = bytes / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, data + i * sizeof w, sizeof w);
    acc += w;
  }
  return acc;
}

// `size` bytes of a repeatable pattern (a linear congruential sequence).
inline void FillPattern(std::uint8_t* data, std::size_t size, std::uint32_t seed = 1) {
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<std::uint8_t>(x >> 24);
  }
}

}  // namespace bench
