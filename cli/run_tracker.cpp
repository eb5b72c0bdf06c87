/*
 * Builds the table of flashes from what discovery lists and what the workers report. A worker's
 * start claims a failed or listed row or adds a new one and ties it to its slot; command and byte
 * reports find the row through that slot; the worker's end sets the result and frees the slot.
 * Rows are only added, never removed, so a row index handed out stays valid. Public calls take
 * mutex_, and the change callback runs with it held, so the callback must not call back into the
 * tracker.
 */
#include "cli/run_tracker.h"

#include <algorithm>

#include "common/text.h"
#include "platform/sys.h"

namespace cli {
namespace {

// Two spellings of a path that differ only in case mean the same board, so they must not make two
// rows.
bool SamePath(const std::string& a, const std::string& b) { return CompareNoCaseAZ(a.c_str(), b.c_str()) == 0; }
bool Active(const BoardStatus& b) { return b.result == BoardResult::Running || b.result == BoardResult::Waiting; }

// The flash of this run that `listed` (a board listed since `waiting` began to
// wait) is the board of: the same path, or the same serial on the bus; a
// flash done to its end first, as that board is back after its final reboot.
const BoardStatus* EarlierFlash(const std::vector<BoardStatus>& rows, const BoardStatus& listed,
                                const BoardStatus& waiting) {
  // `listed` and `waiting` are told apart by address, so both must be elements of `rows`, not
  // copies.
  const BoardStatus* found = nullptr;
  for (const BoardStatus& f : rows) {
    const bool same = SamePath(f.path, listed.path) || (!listed.serial.empty() && f.serial == listed.serial);
    if (&f == &listed || &f == &waiting || f.attempts == 0 || !same) continue;
    // The first match is kept until a Done one replaces it; of several Done rows the last is
    // taken.
    if (found == nullptr || f.result == BoardResult::Done) found = &f;
  }
  return found;
}

}  // namespace

std::string Narrow(const std::u16string& text) { return sys::WideToAnsi(text); }

std::string DescribeCommand(const RunCommand& command) {
  // A piece of a split image reads like "system: piece 2 of 5".
  if (command.nPieces > 0)
    return Narrow(command.partition) + ": piece " + std::to_string(command.nPiece) + " of " +
           std::to_string(command.nPieces);
  std::string text = Narrow(command.text);
  // An image path is long; its file name says enough on a board's line.
  if (command.kind != RunCommandKind::FastbootText) {
    // C:\fw\system.img becomes system.img. Fastboot text is a command rather than a path, so it is
    // kept whole.
    const std::size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text = text.substr(slash + 1);
  }
  switch (command.kind) {
    case RunCommandKind::Wait: return "wait for re-enumeration";
    case RunCommandKind::FastbootText: return "fastboot " + text;
    case RunCommandKind::FastbootData: return "download " + text;
    case RunCommandKind::Packet: return text.empty() ? "vendor packet" : "packet " + text;
    case RunCommandKind::PacketData: return "image " + text;
    case RunCommandKind::FramedImage: return "store " + text;
    case RunCommandKind::Nothing: return "(empty step)";
  }
  return "?";
}

// Compares with the text DescribeCommand itself makes, so a change of that wording cannot break
// the test.
bool IsWaitStep(const std::string& step) {
  RunCommand wait;
  wait.kind = RunCommandKind::Wait;
  return step == DescribeCommand(wait);
}

RunTracker::RunTracker(std::function<double()> now, std::function<double()> clockMs)
    : now_(std::move(now)), clockMs_(std::move(clockMs)) {}

void RunTracker::SetOnChange(std::function<void(const BoardStatus&)> onChange) {
  std::lock_guard<std::mutex> guard(mutex_);
  onChange_ = std::move(onChange);
}

void RunTracker::SetPlan(std::vector<std::uint64_t> bytesPerCommand) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Running sums with a leading 0: commands of 10, 0 and 30 bytes give 0, 10, 10, 40. Entry i is
  // what was sent before command i, and the last entry is the whole plan.
  planPrefix_.assign(1, 0);
  for (std::uint64_t n : bytesPerCommand) planPrefix_.push_back(planPrefix_.back() + n);
}

