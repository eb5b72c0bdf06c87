// Compressed test images: bytes as zstd, gzip and xz would write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

// "zstd", "gzip" or "xz"; the file's usual suffix is ".zst", ".gz", ".xz".
std::vector<std::uint8_t> Compress(const std::string& codec, const std::vector<std::uint8_t>& data);
const char* CodecSuffix(const std::string& codec);

}  // namespace vxtest
