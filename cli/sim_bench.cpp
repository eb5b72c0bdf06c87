// The simulated bench. Beside the simulator's own faults it has those that
// only an open can meet, as a real bench does: a board that another program
// has claimed (every open fails as a shared open of the driver does), a board
// that leaves the bus as it is first opened (while it is being listed), and a
// board whose N-th open finds it still held (held@N), as when the program
// itself has not let go of it.
#include "cli/sim_bench.h"

#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "common/text.h"
#include "platform/sys.h"
#include "sim/sim_bus.h"

namespace cli {
namespace {

class BenchBus : public sim::SimBus {
 public:
  std::set<int> busy, leave;   // set up before the bus is used
  std::map<int, int> heldAt;  // board: the open that fails

  sys::Handle Open(const char16_t* path, bool overlapped) override {
    const int board = BoardAt(path);
    if (busy.count(board) != 0) {
      sys::SetLastError(sys::kErrorSharingViolation);
      return sys::InvalidHandle();
    }
    bool leaving = false;
    bool held = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      leaving = leave.count(board) != 0 && left_.insert(board).second;
      const auto it = heldAt.find(board);
      held = it != heldAt.end() && ++opens_[board] == it->second;
    }
    if (held) {
      sys::SetLastError(sys::kErrorSharingViolation);
      return sys::InvalidHandle();
    }
    if (leaving) Unplug(board);
    return SimBus::Open(path, overlapped);
  }

 private:
  int BoardAt(const char16_t* path) const {
    for (int i = 0; path != nullptr && i < BoardCount(); ++i)
      if (CompareNoCaseAZ(State(i).path.c_str(), path) == 0) return i;
    return -1;
  }
  std::mutex mutex_;
  std::set<int> left_;
  std::map<int, int> opens_;
};

}  // namespace

std::unique_ptr<bus::Bus> MakeBench(const SimOptions& options, std::string* error) {
  if (options.boards <= 0) {
    *error = "no simulated board asked for";
    return nullptr;
  }
  auto bench = std::make_unique<BenchBus>();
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
    const std::string kind = spec.substr(colon + 1);
    if (kind == "busy" || kind == "leave") {
      (kind == "busy" ? bench->busy : bench->leave).insert(static_cast<int>(n - 1));
      continue;
    }
    if (kind.rfind("held", 0) == 0) {
      const std::string at = kind.size() > 5 && kind[4] == '@' ? kind.substr(5) : "";
      const long open = at.empty() ? 0 : std::strtol(at.c_str(), &end, 10);
      if (at.empty() || *end != '\0' || open < 1 || open > 1000) {
        *error = "--fault " + spec + ": held@N needs N from 1 (the N-th open of the board)";
        return nullptr;
      }
      bench->heldAt[static_cast<int>(n - 1)] = static_cast<int>(open);
      continue;
    }
    sim::Fault fault;
    std::string why;
    if (!sim::ParseFault(kind, &fault, &why)) {
      *error = "--fault " + spec + ": " + why;
      return nullptr;
    }
    faults.emplace_back(static_cast<int>(n - 1), fault);
  }
  for (int i = 0; i < options.boards; ++i) {
    sim::BoardConfig config = sim::MakeBoardConfig(i);
    config.linkBytesPerSecond = static_cast<std::uint64_t>(std::llround(options.rateMBps * 1e6));
    config.latencyUs = options.latencyUs;
    config.reenumerateMs = options.reenumMs;
    config.noiseSeed = options.seed;
    config.maxDownloadSize = options.maxDownload;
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
