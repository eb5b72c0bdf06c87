#include "transfer/image_frame.h"

namespace {
constexpr std::size_t kSumBlock = 4096;
}  // namespace

// Wrapping 16-bit arithmetic is the sum modulo 65536 already, so a block is
// summed in 16 bits on its own (the compiler vectorises the inner loop) and
// folded into the running sum once per block.
std::uint16_t AddImageChecksum(std::uint16_t sum, const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return sum;
  std::size_t i = 0;
  for (; i + kSumBlock <= size; i += kSumBlock) {
    std::uint16_t block = 0;
    for (std::size_t k = 0; k < kSumBlock; ++k) block = static_cast<std::uint16_t>(block + data[i + k]);
    sum = static_cast<std::uint16_t>(sum + block);
  }
  for (; i < size; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
  return sum;
}

std::uint64_t FramedStreamLength(std::uint64_t qwImageSize) {
  if (qwImageSize > kMaxFramedImageSize) return 0;
  return qwImageSize + kFrameHeaderSize + kFrameTrailerSize;
}

void WriteLe32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t ReadLe32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void WriteFrameHeader(std::uint8_t* header, std::uint64_t qwImageSize, std::uint32_t dwLoadAddress) {
  WriteLe32(header, dwLoadAddress);
  WriteLe32(header + 4, static_cast<std::uint32_t>(FramedStreamLength(qwImageSize)));
}

void WriteFrameSum(std::uint8_t* trailer, std::uint16_t sum) {
  trailer[0] = static_cast<std::uint8_t>(sum & 0xFF);
  trailer[1] = static_cast<std::uint8_t>(sum >> 8);
}

void StampLoadAddress(std::uint8_t* chunk) { WriteLe32(chunk, kLoadAddress); }
