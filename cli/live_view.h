// The terminal view of a run. On a terminal that takes control sequences, one
// line per flash redrawn in place (the whole frame written at once, so it does
// not flicker, and never taller than the terminal) and the last lines of the
// log pane; otherwise plain timestamped lines, one per event. Quiet shows
// nothing but what must be said.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_tracker.h"
#include "platform/console.h"

namespace cli {

class LiveView {
 public:
  // `stream` carries every text of the view (standard error when standard
  // output carries JSON). `live` asks for the redrawn frame (a terminal, not -v).
  LiveView(RunTracker* tracker, console::Stream stream, bool live, int verbosity, double (*now)());
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  void Start();
  // Draws the last frame, stops redrawing and shows the cursor again.
  void Stop();
  // A line of the dialog's log pane (any thread).
  void LogLine(const std::u16string& line);
  // A flash changed (called by the tracker, under its lock: keep it short).
  void BoardChanged(const BoardStatus& board);
  // A message above the view; `always` shows it even when quiet (errors).
  void Message(const std::string& text, bool always = false);
  std::FILE* File() const { return file_; }

  // The frame for a terminal of `width` x `height` (lines without line ends):
  // log lines go first when it does not fit, then board lines, under a "+N more" line.
  static std::vector<std::string> Frame(const std::vector<BoardStatus>& boards, const std::deque<std::string>& log,
                                        int width, int height, double nowS, bool last);

 private:
  void Loop();
  void Draw(bool last);
  void EraseFrame();  // under mu_
  std::string Stamp() const;

  RunTracker* tracker_;
  console::Stream stream_;
  std::FILE* file_;
  bool live_;
  int verbosity_;
  double (*now_)();
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
  std::deque<std::string> log_;
  int drawnLines_ = 0;
  // Plain lines: what was last printed per flash, so only changes print.
  std::vector<std::pair<std::string, std::string>> printed_;
};

}  // namespace cli
