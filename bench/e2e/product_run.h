// One run of the program as the operator makes it, on the simulated bench:
// the main dialog comes up (headless), discovery lists the boards, the script
// is chosen and "Start" clicked; the launch starts one worker per board. The
// run ends when every board's worker has ended.
//
// Times are real milliseconds since the click. Each worker's CPU time is read
// on its own thread as it reports its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "transfer/run_observer.h"

namespace bench {

struct CommandTiming {
  double startMs = 0;
  double endMs = 0;
  RunOutcome outcome = RunOutcome::Ok;
};

struct BoardRun {
  double startMs = 0;  // the worker had opened its board
  double endMs = 0;    // the worker's last report
  double cpuMs = 0;    // CPU time of the worker's thread
  bool ended = false;
  RunEnd end = RunEnd::Failed;
  std::map<std::uint64_t, CommandTiming> commands;  // by index in the list
  std::vector<CommandTiming> pieces;  // a flash sent in pieces: each one's download, data and flash
};

struct ProductRun {
  std::string error;  // empty when every board ran its list to the end
  double wallMs = 0;  // click to the last worker's end
  double dialogCpuMs = 0;  // CPU time of the dialog's thread (messages, log, discovery)
  std::vector<BoardRun> boards;  // by slot
};

// Runs `script` on the `boards` boards of the current bus (bus::Current()),
// which must all be present. `boundMs` bounds the whole run in real time.
// `also` hears the run's reports too (the records, when they are measured).
ProductRun RunProduct(int boards, const std::filesystem::path& script, std::uint32_t boundMs,
                      RunObserver* also = nullptr);

// CPU time of the calling thread.
double ThreadCpuMs();

}  // namespace bench
