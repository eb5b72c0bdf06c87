// The simulated bench. Beside the simulator's own faults it has those that
// only an open can meet, as a real bench does: a board that another program
// has claimed (every open fails as a shared open of the driver does), a board
// that leaves the bus as it is first opened (while it is being listed), and a
// board whose N-th open finds it still held (held@N), as when the program
// itself has not let go of it.
//
// And one that orders boards, so that a test can force what a loaded bench
// does by luck: gather@N keeps a board away after its N-th re-enumeration
// until every gathering board has left for its own; then they all come back,
// one after the other in the order their --fault options were given. A notice
// reaches the program only once the one before it has been handled, so a
// board given later comes back to a program that has already listed those
// given before it. On a bench with gathering boards, a held@N open waits
// until they are back and listed before it fails.
#include "cli/sim_bench.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/sys.h"
#include "sim/sim_bus.h"

namespace cli {
namespace {

// Real time a held open waits for the gathering; past it, it fails all the same.
constexpr auto kGatherBound = std::chrono::seconds(60);

// The gathering's state is its own: a notice may still be on its way while the bench goes.
struct Gathering {
  std::vector<std::pair<int, int>> boards;  // board and the re-enumeration it waits after, in order
  std::mutex mutex;
  std::condition_variable back;
  std::map<int, int> removals;
  bool gathered = false;
};

class BenchBus : public sim::SimBus {
 public:
  std::set<int> busy, leave;  // set up before the bus is used
  std::map<int, int> heldAt;  // board: the open that fails
  std::shared_ptr<Gathering> gathering = std::make_shared<Gathering>();

  ~BenchBus() override { SetNoticeObserver(nullptr); }

  // Watches the removals once the gathering boards are set up.
  void StartGathering() {
    if (gathering->boards.empty()) return;
    SetNoticeObserver([this, g = gathering](const sim::Notice& notice) {
      if (notice.event != bus::DBT_DEVICEREMOVECOMPLETE) return;
      {
        std::lock_guard<std::mutex> guard(g->mutex);
        ++g->removals[notice.board];
        if (g->gathered) return;
        for (const auto& [board, at] : g->boards)
          if (g->removals[board] < at) return;
      }
      // On the notifier thread, with the bus's lock free: the arrivals queue
      // behind the notice being delivered.
      for (const auto& [board, at] : g->boards) Plug(board);
      std::lock_guard<std::mutex> guard(g->mutex);
      g->gathered = true;
      g->back.notify_all();
    });
  }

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
      WaitGathered();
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
  // Until the gathering boards are back and their arrivals handled.
  void WaitGathered() {
    if (gathering->boards.empty()) return;
    {
      std::unique_lock<std::mutex> lock(gathering->mutex);
      if (!gathering->back.wait_for(lock, kGatherBound, [&] { return gathering->gathered; })) return;
    }
    WaitNoticesDelivered(static_cast<std::uint32_t>(std::chrono::milliseconds(kGatherBound).count()));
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
    if (kind.rfind("held", 0) == 0 || kind.rfind("gather", 0) == 0) {
      const bool held = kind[0] == 'h';
      const std::size_t word = held ? 4 : 6;
      const std::string at = kind.size() > word + 1 && kind[word] == '@' ? kind.substr(word + 1) : "";
      const long count = at.empty() ? 0 : std::strtol(at.c_str(), &end, 10);
      if (at.empty() || *end != '\0' || count < 1 || count > 1000) {
        *error = "--fault " + spec + (held ? ": held@N needs N from 1 (the N-th open of the board)"
                                           : ": gather@N needs N from 1 (the N-th re-enumeration of the board)");
        return nullptr;
      }
      if (held) {
        bench->heldAt[static_cast<int>(n - 1)] = static_cast<int>(count);
        continue;
      }
      // The board does not come back by itself; the bench brings it back.
      sim::Fault away;
      away.kind = sim::FaultKind::kNeverReturn;
      away.occurrence = static_cast<std::uint32_t>(count - 1);
      faults.emplace_back(static_cast<int>(n - 1), away);
      bench->gathering->boards.emplace_back(static_cast<int>(n - 1), static_cast<int>(count));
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
  bench->StartGathering();
  return bench;
}

}  // namespace cli
