// The checksum's speed beside the speed of a plain read of the same memory,
// measured side by side (interleaved rounds, best of each). The bench uses a
// buffer of one chunk: the worker sums a chunk that the file read has just
// put there, so both read what the processor holds near.
#pragma once

#include <cstddef>

namespace bench {

struct MemorySpeed {
  double readGBps = 0;
  double checksumGBps = 0;
};

MemorySpeed MeasureMemorySpeed(std::size_t bytes, int rounds);

}  // namespace bench
