// SHA-256 of a file's bytes or of bytes fed in pieces, as lowercase hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace records {

class Sha256 {
 public:
  // With the processor's SHA instructions where it has them (false: the
  // portable rounds only, which the tests compare them with).
  explicit Sha256(bool useInstructions = true);
  void Update(const void* data, std::size_t size);
  // The hex digest; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const std::uint8_t* block);
  void Blocks(const std::uint8_t* data, std::size_t blocks);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
  bool useInstructions_;
};

struct FileDigest {
  std::string sha256;  // empty when the file could not be read
  std::uint64_t size = 0;
  std::string error;   // why it could not be read
};
FileDigest HashFile(const std::string& path);

}  // namespace records
