// The program's own schedule of a run on a modelled link, with no host cost
// at all: every transfer takes the link's per-transfer latency plus its bytes
// at the link rate, and the pauses the boards require follow each other in
// the worker's order. This is the ideal a measured run is held against.
#pragma once

#include <cstdint>

namespace bench {

struct LinkModel {
  double bytesPerSecond = 40e6;
  double latencyMs = 0.125;
};

// The pauses the boards require.
constexpr double kChunkPauseMs = 10;   // after every chunk or packet, and between a text and its reply
constexpr double kStampPauseMs = 100;  // after starting the first chunk of a framed image or fastboot download

struct Schedule {
  double linkMs = 0;   // transfers on the link
  double pauseMs = 0;  // required pauses and delays that no transfer overlaps
  std::uint32_t transfers = 0;
  double TotalMs() const { return linkMs + pauseMs; }
  Schedule& operator+=(const Schedule& other);
};

double TransferMs(const LinkModel& link, std::uint64_t bytes);

// An image stream of `streamBytes` in chunks of at most 4096000 bytes, each
// followed by its pause; a stamped first chunk's 100 ms overlaps that chunk's
// transfer. `replyBytes` > 0 adds the read of the board's answer after it.
Schedule FileCommand(const LinkModel& link, std::uint64_t streamBytes, bool stamped, std::uint32_t replyBytes);
// A fastboot text: its write, the pause, the read of a reply of `replyBytes`.
Schedule TextCommand(const LinkModel& link, std::uint32_t textBytes, std::uint32_t replyBytes);
// A command's own delay after it (dwDelay).
Schedule Delay(double ms);

}  // namespace bench
