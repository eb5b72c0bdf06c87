/*
 * Runs workers against simulated boards and collects what they do. The constructor sets
 * process-wide state (current bus, run observer, main window handle) and starts a dialog thread
 * and a hand-over thread, so benches must not overlap. A test adds a board, lists it in a slot and
 * launches a script; the worker's posts then reach PostRecorder and its reports reach RunRecorder,
 * both of which give out copies made under their own mutex. Bus notices change the slot's flags in
 * OnNotice, or later in HandOverLoop. Where both are needed, dict_->lock is taken before
 * handOverMu_.
 */
#include "tests/transfer/worker_bench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/messages.h"
#include "common/text.h"
#include "platform/headless/headless.h"
#include "transfer/worker.h"

namespace vxtest {

using ui::headless::Driver;

// --- PostRecorder ---

PostRecorder::PostRecorder() : ui::Dialog(IDD_MAIN_DIALOG) {}

// Handling a message means taking over its heap blocks: the text in wParam and, for progress, the
// pair of doubles in lParam are copied and then freed. Other messages are declined untouched.
bool PostRecorder::OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) {
  if (msg != WM_ADD_LOG_STRING && msg != WM_LISTCTRL_PROGRESS && msg != WM_DELETE_LISTCTRL_ITEM) return false;
  PostedMessage m;
  m.msg = msg;
  auto* text = reinterpret_cast<char16_t*>(wParam);
  if (text != nullptr) m.text = text;
  if (msg == WM_LISTCTRL_PROGRESS) {
    auto* counts = reinterpret_cast<double*>(lParam);
    if (counts != nullptr) {
      m.done = counts[0];
      m.total = counts[1];
    }
    std::free(counts);
  } else {
    // For the other two messages lParam is a plain number, so it is kept as it is and not freed.
    m.lParam = lParam;
  }
  std::free(text);
  {
    std::lock_guard<std::mutex> guard(mu_);
    messages_.push_back(std::move(m));
  }
  *result = 0;
  return true;
}

std::vector<PostedMessage> PostRecorder::Messages() const {
  std::lock_guard<std::mutex> guard(mu_);
  // The copy lets a test walk the messages while the dialog thread goes on adding.
  return messages_;
}

std::vector<PostedMessage> PostRecorder::Of(std::uint32_t msg) const {
  std::vector<PostedMessage> out;
  for (const PostedMessage& m : Messages()) {
    if (m.msg == msg) out.push_back(m);
  }
  return out;
}

std::vector<std::u16string> PostRecorder::LogLines(const std::u16string& port) const {
  // The closing bracket, or the " - " below, is part of the prefix, so COM1 does not pick up the
  // lines of COM10.
  const std::u16string bracket = u"[" + port + u"]";
  const std::u16string dash = port + u" - ";
  std::vector<std::u16string> out;
  for (const PostedMessage& m : Of(WM_ADD_LOG_STRING)) {
    // rfind with position 0 tests the start of the text only; a port named further on does not
    // match.
    if (m.text.rfind(bracket, 0) == 0 || m.text.rfind(dash, 0) == 0) out.push_back(m.text);
  }
  return out;
}

// --- RunRecorder ---

void RunRecorder::Add(RunEvent event) {
  // The hook runs before the event is stored and without the lock. It may therefore call Events()
  // without a deadlock, but does not find its own event there, and while it blocks it holds up the
  // reporting worker.
  if (hook_) hook_(event);
  {
    std::lock_guard<std::mutex> guard(mu_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

namespace {
RunEvent Event(RunEvent::Kind kind, const RunBoard& board) {
  RunEvent e;
  e.kind = kind;
  e.slot = board.nSlot;
  e.port = board.wcComPort;
  return e;
}
}  // namespace

void RunRecorder::OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) {
  RunEvent e = Event(RunEvent::kWorkerStart, board);
  e.total = nCommandCount;
  Add(std::move(e));
}

void RunRecorder::OnCommandStart(const RunBoard& board, const RunCommand& command) {
  RunEvent e = Event(RunEvent::kCommandStart, board);
  e.command = command;
  Add(std::move(e));
}

void RunRecorder::OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) {
  RunEvent e = Event(RunEvent::kCommandEnd, board);
  e.command = command;
  e.outcome = outcome;
  Add(std::move(e));
}

void RunRecorder::OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                                 std::uint64_t total) {
  RunEvent e = Event(RunEvent::kBytes, board);
  e.command = command;
  e.done = done;
  e.total = total;
  Add(std::move(e));
}

