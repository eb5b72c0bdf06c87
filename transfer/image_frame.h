// The framed image stream of an OXA_STORE, shared by the image reader, the
// worker and the simulated board:
//
//   offset 0      4 bytes  load address 0x02021400 (the worker stamps it as it
//                          sends the first chunk; the reader leaves 0)
//   offset 4      4 bytes  total length S + 10, header and checksum included
//   offset 8      S bytes  the image file, in file order
//   offset 8 + S  2 bytes  sum of the S image bytes modulo 65536
//
// All little-endian. The header is not part of the sum. The length field is
// 32 bits wide, so an image of more than kMaxFramedImageSize bytes cannot be
// framed. The first chunk of a fastboot download carries the load address in
// its first four bytes as well.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kLoadAddress = 0x02021400;
constexpr std::uint32_t kFrameHeaderSize = 8;   // load address, total length
constexpr std::uint32_t kFrameTrailerSize = 2;  // checksum
constexpr std::uint64_t kMaxFramedImageSize = 0xFFFFFFFFull - kFrameHeaderSize - kFrameTrailerSize;

// Adds every byte of `data`, taken unsigned, to `sum` modulo 65536.
std::uint16_t AddImageChecksum(std::uint16_t sum, const std::uint8_t* data, std::size_t size);

// Length of the frame around an image of `qwImageSize` bytes (S + 10); 0 when
// the image is too large to be framed.
std::uint64_t FramedStreamLength(std::uint64_t qwImageSize);

// Writes the 8-byte header for an image of `qwImageSize` bytes (at most
// kMaxFramedImageSize): the load address field as `dwLoadAddress` (0 as the
// reader produces it), then the total length.
void WriteFrameHeader(std::uint8_t* header, std::uint64_t qwImageSize, std::uint32_t dwLoadAddress);

// Writes the checksum as the frame's two trailing bytes, low byte first.
void WriteFrameSum(std::uint8_t* trailer, std::uint16_t sum);

// Puts the load address into the first four bytes of a chunk.
void StampLoadAddress(std::uint8_t* chunk);

// Reads a little-endian 32-bit value (the frame's fields, a packet's fields in
// a byte buffer).
std::uint32_t ReadLe32(const std::uint8_t* bytes);
void WriteLe32(std::uint8_t* bytes, std::uint32_t value);
