// The window's records: what the run observer reports becomes the same flash
// rows velastro-cli writes (its tracker of flashes feeds its records), in the
// file the window takes by default or from VELASTRO_RECORDS.
//
// The window reads its script afresh at every launch, so the rows of each
// launch carry that launch's script and images. A records file that cannot be
// used is told in the log pane at the first launch (the pane is not up
// before), and the boards are flashed all the same.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/run_observer.h"

namespace cli {
class RunTracker;
class RunRecords;
}  // namespace cli

class WindowRecords : public RunObserver {
 public:
  // `logLine` puts a line in the log pane (called on the dialog's thread, or
  // from the records' own thread once the pane is up).
  WindowRecords(const std::string& version, std::function<void(const std::u16string&)> logLine);
  // The observer must be unset before: writes what waits (bounded) and lets the file go.
  ~WindowRecords() override;

  void OnWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) override;
  void OnCommandStart(const RunBoard& board, const RunCommand& command) override;
  void OnCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) override;
  void OnBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                      std::uint64_t total) override;
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) override;
  void OnLaunch(const std::u16string& script, const std::vector<std::u16string>& images,
                const std::u16string& logFile) override;

 private:
  void Tell(const std::string& line);

  std::unique_ptr<cli::RunTracker> tracker_;
  std::unique_ptr<cli::RunRecords> records_;
  std::function<void(const std::u16string&)> logLine_;
  std::mutex mutex_;
  bool paneUp_ = false;
  std::vector<std::string> untold_;  // lines from before the first launch
};

// A line for the window's log pane (and so its log file), posted as a board's lines are.
void PostRecordsLine(const std::u16string& line);

// The window's records for the process: set as the run observer until the
// object goes (a program's main holds it around the dialog).
class WindowRecordsScope {
 public:
  WindowRecordsScope();
  ~WindowRecordsScope();
  WindowRecordsScope(const WindowRecordsScope&) = delete;
  WindowRecordsScope& operator=(const WindowRecordsScope&) = delete;

 private:
  std::unique_ptr<WindowRecords> records_;
};
