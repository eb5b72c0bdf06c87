// A host's side of the simulated bus for the simulator's own tests: overlapped
// transfers with bounded waits on the (fast) sys clock, frames, packets and
// texts as the boards expect them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_bus.h"
#include "tests/support/dialog_harness.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// Sys-clock milliseconds a test waits for a completion that must come
// (a fraction of a second of real time on the fast clock).
constexpr std::uint32_t kDueMs = 30000;
// Real milliseconds for board state changes.
constexpr std::uint32_t kRealMs = 5000;

struct Io {
  bool completed = false;  // false: still pending when the wait ran out (then cancelled)
  bool ok = false;
  std::uint32_t bytes = 0;
  std::uint32_t error = 0;
};

// Bytes of a text, without a terminating zero.
Bytes Text(const std::string& text);
// A command text followed by `zeros` zero bytes.
Bytes Command(const std::string& text, int zeros);
std::string AsText(const Bytes& bytes);
// `n` bytes of a repeatable pattern.
Bytes Pattern(std::size_t n, std::uint32_t seed = 1);
// A framed image as the host sends it: load address, total length, image, sum.
Bytes Frame(const Bytes& image, std::uint32_t loadAddress = sim::kLoadAddress, std::int64_t lengthDelta = 0,
            int sumDelta = 0);
// A 512-byte vendor request.
Bytes Packet(std::uint8_t command, std::uint64_t address = 0, std::uint64_t imageSize = 0,
             std::uint8_t storage = 0, std::uint8_t partitionCount = 0, std::uint8_t partition = 0);

class SimBench : public ::testing::Test {
 protected:
  // Adds a board made by MakeBoardConfig(index) after `tweak` has changed it.
  template <typename Tweak>
  int AddBoard(Tweak tweak, bool plugged = true) {
    sim::BoardConfig c = sim::MakeBoardConfig(bus.BoardCount());
    tweak(c);
    return bus.AddBoard(c, plugged);
  }
  int AddBoard(sim::Stage stage) {
    return AddBoard([stage](sim::BoardConfig& c) { c.startStage = stage; });
  }

  // Opens board `id` for overlapped I/O; fails the test when it cannot.
  sys::Handle OpenBoard(int id);
  // One overlapped transfer, waited for at most `waitMs` on the sys clock;
  // one still pending then is cancelled and its completion awaited.
  Io Write(sys::Handle h, const Bytes& data, std::uint32_t waitMs = kDueMs);
  Io Read(sys::Handle h, Bytes* reply, std::uint32_t capacity = 1024, std::uint32_t waitMs = kDueMs);
  // Writes a command and reads one reply; the reply as text ("" when none).
  std::string Ask(sys::Handle h, const Bytes& command);
  // Waits until the board is (or is not) on the bus.
  bool WaitPresent(int id, bool present);
  bool WaitStage(int id, sim::Stage stage);
  // The notices delivered so far: "+0" for an arrival of board 0, "-0" for its removal.
  std::vector<std::string> NoticeTrail();

  vxtest::FastClock clock_{50};
  sim::SimBus bus;
};

}  // namespace simtest