void RunRecorder::OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) {
  RunEvent e = Event(RunEvent::kWorkerEnd, board);
  e.end = end;
  e.failedIndex = nFailedIndex;
  Add(std::move(e));
}

std::vector<RunEvent> RunRecorder::Events(int slot) const {
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<RunEvent> out;
  for (const RunEvent& e : events_) {
    if (e.slot == slot) out.push_back(e);
  }
  return out;
}

bool RunRecorder::Ended(int slot, RunEvent* end) const {
  std::lock_guard<std::mutex> guard(mu_);
  for (const RunEvent& e : events_) {
    // events_ only grows, so this finds the slot's earliest end report.
    if (e.slot == slot && e.kind == RunEvent::kWorkerEnd) {
      if (end != nullptr) *end = e;
      return true;
    }
  }
  return false;
}

bool RunRecorder::WaitEnded(int slot, std::uint32_t realMs) const {
  std::unique_lock<std::mutex> guard(mu_);
  // The condition is tested under the lock before the first sleep, so an end reported before the
  // call is not missed.
  return cv_.wait_for(guard, std::chrono::milliseconds(realMs), [&] {
    for (const RunEvent& e : events_) {
      if (e.slot == slot && e.kind == RunEvent::kWorkerEnd) return true;
    }
    return false;
  });
}

std::vector<std::string> RunRecorder::Outcomes(int slot) const {
  std::vector<std::string> out;
  for (const RunEvent& e : Events(slot)) {
    if (e.kind != RunEvent::kCommandEnd) continue;
    // A skipped command has no end event and leaves a gap in the indexes, as in "0:warning",
    // "2:ok".
    out.push_back(std::to_string(e.command.nIndex) + ":" + Utf8(RunOutcomeName(e.outcome)));
  }
  return out;
}

// --- WorkerBench ---

WorkerBench::WorkerBench(double clockSpeed)
    : clock_(clockSpeed), dict_(std::make_unique<DevDict>()), sim_(std::make_unique<sim::SimBus>()) {
  InitDevDict(dict_.get(), nullptr);
  bus::SetCurrent(sim_.get());
  sim_->SetNoticeObserver([this](const sim::Notice& n) { OnNotice(n); });
  SetRunObserver(&runs_);
  // DoModal blocks until the dialog ends, so it needs a thread of its own.
  ui_ = std::thread([this] { dialog_.DoModal(); });
  if (!Driver::WaitForDialog(dialog_, kBoundMs)) ADD_FAILURE() << "the recording dialog did not come up";
  // Taken after the wait, when the dialog is up and has its window.
  g_hMainWnd = dialog_.GetSafeHwnd();
  handOver_ = std::thread([this] { HandOverLoop(); });
}

WorkerBench::~WorkerBench() {
  if (!shutDown_) Shutdown();
  sim_->SetNoticeObserver(nullptr);
  {
    std::lock_guard<std::mutex> guard(handOverMu_);
    // The flag ends HandOverLoop and also releases an OnNotice that is still held back by
    // HoldNotices.
    stopHandOver_ = true;
  }
  handOverCv_.notify_all();
  handOver_.join();
  SetRunObserver(nullptr);
  g_hMainWnd = nullptr;
  // EndDialog runs on the dialog's own thread and makes DoModal return there, which lets the join
  // below finish.
  Driver::RunOnDialogThread([this] { dialog_.EndDialog(0); });
  if (ui_.joinable()) ui_.join();
  if (leftBehind_) {
    // A worker still runs: keep what it may touch alive rather than free it under it.
    (void)dict_.release();
    (void)sim_.release();
    return;
  }
  FinishDevDict(dict_.get());
  bus::SetCurrent(nullptr);
}

