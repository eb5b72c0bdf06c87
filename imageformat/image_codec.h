// Compressed images: zstd, gzip and xz, told by their magic bytes (never by
// the file's name), decoded as a stream with buffers of a fixed size. lz4
// and bzip2 are recognised only to be refused by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace imageformat {

enum class Codec : std::uint8_t { kNone, kZstd, kGzip, kXz, kLz4, kBzip2 };

// The codec whose magic `head` starts with; kNone for anything else.
Codec DetectCodec(const std::uint8_t* head, std::size_t size);
Codec DetectCodec(std::FILE* file);
const char* CodecName(Codec codec);  // "zstd", "gzip", "xz", "lz4", "bzip2", "raw"
bool CanDecode(Codec codec);

// The decoded size as far as the container records it (the first zstd
// frame's content size: all of it for a file of one frame); nullopt when only
// decoding tells. A hint for the space a decoded copy needs.
std::optional<std::uint64_t> RecordedSize(std::FILE* file, Codec codec);

// Bytes the decoder produced, in order, to `sink`; false stops the decoding.
using DecodeSink = bool (*)(void* context, const std::uint8_t* data, std::size_t size);

// Decodes all of `file` (every frame, member or stream in it). On failure
// *error says why, with the byte of the compressed file where it showed:
// "corrupt zstd data at byte 1234", "truncated xz data at byte 99".
bool Decode(std::FILE* file, Codec codec, DecodeSink sink, void* context, std::uint64_t* decoded,
            std::string* error);

}  // namespace imageformat