void RunTracker::SetMaxRetries(int maxRetries) {
  std::lock_guard<std::mutex> guard(mutex_);
  maxRetries_ = maxRetries;
}

void RunTracker::SetCloseReason(const std::string& reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  closeReason_ = reason;
}

// An index past the last command gives the plan's total; before any plan is set the answer is 0.
std::uint64_t RunTracker::PlanBefore(std::size_t index) const {
  if (planPrefix_.empty()) return 0;
  return planPrefix_[std::min(index, planPrefix_.size() - 1)];
}

// Adding a row may move the whole vector, so pointers and references to rows taken earlier are
// void afterwards. chunkStart_ grows in step, so one index serves both. The path and listedS
// together are the flash's key in the records.
BoardStatus& RunTracker::NewRow(const std::string& path) {
  rows_.push_back(BoardStatus{});
  rows_.back().path = path;
  rows_.back().listedS = now_();
  chunkStart_.push_back(0);
  return rows_.back();
}

// The slot table holds the row index plus 1, so that its zeroed start means no worker: row 3 is
// stored as 4.
BoardStatus* RunTracker::RowOf(const RunBoard& board) {
  if (board.nSlot >= 0 && board.nSlot < kSlots && rowOfSlot_[static_cast<std::size_t>(board.nSlot)] > 0)
    return &rows_[static_cast<std::size_t>(rowOfSlot_[static_cast<std::size_t>(board.nSlot)] - 1)];
  // A worker outside the table: its board's latest unfinished row.
  const std::string path = Narrow(board.DevPath);
  // Newest first, since a board flashed more than once has several rows with the same path.
  for (std::size_t i = rows_.size(); i-- > 0;)
    if (SamePath(rows_[i].path, path) && !IsFinal(rows_[i].result)) return &rows_[i];
  return nullptr;
}

// Called with mutex_ held, so changes are told in the order in which they were made.
void RunTracker::Changed(const BoardStatus& board) {
  if (onChange_) onChange_(board);
}

void RunTracker::Listed(const std::string& path, const std::string& port, const std::string& location,
                        const std::string& serial) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (std::size_t i = rows_.size(); i-- > 0;) {
    BoardStatus& b = rows_[i];
    // The search runs from the newest row, and only the board's latest row decides what the
    // listing means.
    if (!SamePath(b.path, path)) continue;
    if (b.result == BoardResult::Listed) {
      // Discovery may list the same board over and over; without a difference there is no change
      // to tell.
      if (b.port == port && b.location == location && b.serial == serial) return;
      b.port = port;
      b.location = location;
      b.serial = serial;
      Changed(b);
      return;
    }
    // A failed flash with attempts left takes the board when it is started again.
    if (b.result == BoardResult::Failed && b.attempts <= maxRetries_) return;
    // A latest row in another state stays as it is and the board gets a new one: so a board that
    // is back after a finished flash becomes a flash of its own.
    break;
  }
  BoardStatus& b = NewRow(path);
  b.port = port;
  b.location = location;
  b.serial = serial;
  Changed(b);
}

void RunTracker::Located(const std::string& path, const std::string& location, const std::string& serial) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (std::size_t i = rows_.size(); i-- > 0;) {
    BoardStatus& b = rows_[i];
    if (!SamePath(b.path, path)) continue;
    // Once the board's latest flash is not running or waiting, a late answer must not alter it.
    if (!Active(b)) return;
    bool changed = false;
    auto fill = [&changed](std::string& field, const std::string& text) {
      if (!field.empty() || text.empty()) return;
      field = text;
      changed = true;
    };
    fill(b.location, location);
    fill(b.serial, serial);
    if (changed) Changed(b);
    return;
  }
}

