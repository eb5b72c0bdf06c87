// A bench for worker tests: simulated boards, a device table filled white-box,
// workers started as the launch starts them, a dialog that records what the
// workers post, and a run observer that records what they report.
//
// The bench plays the two parts of discovery that a worker meets: when a
// waiting slot's path arrives again it clears bIsWaitDevice, and when a busy
// board leaves it clears the run flag and signals the slot's events, as the
// removal handler does. A board may come back before its worker has reached
// the wait (a loaded machine, a fast clock): the bench then hands it over as
// soon as the worker waits, so that no test depends on the machine's speed.
//
//   WorkerBench bench;
//   int board = bench.AddBoard();
//   bench.List(0, board);
//   ScriptBuilder s;
//   s.Store(bench.MakeImage("rom.bin", 1000));
//   ASSERT_TRUE(bench.Launch(0, s));
//   ASSERT_TRUE(bench.WaitEnded(0));
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/dev_info.h"
#include "platform/ui.h"
#include "sim/sim_bus.h"
#include "tests/support/dialog_harness.h"
#include "tests/transfer/script_builder.h"
#include "transfer/run_observer.h"

namespace vxtest {

struct PostedMessage {
  std::uint32_t msg = 0;
  std::u16string text;  // the log line, the progress key or the deleted port
  double done = 0;
  double total = 0;
  std::intptr_t lParam = 0;
};

// A dialog that keeps every message the workers post, in order, and frees
// what they carry as the real handlers do.
class PostRecorder : public ui::Dialog {
 public:
  PostRecorder();
  bool OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) override;
  std::vector<PostedMessage> Messages() const;
  // The log lines of one board: its "[port]..." lines and its "port - ..." lines.
  std::vector<std::u16string> LogLines(const std::u16string& port) const;
  std::vector<PostedMessage> Of(std::uint32_t msg) const;

 private:
  mutable std::mutex mu_;
  std::vector<PostedMessage> messages_;
};

struct RunEvent {
  enum Kind { kWorkerStart, kCommandStart, kCommandEnd, kBytes, kWorkerEnd } kind = kWorkerStart;
  int slot = -1;
  std::u16string port;
  RunCommand command;
  RunOutcome outcome = RunOutcome::Ok;
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // also the command count of kWorkerStart
  RunEnd end = RunEnd::Completed;
  std::int64_t failedIndex = -1;
};

class RunRecorder : public RunObserver {
 public:
  void OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) override;
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override;
  void OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) override;
  void OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                      std::uint64_t total) override;
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) override;

  std::vector<RunEvent> Events(int slot) const;
  // The worker's end report, if it has come.
  bool Ended(int slot, RunEvent* end = nullptr) const;
  bool WaitEnded(int slot, std::uint32_t realMs) const;
  // Outcomes of the commands in the order they ended: "index:outcome".
  std::vector<std::string> Outcomes(int slot) const;
  // Called with every event on the reporting worker's own thread (set before launch).
  void SetHook(std::function<void(const RunEvent&)> hook) { hook_ = std::move(hook); }

 private:
  void Add(RunEvent event);
  std::function<void(const RunEvent&)> hook_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RunEvent> events_;
};

class WorkerBench {
 public:
  static constexpr std::uint32_t kBoundMs = 20000;  // real ms for any wait of a test

  explicit WorkerBench(double clockSpeed = 50);
  ~WorkerBench();
  WorkerBench(const WorkerBench&) = delete;
  WorkerBench& operator=(const WorkerBench&) = delete;

  // Adds board `Sim().BoardCount()` with MakeBoardConfig's defaults, a fast
  // link, and whatever `configure` changes.
  int AddBoard(const std::function<void(sim::BoardConfig&)>& configure = {});
  // Lists a board in a slot as port naming does: path, port "COM<10 + board>", locations.
  void List(int slot, int board);
  // Gives the slot its own copy of the list and starts its worker, as the launch does.
  bool Launch(int slot, const ScriptBuilder& script);
  // Waits for the worker's end report and then for its slot to be released.
  bool WaitEnded(int slot, std::uint32_t realMs = kBoundMs);
  // The dialog closes: the table's shutdown, then every worker must end.
  bool Shutdown(std::uint32_t realMs = kBoundMs);

  // An image file of `size` bytes in the bench's folder; returns its path.
  std::string MakeImage(const std::string& name, std::size_t size, std::uint32_t seed = 1);
  std::string MakeImage(const std::string& name, std::vector<std::uint8_t> bytes);
  const std::vector<std::uint8_t>& Image(const std::string& name) const { return images_.at(name); }

  std::u16string Port(int slot) const;
  sim::SimBus& Sim() { return *sim_; }
  DevDict& Dict() { return *dict_; }
  DevInfo& Slot(int slot) { return dict_->hHandleInfo[slot]; }
  SlotState State(int slot);
  PostRecorder& Posts() { return dialog_; }
  RunRecorder& Runs() { return runs_; }
  TraceLog& Traces() { return traces_.Log(); }
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // While held, the bus's notices wait before the bench's removal handler (the
  // dialog's part) sees them: a worker meets its board's removal first.
  void HoldNotices(bool held);

 private:
  void OnNotice(const sim::Notice& notice);
  void HandOverLoop();

  TempFolder folder_;
  FastClock clock_;
  TraceCapture traces_;
  std::unique_ptr<DevDict> dict_;
  RunRecorder runs_;
  PostRecorder dialog_;
  std::thread ui_;
  std::thread handOver_;
  std::mutex handOverMu_;
  std::condition_variable handOverCv_;
  bool stopHandOver_ = false;
  bool noticesHeld_ = false;  // guarded by handOverMu_
  bool pendingArrival_[kDevSlotCount] = {};  // guarded by handOverMu_
  std::map<int, std::u16string> ports_;      // by board
  std::map<int, std::u16string> slotPorts_;  // by slot, as listed
  std::map<std::string, std::vector<std::uint8_t>> images_;
  bool shutDown_ = false;
  bool leftBehind_ = false;
  std::unique_ptr<sim::SimBus> sim_;  // last: its threads stop first
};

// The bytes of `image` with the load address over its first four.
std::vector<std::uint8_t> Stamped(std::vector<std::uint8_t> image);

}  // namespace vxtest
