#include "cli/live_view.h"

#include <algorithm>
#include <chrono>

#include "platform/sys.h"

namespace cli {
namespace {
constexpr std::size_t kLogLines = 6;
constexpr auto kFrameInterval = std::chrono::milliseconds(100);
}  // namespace

LiveView::LiveView(RunTracker* tracker, console::Stream stream, bool live, int verbosity, double (*now)())
    : tracker_(tracker),
      stream_(stream),
      file_(stream == console::Stream::Out ? stdout : stderr),
      live_(live && verbosity > 0),
      verbosity_(verbosity),
      now_(now) {}

LiveView::~LiveView() { Stop(); }

void LiveView::Start() {
  if (!live_) return;
  console::EnableControlSequences(stream_);
  std::fflush(file_);
  console::HideCursor(stream_);
  started_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void LiveView::Stop() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (stop_) return;
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (started_) {
    Draw(true);
    console::ShowCursor();
  }
}

std::string LiveView::Stamp() const {
  const sys::LocalTime t = sys::GetLocalTime();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

void LiveView::LogLine(const std::u16string& line) {
  if (!live_) return;
  std::string text = sys::WideToUtf8(line);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  std::lock_guard<std::mutex> guard(mu_);
  log_.push_back(std::move(text));
  while (log_.size() > kLogLines) log_.pop_front();
}

void LiveView::EraseFrame() {
  if (drawnLines_ == 0) return;
  const std::string erase = "\x1b[" + std::to_string(drawnLines_) + "F\x1b[J";
  std::fwrite(erase.data(), 1, erase.size(), file_);
  drawnLines_ = 0;
}

void LiveView::Message(const std::string& text, bool always) {
  if (verbosity_ == 0 && !always) return;
  std::lock_guard<std::mutex> guard(mu_);
  if (started_) {
    EraseFrame();  // the message takes the frame's place; the next frame comes below it
    std::fprintf(file_, "%s\n", text.c_str());
  } else {
    std::fprintf(file_, "%s %s\n", Stamp().c_str(), text.c_str());
  }
  std::fflush(file_);
}

void LiveView::BoardChanged(const BoardStatus& b) {
  if (live_ || verbosity_ == 0) return;
  // A board listed but never started is no flash: the summary tells about it if it matters.
  if (b.attempts == 0 && IsFinal(b.result)) return;
  // Plain lines: one per new step or result, never per chunk.
  std::string what;
  if (b.result == BoardResult::Running && b.step.empty()) {
    what = "started, " + std::to_string(b.commandCount) + " steps" +
           (b.attempts > 1 ? " (attempt " + std::to_string(b.attempts) + ")" : "");
  } else if (b.result == BoardResult::Running && IsWaitStep(b.step)) {
    // The wait's end: the board is back, or the wait limit gave it up (told apart).
    if (b.waitExpired) return;
    what = "step " + std::to_string(b.commandIndex + 1) + "/" + std::to_string(b.commandCount) + " back on the bus";
  } else if (b.result == BoardResult::Running) {
    what = "step " + std::to_string(b.commandIndex + 1) + "/" + std::to_string(b.commandCount) + " " + b.step;
  } else if (b.result == BoardResult::Waiting) {
    what = "step " + std::to_string(b.commandIndex + 1) + "/" + std::to_string(b.commandCount) +
           " waiting for re-enumeration";
  } else {
    what = Outcome(b);
  }
  std::lock_guard<std::mutex> guard(mu_);
  // Keyed by the flash's listing time too: a board flashed again prints anew.
  const std::string key = b.path + "|" + std::to_string(b.listedS);
  auto it = std::find_if(printed_.begin(), printed_.end(), [&](const auto& p) { return p.first == key; });
  if (it == printed_.end()) {
    printed_.emplace_back(key, what);
  } else {
    if (it->second == what) return;
    it->second = what;
  }
  std::fprintf(file_, "%s %s %s\n", Stamp().c_str(), b.port.empty() ? "-" : b.port.c_str(), what.c_str());
  std::fflush(file_);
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

std::vector<std::string> LiveView::Frame(const std::vector<BoardStatus>& boards, const std::deque<std::string>& log,
                                         int width, int height, double nowS, bool last) {
  const std::size_t cols = static_cast<std::size_t>(std::max(width - 1, 1));
  // One row is kept free so that the line end after the frame never scrolls it.
  const std::size_t rows = static_cast<std::size_t>(std::max(height - 1, 1));
  std::vector<std::string> lines;
  if (boards.empty()) lines.push_back("waiting for boards...");
  std::vector<const BoardStatus*> order;
  for (const BoardStatus& b : boards) order.push_back(&b);
  std::size_t shown = order.size();
  if (shown > rows) {
    shown = rows >= 2 ? rows - 1 : rows;
    // The flashes still running matter most: finished ones make room.
    std::stable_partition(order.begin(), order.end(), [](const BoardStatus* b) { return !IsFinal(b->result); });
  }
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(RenderLiveLine(*order[i], static_cast<int>(cols), nowS));
  if (shown < boards.size()) lines.push_back("+" + std::to_string(boards.size() - shown) + " more");
  if (!last && lines.size() + 2 <= rows) {
    const std::size_t logRows = std::min(kLogLines, rows - lines.size() - 1);
    lines.push_back(std::string(std::min<std::size_t>(cols, 60), '-'));
    for (std::size_t i = log.size() > logRows ? log.size() - logRows : 0; i < log.size(); ++i)
      lines.push_back("  " + log[i]);
  }
  for (std::string& line : lines)
    if (line.size() > cols) line.resize(cols);
  return lines;
}

void LiveView::Draw(bool last) {
  std::vector<BoardStatus> boards = tracker_->Snapshot();
  // The last frame shows the flashes; the summary below tells the rest.
  if (last) std::erase_if(boards, [](const BoardStatus& b) { return b.attempts == 0; });
  const bool resized = console::TakeResized();
  const int width = console::Width(stream_);
  const int height = last ? 1 << 16 : console::Height(stream_);
  const double now = now_();
  std::lock_guard<std::mutex> guard(mu_);
  std::string frame;
  if (resized && drawnLines_ > 0) {
    // Lines drawn at the old width may have wrapped: start again on a clear screen.
    frame += "\x1b[H\x1b[2J";
    drawnLines_ = 0;
  }
  // Back to the frame's first line, then every line rewritten and cleared to its end.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "F";
  const std::vector<std::string> lines = Frame(boards, log_, width, height, now, last);
  for (const std::string& line : lines) frame += line + "\x1b[K\n";
  frame += "\x1b[J";  // whatever the previous, taller frame left below
  drawnLines_ = last ? 0 : static_cast<int>(lines.size());
  std::fwrite(frame.data(), 1, frame.size(), file_);
  std::fflush(file_);
}

}  // namespace cli
