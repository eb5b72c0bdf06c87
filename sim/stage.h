// The inside of a simulated board: one state machine per stage. A machine is
// owned by its board's link thread, which alone feeds it; it records what
// reaches a partition and says what the board answers and whether it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board_record.h"
#include "sim/sim_board.h"

namespace sim {

struct Reply {
  std::vector<std::uint8_t> bytes;
  bool handOver = false;  // the board re-enumerates once this reply has been read
  Stage handOverTo = Stage::kBootRom;
};

// What a write did to the board.
struct Effects {
  std::vector<Reply> replies;   // queued in order
  bool unitEnded = false;       // the unit the write belonged to is complete
  bool leave = false;           // re-enumerate at once (a good frame, a reboot packet)
  Stage leaveTo = Stage::kBootRom;
  std::uint32_t framesRefused = 0;
  std::uint32_t protocolErrors = 0;
};

// What the board expects next: the kind of unit and how much of it has arrived.
struct Expectation {
  Unit unit = Unit::kAny;
  std::uint64_t offset = 0;
};

// The response codes a boot loader answers with; the link thread puts an
// injected code in front of the configured ones.
class ResponseCodes {
 public:
  virtual ~ResponseCodes() = default;
  virtual std::uint8_t For(std::uint8_t command, bool afterData) = 0;
};

class StageMachine {
 public:
  virtual ~StageMachine() = default;
  virtual Expectation Expecting() const = 0;
  // The head `bytes` of a write; `wholeWrite` is false when the board leaves
  // before the rest of the write arrives (the machine then only keeps counts).
  virtual void Receive(const std::uint8_t* data, std::size_t bytes, bool wholeWrite, Effects* fx) = 0;
};

std::unique_ptr<StageMachine> MakeBootRom(const BoardConfig& config, BoardRecord* record);
std::unique_ptr<StageMachine> MakeBootLoader(const BoardConfig& config, BoardRecord* record,
                                             ResponseCodes* codes);
std::unique_ptr<StageMachine> MakeFastboot(const BoardConfig& config, BoardRecord* record);

inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// The 16-bit additive sum of the boot ROM's frames, continued over `bytes` more bytes.
std::uint16_t AddSum16(std::uint16_t sum, const std::uint8_t* data, std::size_t bytes);

}  // namespace sim
