/*
 * Gathers what the workers report during a run and lets test threads wait for it. Each report
 * changes the records under the mutex and then wakes the waiters, which test their condition on
 * the records again. Lookups by port go from the newest record back, so a board started twice is
 * judged by its latest run. The getters return copies, which stay valid while the workers go on
 * reporting.
 */
#include "tests/support/run_watch.h"

#include <chrono>

#include "tests/support/trace_log.h"

void PrintTo(RunEnd end, std::ostream* os) { *os << vxtest::Utf8(RunEndName(end)); }
void PrintTo(RunOutcome outcome, std::ostream* os) { *os << vxtest::Utf8(RunOutcomeName(outcome)); }

namespace vxtest {

bool WorkerRun::Started(std::uint64_t index) const {
  for (std::uint64_t i : started)
    if (i == index) return true;
  return false;
}

RunWatch::RunWatch() { SetRunObserver(this); }
// Clears the observer whichever one is installed, so keep only one watch alive at a time.
RunWatch::~RunWatch() { SetRunObserver(nullptr); }

// Takes the port's newest run that has not ended. Use the pointer only under the same lock and
// before runs_ grows, since push_back may move the records.
WorkerRun* RunWatch::Current(const RunBoard& board) {
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
    if (it->port == board.wcComPort && !it->ended) return &*it;
  // A report before the start report cannot happen; keep it visible if it does.
  WorkerRun run;
  // A worker still running when Clear is called also gets here with its next report; its new
  // record has a command count of 0.
  run.slot = board.nSlot;
  run.port = board.wcComPort;
  run.path = board.DevPath;
  runs_.push_back(run);
  return &runs_.back();
}

void RunWatch::OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) {
  std::lock_guard<std::mutex> guard(mu_);
  WorkerRun run;
  run.slot = board.nSlot;
  run.port = board.wcComPort;
  run.path = board.DevPath;
  run.commands = nCommandCount;
  runs_.push_back(run);
  cv_.notify_all();
}

void RunWatch::OnCommandStart(const RunBoard& board, const RunCommand& command) {
  std::lock_guard<std::mutex> guard(mu_);
  Current(board)->started.push_back(command.nIndex);
  cv_.notify_all();
}

void RunWatch::OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) {
  std::function<void(const std::u16string&, std::uint64_t)> hook;
  {
    std::lock_guard<std::mutex> guard(mu_);
    WorkerRun* run = Current(board);
    run->outcomes.emplace_back(command.nIndex, outcome);
    if (outcome == RunOutcome::Failed) run->failedReason = command.reason;
    // The hook is copied under the lock and called outside it, because a hook that calls Runs or
    // one of the waits would otherwise lock mu_ twice on the same thread.
    hook = commandEndHook_;
  }
  if (hook) hook(board.wcComPort, command.nIndex);
  // Waiters are notified after the hook, but the outcome is already recorded: another thread
  // calling Runs can see it while the hook is still at work.
  cv_.notify_all();
}

void RunWatch::SetCommandEndHook(std::function<void(const std::u16string& port, std::uint64_t index)> hook) {
  // An empty function removes the hook. A worker that has already copied the old one may still
  // call it once.
  std::lock_guard<std::mutex> guard(mu_);
  commandEndHook_ = std::move(hook);
}

void RunWatch::OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) {
  std::lock_guard<std::mutex> guard(mu_);
  WorkerRun* run = Current(board);
  // All three fields change under one lock, so a test woken by the end also reads the right reason
  // and index.
  run->ended = true;
  run->end = end;
  run->failedIndex = nFailedIndex;
  cv_.notify_all();
}

std::vector<WorkerRun> RunWatch::Runs() const {
  std::lock_guard<std::mutex> guard(mu_);
  return runs_;
}

std::vector<WorkerRun> RunWatch::RunsOf(const std::u16string& port) const {
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<WorkerRun> out;
  for (const WorkerRun& run : runs_)
    if (run.port == port) out.push_back(run);
  return out;
}

std::optional<WorkerRun> RunWatch::Last(const std::u16string& port) const {
  std::lock_guard<std::mutex> guard(mu_);
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
    if (it->port == port) return *it;
  return std::nullopt;
}

std::size_t RunWatch::Started() const {
  std::lock_guard<std::mutex> guard(mu_);
  return runs_.size();
}

void RunWatch::Clear() {
  std::lock_guard<std::mutex> guard(mu_);
  // Restarts the counts that the waits use, but leaves the command-end hook in place.
  runs_.clear();
}

bool RunWatch::WaitFor(std::uint32_t realMs, const std::function<bool()>& pred) const {
  // The predicate runs with mu_ held, so it must read runs_ directly; a public getter would lock
  // again. At the bound the result is the predicate's last value.
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(realMs), pred);
}

bool RunWatch::WaitEnded(const std::u16string& port, std::uint32_t realMs) const {
  return WaitFor(realMs, [&] {
    // Only the newest run decides: if COM14 has ended once and was started again, this waits for
    // the second end. A port without a run waits out the bound.
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
      if (it->port == port) return it->ended;
    return false;
  });
}

bool RunWatch::WaitCommandStarted(const std::u16string& port, std::uint64_t index, std::uint32_t realMs) const {
  return WaitFor(realMs, [&] {
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
      if (it->port == port) return it->Started(index);
    return false;
  });
}

bool RunWatch::WaitEndedCount(std::size_t count, std::uint32_t realMs) const {
  return WaitFor(realMs, [&] {
    // Runs are counted, not boards: one board run twice to its end adds 2.
    std::size_t n = 0;
    for (const WorkerRun& run : runs_) n += run.ended ? 1 : 0;
    return n >= count;
  });
}

bool RunWatch::WaitStartedCount(std::size_t count, std::uint32_t realMs) const {
  return WaitFor(realMs, [&] { return runs_.size() >= count; });
}

}  // namespace vxtest