std::vector<BoardStatus> RunTracker::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return rows_;
}

std::vector<std::size_t> RunTracker::PendingRetries(int maxRetries) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const BoardStatus& b = rows_[i];
    // With 2 retries, rows that failed after attempt 1 or 2 qualify and one after attempt 3 does
    // not: three attempts in all. retryPending keeps a row from being handed out twice before its
    // worker starts.
    if (b.result == BoardResult::Failed && !b.retryPending && b.attempts <= maxRetries) rows.push_back(i);
  }
  return rows;
}

void RunTracker::MarkRetried(std::size_t row) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (row < rows_.size()) rows_[row].retryPending = true;
}

std::vector<std::size_t> RunTracker::ExpiredWaits(double limitMs) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::size_t> rows;
  const double now = clockMs_();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const BoardStatus& b = rows_[i];
    // Both times come from clockMs_, never from now_, which counts real seconds. A row already
    // marked is not returned again.
    if (b.result == BoardResult::Waiting && !b.waitExpired && now - b.waitSinceMs >= limitMs) rows.push_back(i);
  }
  return rows;
}

// Only marks the row and words the message; the row still counts as waiting. OnWorkerEnd later
// finds waitExpired and finishes the row with waitEnd as its reason.
std::string RunTracker::MarkWaitExpired(std::size_t row) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (row >= rows_.size()) return "";
  BoardStatus& b = rows_[row];
  b.waitExpired = true;
  b.waitEnd = "did not come back";
  std::string text = b.port + " did not come back";
  std::string others, back;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const BoardStatus& other = rows_[i];
    // A row listed before this attempt began cannot be something that appeared during its wait.
    if (i == row || other.listedS < b.startS || SamePath(other.path, b.path)) continue;
    std::string name = other.port.empty() ? other.path : other.port;
    // Only the bus's serial number says that it is the same board.
    if (!b.serial.empty() && other.serial == b.serial) {
      b.waitEnd = name == b.port ? "came back under another interface path" : "came back on another port";
      // A serial match settles the question, so whatever was gathered about other boards is
      // dropped.
      return b.port + " " + b.waitEnd + (name == b.port ? "" : ", " + name) + " (serial " + b.serial + ")";
    }
    if (const BoardStatus* mine = other.attempts == 0 ? EarlierFlash(rows_, other, b) : nullptr) {
      // A board this run has started is no new board.
      if (mine->result == BoardResult::Done) {
        back += "; " + name + " came back after its final reboot";
      } else if (name != mine->port) {
        back += "; " + name + " is this run's " + mine->port + ", back on another port";
      } else {
        back += "; " + name + " is this run's board" +
                (SamePath(mine->path, other.path) ? "" : ", back under another interface path");
      }
      continue;
    }
    if (name == b.port) name += " (under another interface path)";
    others += (others.empty() ? "" : ", ") + name;
  }
  if (!others.empty()) text += "; a new board appeared at " + others;
  return text + back;
}

std::vector<std::string> RunTracker::StopUnfinished(double nowS, const std::string& reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> ports;
  for (BoardStatus& b : rows_) {
    if (IsFinal(b.result)) continue;
    // Boards that were only listed are stopped too, but their ports are not returned, as no work
    // on them was cut short.
    if (b.result != BoardResult::Listed) ports.push_back(b.port);
    // The slot table is left alone, so a worker that ends later still finds its row and sets its
    // own result.
    b.result = BoardResult::Stopped;
    b.reason = b.attempts == 0 ? "not started" : reason;
    b.endS = nowS;
    Changed(b);
  }
  return ports;
}

void RunTracker::OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) {
  std::lock_guard<std::mutex> guard(mutex_);
  BeginAttempt(board, nCommandCount);
}