int WorkerBench::AddBoard(const std::function<void(sim::BoardConfig&)>& configure) {
  sim::BoardConfig config = sim::MakeBoardConfig(sim_->BoardCount());
  config.reenumerateMs = 1000;
  // Runs after the defaults are set, so a test can override them, the re-enumeration time
  // included.
  if (configure) configure(config);
  const int id = sim_->AddBoard(config);
  // Its arrival is old news before any worker may wait for one.
  if (!sim_->WaitNoticesDelivered(kBoundMs)) ADD_FAILURE() << "the board's arrival was not delivered";
  // Board 0 becomes COM10 and board 3 becomes COM13.
  ports_[id] = u"COM" + sys::AnsiToWide(std::to_string(10 + id));
  return id;
}

void WorkerBench::List(int slot, int board) {
  const sim::BoardState state = sim_->State(board);
  // The locations come from the defaults for this board number, not from what a test's configure
  // function changed.
  const sim::BoardConfig config = sim::MakeBoardConfig(board);
  DevInfo& info = Slot(slot);
  std::lock_guard<std::mutex> guard(dict_->lock);
  WStrCopy(info.DevPath, std::size(info.DevPath), state.path.c_str());
  slotPorts_[slot] = ports_.at(board);
  WStrCopy(info.wcComPort, std::size(info.wcComPort), ports_.at(board).c_str());
  WStrCopy(info.wcLocationInfo, std::size(info.wcLocationInfo), config.locationInfo.c_str());
  const std::u16string locationPath = config.locationPaths.empty() ? u"" : config.locationPaths[0];
  WStrCopy(info.wcLocationPath, std::size(info.wcLocationPath), locationPath.c_str());
}

bool WorkerBench::Launch(int slot, const ScriptBuilder& script) {
  DevInfo& info = Slot(slot);
  std::uint64_t size = 0;
  CommandRecord* copy = script.Count() > 0 ? script.Copy(&size) : nullptr;
  {
    std::lock_guard<std::mutex> pending(handOverMu_);
    // An arrival left from an earlier run would end the new worker's first wait too soon.
    pendingArrival_[slot] = false;
  }
  // Counted before the thread exists, so that a shutdown waiting for the table's threads cannot
  // overlook it; a failed start takes the count back.
  TableThreadStarted(dict_.get());
  sys::Handle thread = nullptr;
  {
    // The handle is stored before the worker can take the lock to release its slot.
    std::lock_guard<std::mutex> guard(dict_->lock);
    info.pCmdList = copy;
    info.dwCmdListSize = size;
    info.bThreadRun.store(1, std::memory_order_release);
    // The local copy is what gets tested below, because a quick worker may already have released
    // its slot, and the handle with it, once the lock is dropped.
    thread = info.hThread = sys::CreateThread(GetFileHandle, &info);
  }
  if (thread == nullptr) {
    TableThreadEnded(dict_.get());
    return false;
  }
  return true;
}

SlotState WorkerBench::State(int slot) {
  std::lock_guard<std::mutex> guard(dict_->lock);
  return GetSlotState(Slot(slot));
}

