// What an image word of a script is, for `check`: its kind, its decoded
// size, the bytes it writes, and into how many downloads a limit cuts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace imageformat {

struct ImageSummary {
  std::string kind;              // "raw", "sparse", "zstd of sparse", ...
  std::uint64_t decodedSize = 0;  // what a board is sent whole (a sparse file: the file)
  std::uint64_t expandedSize = 0; // what it puts on the partition
  std::uint64_t dataBytes = 0;    // data and fill: blocks it writes
  std::uint32_t pieces = 0;       // with a limit: downloads a fastboot flash of it takes
  std::string error;              // set when the image cannot be used
};

// `limit`: a board's max-download-size, for the piece count.
ImageSummary SummarizeImage(const std::u16string& path, std::optional<std::uint64_t> limit);

}  // namespace imageformat
