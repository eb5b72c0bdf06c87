// A sparse image of any bytes: reading its chunks must refuse what does not
// add up (with an offset inside the file) and, for what it accepts, every
// extent must lie inside the file and the partition; cut into pieces, each
// piece must fit its limit and read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imageformat/sparse_format.h"
#include "imageformat/sparse_split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace imageformat;
  FormatError error;
  const auto layout = ParseSparseLayout(data, size, &error);
  if (!layout) {
    if (error.offset > size) std::abort();
    return 0;
  }
  std::uint64_t next = 0;
  for (const Extent& e : layout->extents) {
    if (e.firstBlock < next || e.firstBlock + static_cast<std::uint64_t>(e.blocks) > layout->totalBlocks) std::abort();
    if (e.kind == ExtentKind::kData && e.source + static_cast<std::uint64_t>(e.blocks) * layout->blockSize > size)
      std::abort();
    next = e.firstBlock + static_cast<std::uint64_t>(e.blocks);
  }
  // Pieces under a limit taken from the input, kept small enough to read back.
  const std::uint64_t limit = 64 + (size > 0 ? data[size - 1] : 0) * 64 + layout->blockSize * 2ull;
  if (layout->blockSize > (1u << 16)) return 0;
  const auto pieces = PlanPieces(*layout, limit, &error);
  if (!pieces) return 0;
  if (pieces->size() > 4096) return 0;
  for (const Piece& p : *pieces) {
    const PieceStream stream(*layout, p);
    if (stream.Length() > limit || stream.Length() != p.bytes) std::abort();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Length()));
    if (!stream.Read(data, size, 0, bytes.data(), bytes.size())) std::abort();
    FormatError again;
    const auto back = ParseSparseLayout(bytes.data(), bytes.size(), &again);
    if (!back || back->totalBlocks != layout->totalBlocks) std::abort();
  }
  return 0;
}
