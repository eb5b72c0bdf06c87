#include "cli/run_tracker.h"

#include "common/text.h"
#include "platform/sys.h"

namespace cli {

std::string Narrow(const std::u16string& text) { return sys::WideToAnsi(text); }

std::string DescribeCommand(const RunCommand& command) {
  std::string text = Narrow(command.text);
  // An image path is long; its file name says enough on a board's line.
  if (command.kind != RunCommandKind::FastbootText) {
    const std::size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text = text.substr(slash + 1);
  }
  switch (command.kind) {
    case RunCommandKind::Wait: return "wait for re-enumeration";
    case RunCommandKind::FastbootText: return "fastboot " + text;
    case RunCommandKind::FastbootData: return "download " + text;
    case RunCommandKind::Packet: return "vendor packet";
    case RunCommandKind::PacketData: return "image " + text;
    case RunCommandKind::FramedImage: return "store " + text;
    case RunCommandKind::Nothing: return "(empty step)";
  }
  return "?";
}

RunTracker::RunTracker(std::function<double()> now) : now_(std::move(now)) {}

void RunTracker::SetOnChange(std::function<void(const BoardStatus&)> onChange) {
  std::lock_guard<std::mutex> guard(mutex_);
  onChange_ = std::move(onChange);
}

BoardStatus& RunTracker::BoardOf(const std::u16string& path) {
  const std::string key = Narrow(path);
  for (BoardStatus& b : boards_)
    if (CompareNoCaseAZ(b.path.c_str(), key.c_str()) == 0) return b;
  boards_.push_back(BoardStatus{});
  boards_.back().path = key;
  chunkStart_.push_back(0);
  retryTaken_.push_back(false);
  return boards_.back();
}

void RunTracker::Changed(const BoardStatus& board) {
  if (onChange_) onChange_(board);
}

void RunTracker::Listed(const std::string& path, const std::string& port, const std::string& location) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus& b = BoardOf(sys::AnsiToWide(path));
  b.port = port;
  b.location = location;
  Changed(b);
}

std::vector<BoardStatus> RunTracker::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return boards_;
}

int RunTracker::Finished() const {
  std::lock_guard<std::mutex> guard(mutex_);
  int n = 0;
  for (const BoardStatus& b : boards_) n += IsFinal(b.result) ? 1 : 0;
  return n;
}

std::vector<std::string> RunTracker::PendingRetries(int maxRetries) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < boards_.size(); ++i) {
    const BoardStatus& b = boards_[i];
    if (b.result == BoardResult::Failed && !retryTaken_[i] && b.attempts <= maxRetries) paths.push_back(b.path);
  }
  return paths;
}

bool RunTracker::HasPendingRetries(int maxRetries) const { return !PendingRetries(maxRetries).empty(); }

void RunTracker::MarkRetried(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (std::size_t i = 0; i < boards_.size(); ++i)
    if (boards_[i].path == path) retryTaken_[i] = true;
}

void RunTracker::StopUnfinished(double nowS) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (BoardStatus& b : boards_) {
    if (IsFinal(b.result)) continue;
    b.result = BoardResult::Stopped;
    b.endS = nowS;
    Changed(b);
  }
}

void RunTracker::OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus& b = BoardOf(board.DevPath);
  const std::size_t i = static_cast<std::size_t>(&b - boards_.data());
  if (b.port.empty()) b.port = Narrow(board.wcComPort);
  // A worker that starts on a board that had finished is a new attempt.
  if (b.attempts == 0 || IsFinal(b.result)) {
    ++b.attempts;
    b.startS = now_();
    b.bytes = b.transferBytes = 0;
    b.transferSeconds = 0;
    b.failingStep.clear();
    b.warnings.clear();
    retryTaken_[i] = false;
  }
  b.result = BoardResult::Running;
  b.commandCount = static_cast<std::size_t>(nCommandCount);
  Changed(b);
}

void RunTracker::OnCommandStart(const RunBoard& board, const RunCommand& command) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus& b = BoardOf(board.DevPath);
  const std::size_t i = static_cast<std::size_t>(&b - boards_.data());
  b.commandIndex = static_cast<std::size_t>(command.nIndex);
  b.step = DescribeCommand(command);
  b.stepDone = b.stepTotal = 0;
  b.result = command.kind == RunCommandKind::Wait ? BoardResult::Waiting : BoardResult::Running;
  chunkStart_[i] = now_();
  Changed(b);
}

void RunTracker::OnBytesWritten(const RunBoard& board, const RunCommand&, std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus& b = BoardOf(board.DevPath);
  const std::size_t i = static_cast<std::size_t>(&b - boards_.data());
  const double t = now_();
  const std::uint64_t delta = done >= b.stepDone ? done - b.stepDone : done;
  b.bytes += delta;
  b.transferBytes += delta;
  b.transferSeconds += t - chunkStart_[i];
  chunkStart_[i] = t;
  b.stepDone = done;
  b.stepTotal = total;
  Changed(b);
}

void RunTracker::OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus& b = BoardOf(board.DevPath);
  if (outcome == RunOutcome::Warning) b.warnings.push_back(DescribeCommand(command));
  if (outcome == RunOutcome::Failed) b.failingStep = DescribeCommand(command);
  if (b.result == BoardResult::Waiting) b.result = BoardResult::Running;
  Changed(b);
}

void RunTracker::OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus& b = BoardOf(board.DevPath);
  switch (end) {
    case RunEnd::Completed: b.result = BoardResult::Done; break;
    case RunEnd::Failed:
      b.result = BoardResult::Failed;
      if (b.failingStep.empty()) b.failingStep = "open the board";
      break;
    case RunEnd::Unplugged:
      b.result = BoardResult::Stopped;
      if (b.failingStep.empty()) b.failingStep = "unplugged during " + b.step;
      break;
    case RunEnd::Closed: b.result = BoardResult::Stopped; break;
  }
  b.endS = now_();
  Changed(b);
}

}  // namespace cli