// Apart from OnWorkerStart because OnWorkerEnd needs it too while it holds mutex_, which cannot be
// locked twice by one thread.
void RunTracker::BeginAttempt(const RunBoard& board, std::uint64_t nCommandCount) {
  const std::string path = Narrow(board.DevPath);
  BoardStatus* row = nullptr;
  // A failed flash with attempts left is retried; else the board's listed row; else a new row.
  for (std::size_t i = rows_.size(); i-- > 0 && row == nullptr;) {
    BoardStatus& b = rows_[i];
    if (!SamePath(b.path, path)) continue;
    if (b.result == BoardResult::Failed && (b.retryPending || b.attempts <= maxRetries_)) row = &b;
    if (b.result == BoardResult::Listed) row = &b;
    // Without this stop, a board flashed again after a finished flash could take over an older row
    // of the same path.
    if (row == nullptr && IsFinal(b.result)) break;  // the board's latest flash is over: a new one
  }
  if (row != nullptr && row->result == BoardResult::Failed) {
    // Must come before the fields are cleared below, as the outcome is made from them.
    row->attemptResults.push_back(Outcome(*row));
    for (BoardStatus& b : rows_)  // the board's own listing is this attempt, not a flash of its own
      if (&b != row && SamePath(b.path, path) && b.result == BoardResult::Listed) b.result = BoardResult::Stopped;
  }
  // The vector may move here, but no row pointer is held yet: `row` was null.
  if (row == nullptr) row = &NewRow(path);
  BoardStatus& b = *row;
  const std::size_t i = static_cast<std::size_t>(&b - rows_.data());
  if (board.nSlot >= 0 && board.nSlot < kSlots) rowOfSlot_[static_cast<std::size_t>(board.nSlot)] = static_cast<int>(i) + 1;
  b.slot = board.nSlot;
  // A worker without a port name leaves the name from the listing in place.
  if (!board.wcComPort.empty()) b.port = Narrow(board.wcComPort);
  ++b.attempts;
  b.startS = now_();
  b.bytes = b.transferBytes = 0;
  b.transferSeconds = 0;
  b.step.clear();  // an earlier attempt's step is not this one's
  b.failingStep.clear();
  b.reason.clear();
  b.warnings.clear();
  // Old retry and wait marks must go, or an expired wait of the last attempt would stop this one
  // at its end.
  b.retryPending = false;
  b.waitExpired = false;
  b.waitEnd.clear();
  b.result = BoardResult::Running;
  b.commandIndex = 0;
  b.commandCount = static_cast<std::size_t>(nCommandCount);
  b.planDone = 0;
  // The sum before the command after the last is the whole plan; with no commands it is 0.
  b.planTotal = PlanBefore(b.commandCount);
  Changed(b);
}

void RunTracker::OnCommandStart(const RunBoard& board, const RunCommand& command) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus* row = RowOf(board);
  if (row == nullptr) return;
  BoardStatus& b = *row;
  const std::size_t i = static_cast<std::size_t>(&b - rows_.data());
  if (!board.wcComPort.empty()) b.port = Narrow(board.wcComPort);
  b.commandIndex = static_cast<std::size_t>(command.nIndex);
  b.step = DescribeCommand(command);
  b.stepDone = b.stepTotal = 0;
  // Progress moves to the start of this command, whatever the last one reported: with sums 0, 10,
  // 10, 40, command 2 starts at 10.
  b.planDone = PlanBefore(b.commandIndex);
  if (command.kind == RunCommandKind::Wait) {
    b.result = BoardResult::Waiting;
    b.waitSinceMs = clockMs_();
  } else {
    b.result = BoardResult::Running;
  }
  // The first chunk is timed from the command's start, each later one from the chunk before it.
  chunkStart_[i] = now_();
  Changed(b);
}

