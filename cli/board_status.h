// What the command line knows of each flash (one script run on one board, from
// its listing in a free slot to the end of its list): built from the run
// observer's events (never from log text) and shown live and in the summary.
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
  std::string serial;    // the serial the bus reports, or empty
  int slot = -1;         // the device slot of the running worker, -1 none
  BoardResult result = BoardResult::Listed;
  std::string step;         // the command being run, in words
  std::uint64_t stepDone = 0, stepTotal = 0;  // bytes of the current transfer
  std::uint64_t bytes = 0;  // bytes written to the board in this attempt
  std::uint64_t transferBytes = 0;  // bytes of transfers only (for the link rate)
  double transferSeconds = 0;       // time spent in transfers
  double listedS = 0;               // when it was listed, seconds since the CLI started
  double startS = 0, endS = 0;      // attempt start and end, seconds since the CLI started
  double waitSinceMs = 0;           // sys clock at the start of the current re-enumeration wait
  std::size_t commandIndex = 0, commandCount = 0;
  std::uint64_t planDone = 0, planTotal = 0;  // bytes of the whole script sent and to send
  std::string failingStep;  // the command that failed or was cut short, in words
  std::string reason;       // why it failed or stopped ("time-out", "unplugged", "did not come back" ...)
  std::vector<std::string> warnings;
  std::vector<std::string> attemptResults;  // how each earlier attempt ended, in words
  int attempts = 0;
  bool retryPending = false;  // failed; a retry is being started
  bool waitExpired = false;   // its wait was ended by the wait limit
  std::string waitEnd;        // then: "did not come back", or where it came back
};

const char* ResultName(BoardResult result);
bool IsFinal(BoardResult result);
// "failed: store bl1.bin: time-out", "stopped: did not come back", "done".
std::string Outcome(const BoardStatus& board);

// The rate while transfers ran (the link), and bytes over the whole attempt.
double LinkMBps(const BoardStatus& board);
double OverallMBps(const BoardStatus& board, double nowS);
// The share of the script's bytes sent: pauses and waits weigh nothing.
double Fraction(const BoardStatus& board);
// Seconds of the attempt so far (to its end once final).
double Seconds(const BoardStatus& board, double nowS);
// Seconds until the script's bytes are sent at the link's rate; -1 when unknown.
double EtaSeconds(const BoardStatus& board);
// The one word the summary, the JSON and the exit code go by: "done", "warn"
// (done with warnings), "failed" (also done with warnings under --strict),
// "stopped"; a flash never finished reads "listed", "running" or "waiting".
// And what the summary says beside it (the step and reason, warnings, earlier attempts).
std::string ResultText(const BoardStatus& board, bool strict);
std::string Note(const BoardStatus& board);

// One live line of at most `width` columns (no line end).
std::string RenderLiveLine(const BoardStatus& board, int width, double nowS);
// The summary table (lines ending in "\n") in 80 columns: a row's step and
// reason that do not fit beside it follow on indented lines of their own.
std::string RenderSummary(const std::vector<BoardStatus>& boards, bool strict);
// 0 when every flash's word is "done" or "warn", else 1.
int ExitCodeFor(const std::vector<BoardStatus>& boards, bool strict);
bool Succeeded(const BoardStatus& board, bool strict);
// A JSON string with its quotes.
std::string JsonString(const std::string& text);
// A JSON string, or null for an empty text.
std::string JsonOrNull(const std::string& text);

}  // namespace cli
