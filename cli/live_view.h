// The terminal view of a run: on a terminal, one line per board redrawn in
// place (the whole frame written at once, so it does not flicker) and the last
// lines of the log pane; otherwise plain timestamped lines, one per event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "cli/run_tracker.h"

namespace cli {

class LiveView {
 public:
  LiveView(RunTracker* tracker, bool terminal, int verbosity, double (*now)());
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  void Start();
  // Draws the last frame and stops redrawing.
  void Stop();
  // A line of the dialog's log pane (any thread).
  void LogLine(const std::u16string& line);
  // A board changed (called by the tracker, under its lock: keep it short).
  void BoardChanged(const BoardStatus& board);
  // A plain message above the view.
  void Message(const std::string& text);

 private:
  void Loop();
  void Draw(bool last);
  std::string Stamp() const;

  RunTracker* tracker_;
  bool terminal_;
  int verbosity_;
  double (*now_)();
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
  std::deque<std::string> log_;
  int drawnLines_ = 0;
  // Non-terminal: what was last printed per board, so only changes print.
  std::vector<std::pair<std::string, std::string>> printed_;
};

}  // namespace cli
