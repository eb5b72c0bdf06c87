#include "cli/live_view.h"

#include <chrono>
#include <cstring>

#include "platform/console.h"
#include "platform/sys.h"

namespace cli {
namespace {
constexpr std::size_t kLogLines = 6;
constexpr auto kFrameInterval = std::chrono::milliseconds(100);
}  // namespace

LiveView::LiveView(RunTracker* tracker, bool terminal, int verbosity, double (*now)())
    : tracker_(tracker), terminal_(terminal), verbosity_(verbosity), now_(now) {}

LiveView::~LiveView() { Stop(); }

void LiveView::Start() {
  if (terminal_ && verbosity_ > 0) {
    console::EnableControlSequences();
    thread_ = std::thread([this] { Loop(); });
  }
}

void LiveView::Stop() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (stop_) return;
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (terminal_ && verbosity_ > 0) Draw(true);
}

std::string LiveView::Stamp() const {
  const sys::LocalTime t = sys::GetLocalTime();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

void LiveView::LogLine(const std::u16string& line) {
  if (!terminal_ || verbosity_ == 0) return;
  std::string text = sys::WideToAnsi(line);
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  std::lock_guard<std::mutex> guard(mu_);
  log_.push_back(std::move(text));
  while (log_.size() > kLogLines) log_.pop_front();
}

void LiveView::Message(const std::string& text) {
  std::lock_guard<std::mutex> guard(mu_);
  if (terminal_) {
    std::fprintf(stdout, "%s\n", text.c_str());
    drawnLines_ = 0;  // the frame now starts below the message
  } else {
    std::fprintf(stdout, "%s %s\n", Stamp().c_str(), text.c_str());
  }
  std::fflush(stdout);
}

void LiveView::BoardChanged(const BoardStatus& b) {
  if (terminal_ || verbosity_ == 0) return;
  // Plain lines: one per new step or result, never per chunk.
  std::string what = ResultName(b.result);
  if (b.result == BoardResult::Running || b.result == BoardResult::Waiting)
    what = "step " + std::to_string(b.commandIndex + 1) + "/" + std::to_string(b.commandCount) + " " + b.step;
  if (b.result == BoardResult::Failed && !b.failingStep.empty()) what += " at " + b.failingStep;
  std::lock_guard<std::mutex> guard(mu_);
  for (auto& [path, last] : printed_) {
    if (path != b.path) continue;
    if (last == what) return;
    last = what;
    std::fprintf(stdout, "%s %s %s\n", Stamp().c_str(), b.port.empty() ? "-" : b.port.c_str(), what.c_str());
    std::fflush(stdout);
    return;
  }
  printed_.emplace_back(b.path, what);
  std::fprintf(stdout, "%s %s %s\n", Stamp().c_str(), b.port.empty() ? "-" : b.port.c_str(), what.c_str());
  std::fflush(stdout);
}

void LiveView::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    lock.unlock();
    Draw(false);
    lock.lock();
    cv_.wait_for(lock, kFrameInterval, [this] { return stop_; });
  }
}

void LiveView::Draw(bool last) {
  const std::vector<BoardStatus> boards = tracker_->Snapshot();
  const int width = console::Width();
  const double now = now_();
  std::lock_guard<std::mutex> guard(mu_);
  std::string frame;
  // Back to the frame's first line, then every line rewritten and cleared to its end.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "F";
  int lines = 0;
  auto add = [&](const std::string& line) {
    frame += line.substr(0, static_cast<std::size_t>(width > 1 ? width - 1 : 1));
    frame += "\x1b[K\n";
    ++lines;
  };
  if (boards.empty()) add("waiting for boards...");
  for (const BoardStatus& b : boards) add(RenderLiveLine(b, width - 1, now));
  if (!last) {
    add(std::string(static_cast<std::size_t>(std::min(width - 1, 60)), '-'));
    for (std::size_t i = 0; i < kLogLines; ++i) add(i < log_.size() ? "  " + log_[i] : "");
  } else {
    frame += "\x1b[J";  // the log lines of the live frame go away
  }
  drawnLines_ = last ? 0 : lines;
  std::fwrite(frame.data(), 1, frame.size(), stdout);
  std::fflush(stdout);
}

}  // namespace cli
