// The run's summary as JSON: what a line's wrapper and its records read.
//
// Its fields are documented in the README ("JSON summary"). kJsonSchema changes
// whenever a field is added, removed or changes meaning, so a reader can tell
// which document it holds.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/board_status.h"

namespace cli {

constexpr int kJsonSchema = 2;

// What the run as a whole was: set once, when the run ends.
struct RunFacts {
  std::string version;  // the program's
  std::string host;     // the machine's name, empty when unknown
  std::string script;   // absolute path
  std::string logFile;  // absolute path of the run's log file, empty when none
  std::chrono::system_clock::time_point started, ended;
  int exitCode = 0;
  bool strict = false;
};

// "2026-12-18T03:04:05Z": UTC, ISO 8601, to the second.
std::string UtcText(std::chrono::system_clock::time_point when);
std::string RenderJson(const std::vector<BoardStatus>& boards, const RunFacts& run);

}  // namespace cli
