// The boot ROM's frame checksum: every image byte, taken unsigned, added
// modulo 65536. Every framed byte a worker sends passes through it, so the
// sum takes the widest vector steps the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

// Adds every byte of `data`, taken unsigned, to `sum` modulo 65536.
std::uint16_t AddImageChecksum(std::uint16_t sum, const std::uint8_t* data, std::size_t size);

// The forms AddImageChecksum chooses among, each on its own so that every one
// can be checked on a processor that would choose another.
namespace image_checksum {
std::uint16_t AddBytes(std::uint16_t sum, const std::uint8_t* data, std::size_t size);
#if defined(__x86_64__) || defined(__i386__)
std::uint16_t AddSse2(std::uint16_t sum, const std::uint8_t* data, std::size_t size);
std::uint16_t AddAvx2(std::uint16_t sum, const std::uint8_t* data, std::size_t size);  // only where HasAvx2()
bool HasAvx2();
#endif
}  // namespace image_checksum
