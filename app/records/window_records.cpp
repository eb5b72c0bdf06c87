/*
 * Turns the run observer's callbacks into flash rows: a callback updates the tracker, whose change
 * hook hands the board's new status to the records. Tracker and records measure time from one
 * steady-clock start, so their figures share a zero. When the records are not kept, the callbacks
 * stop before the tracker, but a launch still releases the lines held back for the log pane. The
 * scope object ties the observer's registration to its own lifetime.
 */
#include "app/records/window_records.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/device_log.h"
#include "app/records/interface_serial.h"
#include "cli/args.h"
#include "cli/run_records.h"
#include "cli/run_tracker.h"
#include "common/utf8_path.h"
#include "platform/sys.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The window names relative paths (images, its log file) from the current
// directory; the records keep them in UTF-8.
std::string Absolute(const std::u16string& path) {
  // The error_code form reports failure instead of throwing, and the path is then kept as it was
  // given. lexically_normal works on the text alone: img/../a.bin under /work becomes /work/a.bin.
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(utf8::PathOf(sys::WideToUtf8(path)), ec);
  return ec ? sys::WideToUtf8(path) : utf8::TextOf(p.lexically_normal());
}

}  // namespace

WindowRecords::WindowRecords(const std::string& version, std::function<void(const std::u16string&)> logLine)
    : logLine_(std::move(logLine)) {
  const auto start = std::chrono::steady_clock::now();
  tracker_ = std::make_unique<cli::RunTracker>([start] { return SecondsSince(start); },
                                               [start] { return SecondsSince(start) * 1000; });
  cli::Options options;
  options.version = version;
  options.verbosity = 0;
  // A line told while this constructor runs is held in untold_, as paneUp_ is still false.
  records_ = std::make_unique<cli::RunRecords>(options, "", std::vector<std::string>{},
                                               [this](const std::string& line) { Tell(line); }, "Velastro");
  if (!records_->Kept()) return;
  cli::RunRecords* records = records_.get();
  tracker_->SetOnChange([records](const cli::BoardStatus& b) { records->Changed(b); });
  // The hooks hold raw pointers. records_ is declared after tracker_ and so destroyed before it,
  // which keeps this one valid for as long as the records can ask for a snapshot.
  cli::RunTracker* tracker = tracker_.get();
  records_->SetSnapshot([tracker] { return tracker->Snapshot(); }, [start] { return SecondsSince(start); });
}

WindowRecords::~WindowRecords() {
  if (records_->Kept()) records_->Finish(tracker_->Snapshot());
}

// The lock covers the flag and the list together, so a line from another thread is either queued
// before OnLaunch empties the list or shown after the held ones. logLine_ runs under the lock and
// must not call back into Tell.
void WindowRecords::Tell(const std::string& line) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (paneUp_) logLine_(sys::Utf8ToWide(line));
  else untold_.push_back(line);
}

void WindowRecords::OnLaunch(const std::u16string& script, const std::vector<std::u16string>& images,
                             const std::u16string& logFile) {
  {
    // Comes before the Kept check because the held lines may tell why there are no records. Later
    // launches find the list empty.
    std::lock_guard<std::mutex> guard(mutex_);
    paneUp_ = true;
    for (const std::string& line : untold_) logLine_(sys::Utf8ToWide(line));
    untold_.clear();
  }
  if (!records_->Kept()) return;
  std::vector<std::string> paths;
  for (const std::u16string& image : images) paths.push_back(Absolute(image));
  records_->SetScript(Absolute(script), std::move(paths));
  records_->SetLogPath(Absolute(logFile));
}

void WindowRecords::OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) {
  if (!records_->Kept()) return;
  tracker_->OnWorkerStart(board, nCommandCount);
  // The row's location: what the slot showed when its worker opened it; its
  // serial: what the board's path names (the driver is not asked from here).
  tracker_->Located(sys::WideToAnsi(board.DevPath), sys::WideToAnsi(board.wcLocationInfo),
                    window_records::SerialInInterfacePath(board.DevPath));
}

void WindowRecords::OnCommandStart(const RunBoard& board, const RunCommand& command) {
  if (!records_->Kept()) return;
  tracker_->OnCommandStart(board, command);
}

void WindowRecords::OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) {
  if (!records_->Kept()) return;
  tracker_->OnCommandEnd(board, command, outcome);
}

void WindowRecords::OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                                   std::uint64_t total) {
  if (!records_->Kept()) return;
  tracker_->OnBytesWritten(board, command, done, total);
}

void WindowRecords::OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) {
  if (!records_->Kept()) return;
  tracker_->OnWorkerEnd(board, end, nFailedIndex);
}

void PostRecordsLine(const std::u16string& line) {
  // The pane frees what it is posted.
  auto* text = static_cast<char16_t*>(std::calloc(line.size() + 1, sizeof(char16_t)));
  // Without memory the line is dropped. Otherwise calloc's extra zeroed unit ends the text: "ab"
  // gets three units and memcpy fills two.
  if (text == nullptr) return;
  std::memcpy(text, line.data(), line.size() * sizeof(char16_t));
  PostLogLine(text);
}

WindowRecordsScope::WindowRecordsScope()
    : records_(std::make_unique<WindowRecords>(VX_WINDOW_VERSION, &PostRecordsLine)) {
  SetRunObserver(records_.get());
}

WindowRecordsScope::~WindowRecordsScope() {
  // Unset first, as the WindowRecords destructor requires; reset() then runs that destructor,
  // which finishes the records.
  SetRunObserver(nullptr);
  records_.reset();
}
