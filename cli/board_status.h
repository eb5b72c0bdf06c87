// What the command line knows of each board: built from the run observer's
// events (never from log text) and shown live and in the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

enum class BoardResult { Listed, Running, Waiting, Done, Failed, Stopped };

struct BoardStatus {
  std::string port;      // "COM7"
  std::string location;  // location info text
  std::string path;      // interface path (identity)
  BoardResult result = BoardResult::Listed;
  std::string step;         // the command being run, in words
  std::uint64_t stepDone = 0, stepTotal = 0;  // bytes of the current transfer
  std::uint64_t bytes = 0;  // bytes written to the board over the whole run
  std::uint64_t transferBytes = 0;  // bytes of transfers only (for MB/s)
  double transferSeconds = 0;       // time spent in transfers
  double startS = 0, endS = 0;      // run start and end, seconds since the CLI started
  std::size_t commandIndex = 0, commandCount = 0;
  std::string failingStep;  // the failed command, in words
  std::vector<std::string> warnings;
  int attempts = 0;
};

const char* ResultName(BoardResult result);
bool IsFinal(BoardResult result);

// One live line of at most `width` columns (no line end).
std::string RenderLiveLine(const BoardStatus& board, int width, double nowS);
// The summary table (lines ending in "\n").
std::string RenderSummary(const std::vector<BoardStatus>& boards, bool strict);
// The summary as JSON.
std::string RenderJson(const std::vector<BoardStatus>& boards, int exitCode, bool strict);
// 0 when every board is done (and, with strict, without warnings), else 1.
int ExitCodeFor(const std::vector<BoardStatus>& boards, bool strict);

}  // namespace cli
