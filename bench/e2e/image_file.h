// The bench's image: generated quickly into the run's folder (never kept in
// the repository), with the hash the simulated boards must end up holding.
#pragma once

#include <cstdint>
#include <filesystem>

namespace bench {

// Writes `bytes` bytes of a pattern that differs from block to block and
// returns the sim::StreamHash of them; 0 (with nothing left behind) when the
// file cannot be written. It begins with the load address, and its bytes 8 to
// 11 are not 0: a first chunk with 0 at offset 8 is refused.
std::uint64_t WriteImage(const std::filesystem::path& path, std::uint64_t bytes);
// The same with every other 4096-byte block zero: half of it a split flash
// sends as data, half as fill.
std::uint64_t WriteHalfZeroImage(const std::filesystem::path& path, std::uint64_t bytes);

// `from` compressed with zstd into `to`, as a line ships its images; false
// (nothing left behind) when it cannot be made.
bool WriteZstdCopy(const std::filesystem::path& from, const std::filesystem::path& to);

// The sim::StreamHash of the file's bytes; 0 when it cannot be read.
std::uint64_t HashFile(const std::filesystem::path& path);

}  // namespace bench
