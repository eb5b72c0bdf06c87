/*
 * Computes what a run should take from the link model alone, without sending anything. Callers
 * make a Schedule per command and join them with +=, which keeps only sums.
 */
#include "bench/e2e/schedule.h"

#include <algorithm>

#include "transfer/image_reader.h"

namespace bench {

Schedule& Schedule::operator+=(const Schedule& other) {
  linkMs += other.linkMs;
  pauseMs += other.pauseMs;
  transfers += other.transfers;
  return *this;
}

double TransferMs(const LinkModel& link, std::uint64_t bytes) {
  // A rate of zero or less leaves the latency alone.
  return link.latencyMs + (link.bytesPerSecond > 0 ? static_cast<double>(bytes) * 1000.0 / link.bytesPerSecond : 0);
}

Schedule FileCommand(const LinkModel& link, std::uint64_t streamBytes, bool stamped, std::uint32_t replyBytes) {
  Schedule s;
  for (std::uint64_t at = 0; at < streamBytes; at += kChunkCapacity) {
    const double chunkMs = TransferMs(link, std::min<std::uint64_t>(kChunkCapacity, streamBytes - at));
    s.linkMs += chunkMs;
    s.pauseMs += kChunkPauseMs;
    // Adds only what the transfer does not cover: a chunk of 40 ms adds 60, a full one at the
    // default link takes 102.525 ms and adds nothing.
    if (at == 0 && stamped) s.pauseMs += std::max(0.0, kStampPauseMs - chunkMs);
    ++s.transfers;
  }
  if (replyBytes > 0) {
    s.linkMs += TransferMs(link, replyBytes);
    ++s.transfers;
  }
  return s;
}

Schedule TextCommand(const LinkModel& link, std::uint32_t textBytes, std::uint32_t replyBytes) {
  Schedule s;
  s.linkMs = TransferMs(link, textBytes) + TransferMs(link, replyBytes);
  s.pauseMs = kChunkPauseMs;
  s.transfers = 2;
  return s;
}

Schedule Delay(double ms) {
  Schedule s;
  s.pauseMs = ms;
  return s;
}

}  // namespace bench
