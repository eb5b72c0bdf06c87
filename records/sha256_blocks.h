// SHA-256's compression of whole 64-byte blocks with the processor's SHA
// instructions (x86-64 SHA extensions), where it has them: several times the
// speed of the portable rounds, so a run's images are hashed while its boards
// are still being flashed even on a busy station.
#pragma once

#include <cstddef>
#include <cstdint>

namespace records {

// True when this processor has the instructions (asked once).
bool HasShaInstructions();
// Runs `blocks` blocks through `state` (a..h) with the round constants `k`.
// Only where HasShaInstructions().
void HashBlocksWithShaInstructions(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks,
                                   const std::uint32_t* k);

}  // namespace records
