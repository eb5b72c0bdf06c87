// Cutting an image into sparse pieces that each fit a board's download
// buffer. Every piece is a complete sparse image over the partition's whole
// block range: the blocks it does not carry are DONT_CARE, so a board that
// flashes the pieces one after another ends with the whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "imageformat/block_layout.h"

namespace imageformat {

// A raw file's layout: a block whose 32-bit words are all the same value is
// a fill, the others data. Reads the whole file once; nullopt when it cannot.
std::optional<BlockLayout> ScanRawLayout(std::FILE* file, std::uint64_t size,
                                         std::uint32_t blockSize = kDefaultBlockSize);
// The same over bytes in memory.
BlockLayout ScanRawLayout(const std::uint8_t* data, std::size_t size, std::uint32_t blockSize = kDefaultBlockSize);

struct Piece {
  std::vector<Extent> chunks;  // in block order, every block covered (kSkip for the others)
  std::uint64_t bytes = 0;     // the piece's length as a sparse file
};

// Pieces of at most `limit` bytes each, in order. nullopt with *error when
// the limit cannot hold even one block.
std::optional<std::vector<Piece>> PlanPieces(const BlockLayout& layout, std::uint64_t limit, FormatError* error);

// The bytes of one piece as a sparse file: its headers are kept, its data is
// read from the image file at each request.
class PieceStream {
 public:
  PieceStream(const BlockLayout& layout, const Piece& piece);
  std::uint64_t Length() const { return length_; }
  // Puts stream bytes [offset, offset + size) into dst; false when the file
  // yields fewer bytes than the layout says it holds.
  bool Read(std::FILE* file, std::uint64_t offset, std::uint8_t* dst, std::size_t size) const;
  // The same with the data taken from bytes in memory (tests, fuzzing).
  bool Read(const std::uint8_t* source, std::size_t sourceSize, std::uint64_t offset, std::uint8_t* dst,
            std::size_t size) const;

 private:
  struct Segment {
    std::uint64_t at = 0;      // stream offset
    std::uint64_t length = 0;
    bool fromFile = false;     // else bytes_[inlineAt...]
    std::uint64_t source = 0;  // file offset, or offset in bytes_
  };
  template <typename ReadFn>
  bool ReadWith(const ReadFn& readSource, std::uint64_t offset, std::uint8_t* dst, std::size_t size) const;

  std::uint64_t sourceSize_ = 0;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> bytes_;  // headers and fill words
  std::vector<Segment> segments_;
};

}  // namespace imageformat