bool WorkerBench::WaitEnded(int slot, std::uint32_t realMs) {
  if (!runs_.WaitEnded(slot, realMs)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  // The end report comes before the slot is released, so the slot is polled as well. The report,
  // this loop and the dialog's idle wait each get the full realMs: with 20000 the call may last up
  // to 60 seconds.
  while (State(slot) != SlotState::Free) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // What the worker posted is handled once the dialog's queue is empty.
  return Driver::WaitIdle(realMs);
}

bool WorkerBench::Shutdown(std::uint32_t realMs) {
  // Set first, so that the destructor does not repeat the shutdown, even after a failed one.
  shutDown_ = true;
  ShutdownDevDict(dict_.get());
  if (!WaitTableThreads(dict_.get(), realMs)) {
    ADD_FAILURE() << "a worker did not end after the shutdown";
    leftBehind_ = true;
    return false;
  }
  return true;
}

void WorkerBench::HoldNotices(bool held) {
  {
    std::lock_guard<std::mutex> guard(handOverMu_);
    noticesHeld_ = held;
  }
  handOverCv_.notify_all();
}

void WorkerBench::OnNotice(const sim::Notice& notice) {
  {
    std::unique_lock<std::mutex> guard(handOverMu_);
    // Blocks the thread that delivers the notice until the test lets go or the bench stops.
    handOverCv_.wait(guard, [this] { return !noticesHeld_ || stopHandOver_; });
  }
  for (int i = 0; i < kDevSlotCount; ++i) {
    DevInfo& info = Slot(i);
    bool signal = false;
    {
      std::lock_guard<std::mutex> guard(dict_->lock);
      // Only a slot with a thread and the same path, compared without case, is concerned.
      if (!sys::IsHeld(info.hThread) || CompareNoCaseAZ(info.DevPath, notice.path.c_str()) != 0) continue;
      const bool waiting = info.bIsWaitDevice.load(std::memory_order_acquire) != 0;
      std::lock_guard<std::mutex> pending(handOverMu_);
      if (notice.event == bus::DBT_DEVICEARRIVAL) {
        if (waiting) {
          info.bIsWaitDevice.store(0, std::memory_order_release);
        } else {
          pendingArrival_[i] = true;  // handed over once the worker waits
        }
      } else if (notice.event == bus::DBT_DEVICEREMOVECOMPLETE) {
        // The board is gone again, so an arrival not yet handed over is void. A waiting worker
        // expects the removal and keeps running; any other worker is told to stop.
        pendingArrival_[i] = false;
        if (!waiting) {
          info.bThreadRun.store(0, std::memory_order_release);
          signal = true;
        }
      }
    }
    // Signalled after both locks are released.
    if (signal) SignalSlotEvents(&info, true);
  }
  handOverCv_.notify_all();
}

void WorkerBench::HandOverLoop() {
  std::unique_lock<std::mutex> guard(handOverMu_);
  while (!stopHandOver_) {
    // A worker that begins to wait does not notify this variable, so the loop looks again each
    // millisecond. Early wake-ups do no harm, since the flags are tested anew.
    handOverCv_.wait_for(guard, std::chrono::milliseconds(1));
    for (int i = 0; i < kDevSlotCount; ++i) {
      if (!pendingArrival_[i]) continue;
      // Released first because the table lock must come before this one; holding it here could
      // deadlock with OnNotice.
      guard.unlock();
      {
        std::lock_guard<std::mutex> table(dict_->lock);
        std::lock_guard<std::mutex> pending(handOverMu_);
        DevInfo& info = Slot(i);
        // Tested again, since a removal or a new launch may have cleared the arrival while no lock
        // was held.
        if (pendingArrival_[i] && info.bIsWaitDevice.load(std::memory_order_acquire) != 0) {
          info.bIsWaitDevice.store(0, std::memory_order_release);
          pendingArrival_[i] = false;
        }
      }
      guard.lock();
    }
  }
}

std::string WorkerBench::MakeImage(const std::string& name, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The same seed gives the same bytes on each run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return MakeImage(name, std::move(bytes));
}

std::string WorkerBench::MakeImage(const std::string& name, std::vector<std::uint8_t> bytes) {
  const std::filesystem::path path = folder_.Path() / name;
  // An existing file of that name is replaced, and so is the kept copy below; a test can thus
  // change an image after a script has announced its size.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  images_[name] = std::move(bytes);
  return path.string();
}

std::u16string WorkerBench::Port(int slot) const { return slotPorts_.at(slot); }

std::vector<std::uint8_t> Stamped(std::vector<std::uint8_t> image) {
  for (std::size_t i = 0; i < 4 && i < image.size(); ++i) {
    // Lowest byte first: the image begins 00 14 02 02. An image shorter than four bytes gets as
    // many as fit.
    image[i] = static_cast<std::uint8_t>(0x02021400u >> (8 * i));
  }
  return image;
}

}  // namespace vxtest
