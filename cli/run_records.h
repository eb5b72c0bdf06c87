// The records a run leaves: each flash of the tracker (one row per attempt)
// goes to the records file through its writer, and the boards' live state
// about once a second. Nothing here waits on the database: a change only
// queues a row.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/board_status.h"

namespace records {
class RecordWriter;
class LineSender;
struct FlashRecord;
}  // namespace records

namespace cli {

class RunRecords {
 public:
  // Keeps records as the options say. When they cannot be kept, `tell` says
  // why and the run goes on without them. `program` names the rows' program
  // and begins what is told. Paths are UTF-8 (common/utf8_path.h), but for
  // `imagePaths`: the script's own names of its images (ANSI text).
  RunRecords(const Options& options, const std::string& scriptPath, std::vector<std::string> imagePaths,
             const std::function<void(const std::string&)>& tell, const std::string& program = "velastro-cli");
  ~RunRecords();

  bool Kept() const { return writer_ != nullptr; }
  void SetLogPath(const std::string& path);
  // The script (and its images, as the writer finds them) of the flashes
  // that start from now on; a program that reads a script at each launch
  // tells each one here.
  void SetScript(const std::string& scriptPath, std::vector<std::string> imagePaths);
  // The live rows come from here (called on the writer's thread).
  void SetSnapshot(std::function<std::vector<BoardStatus>()> snapshot, std::function<double()> nowS);
  // The tracker's change of a flash (any thread, under the tracker's lock).
  void Changed(const BoardStatus& board);
  // The run is over: the last rows as the summary tells them, then the file is let go.
  void Finish(const std::vector<BoardStatus>& flashes);

 private:
  struct Flash {
    std::string id;
    int attempt = 0;
    std::string startedUtc;
    std::string scriptPath;
    std::vector<std::string> imagePaths;
    std::string lastPut;  // what was queued last, to queue only changes
  };
  Flash& FlashOf(const BoardStatus& board);  // under mutex_
  void Put(const BoardStatus& board);        // under mutex_

  Options options_;
  std::function<void(const std::string&)> tell_;
  std::unique_ptr<records::RecordWriter> writer_;
#if VX_LINE_DATABASE
  std::unique_ptr<records::LineSender> line_;
#endif
  std::string program_;
  std::mutex mutex_;
  std::string logPath_;
  std::string scriptPath_;
  std::vector<std::string> imagePaths_;
  std::map<std::pair<std::string, double>, Flash> flashes_;  // by (path, listed at)
  std::function<std::vector<BoardStatus>()> snapshot_;
  std::function<double()> now_;
};

// The records file the options name, or the default; empty with --no-records.
std::string RecordsPathOf(const Options& options);

}  // namespace cli