void RunTracker::OnBytesWritten(const RunBoard& board, const RunCommand&, std::uint64_t done, std::uint64_t total) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus* row = RowOf(board);
  if (row == nullptr) return;
  BoardStatus& b = *row;
  const std::size_t i = static_cast<std::size_t>(&b - rows_.data());
  const double t = now_();
  // `done` counts within the command. From 1000 to 1500 adds 500; a count lower than before means
  // that it began again, so with 4096 followed by 1024 the whole 1024 is added.
  const std::uint64_t delta = done >= b.stepDone ? done - b.stepDone : done;
  b.bytes += delta;
  b.transferBytes += delta;
  b.transferSeconds += t - chunkStart_[i];
  chunkStart_[i] = t;
  b.stepDone = done;
  b.stepTotal = total;
  // Held to the total, so progress cannot pass the whole when a command reports more than its
  // planned bytes.
  b.planDone = std::min(b.planTotal, PlanBefore(b.commandIndex) + done);
  Changed(b);
}

void RunTracker::OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) {
  std::lock_guard<std::mutex> guard(mutex_);
  BoardStatus* row = RowOf(board);
  if (row == nullptr) return;
  BoardStatus& b = *row;
  const std::string reason = Narrow(command.reason);
  if (outcome == RunOutcome::Warning)
    b.warnings.push_back(DescribeCommand(command) + (reason.empty() ? "" : ": " + reason));
  // Only the step and reason are noted here; the row becomes Failed when its worker ends.
  if (outcome == RunOutcome::Failed) {
    b.failingStep = DescribeCommand(command);
    b.reason = reason;
  }
  // Touches only a waiting row, so a row already marked as stopped is not set running again.
  if (b.result == BoardResult::Waiting) b.result = BoardResult::Running;
  Changed(b);
}

void RunTracker::OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A worker that could not open its board reports no start; it was an attempt
  // all the same, and its failure must not pass for a listed board's.
  const bool inSlot = board.nSlot >= 0 && board.nSlot < kSlots;
  // A slot without a row means that no start was reported. The empty attempt raises the count, so
  // such failures also use up the retries.
  if (inSlot && rowOfSlot_[static_cast<std::size_t>(board.nSlot)] == 0) BeginAttempt(board, 0);
  BoardStatus* row = RowOf(board);
  if (row == nullptr) return;
  BoardStatus& b = *row;
  switch (end) {
    case RunEnd::Completed: b.result = BoardResult::Done; break;
    case RunEnd::Failed:
      b.result = BoardResult::Failed;
      // No failed command was reported, so the failure is put down to opening the board.
      if (b.failingStep.empty()) {
        b.failingStep = "open the board";
        b.reason = "cannot be opened";
      }
      break;
    case RunEnd::Unplugged:
      b.result = BoardResult::Stopped;
      if (b.reason.empty()) b.reason = "unplugged";
      break;
    case RunEnd::Closed:
      b.result = BoardResult::Stopped;
      // Closing replaces a reason noted earlier, whereas an unplugged board keeps the one it has.
      b.reason = closeReason_;
      break;
  }
  // A transfer ended by the board's removal is a stop, as an unplugged board is.
  if (b.result == BoardResult::Failed && b.reason == "unplugged") b.result = BoardResult::Stopped;
  // Comes after the cases above so that it overrides them: however the worker ended, the row says
  // what became of the wait.
  if (b.waitExpired) {
    b.result = BoardResult::Stopped;
    b.reason = b.waitEnd;
    b.failingStep.clear();
  }
  // A board pulled out between reports has no failed command, so the step it was on is named
  // instead.
  if (b.result == BoardResult::Stopped && b.failingStep.empty() && b.reason == "unplugged" && !b.step.empty())
    b.failingStep = b.step;
  b.endS = now_();
  b.slot = -1;
  // Freed last: RowOf above needed the entry, and the slot's next worker must not find this row.
  if (board.nSlot >= 0 && board.nSlot < kSlots) rowOfSlot_[static_cast<std::size_t>(board.nSlot)] = 0;
  Changed(b);
}

}  // namespace cli
