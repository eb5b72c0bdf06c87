#include "cli/sim_bench.h"

#include <cmath>

#include "platform/sys.h"
#include "sim/sim_bus.h"

namespace cli {

std::unique_ptr<bus::Bus> MakeBench(const SimOptions& options, std::string* error) {
  if (options.boards <= 0) {
    *error = "no simulated board asked for";
    return nullptr;
  }
  std::vector<std::pair<int, sim::Fault>> faults;
  for (const std::string& spec : options.faults) {
    const std::size_t colon = spec.find(':');
    const std::string board = colon == std::string::npos ? "" : spec.substr(0, colon);
    char* end = nullptr;
    const long n = board.empty() ? 0 : std::strtol(board.c_str(), &end, 10);
    if (board.empty() || *end != '\0' || n < 1 || n > options.boards) {
      *error = "--fault " + spec + ": expected BOARD:KIND with BOARD from 1 to " + std::to_string(options.boards);
      return nullptr;
    }
    sim::Fault fault;
    std::string why;
    if (!sim::ParseFault(spec.substr(colon + 1), &fault, &why)) {
      *error = "--fault " + spec + ": " + why;
      return nullptr;
    }
    faults.emplace_back(static_cast<int>(n - 1), fault);
  }
  auto bench = std::make_unique<sim::SimBus>();
  for (int i = 0; i < options.boards; ++i) {
    sim::BoardConfig config = sim::MakeBoardConfig(i);
    config.linkBytesPerSecond = static_cast<std::uint64_t>(std::llround(options.rateMBps * 1e6));
    config.latencyUs = options.latencyUs;
    config.reenumerateMs = options.reenumMs;
    config.noiseSeed = options.seed;
    // As USB boards do, each names its serial number (kept when it comes back elsewhere).
    config.deviceInfo += u", serial SIM" + sys::AnsiToWide(std::to_string(i));
    for (const auto& [board, fault] : faults)
      if (board == i) config.faults.push_back(fault);
    bench->AddBoard(config, true);
  }
  // The boards were plugged in before any window listened: their arrival
  // notices must be gone before the dialog registers, as a real bus never
  // announces boards that were there before.
  bench->WaitNoticesDelivered(10000);
  return bench;
}

}  // namespace cli
