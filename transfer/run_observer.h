// What a board's worker reports besides the dialog's messages.
//
// The dialog keeps to its posted messages and sets no observer. The command
// line and the tests set one to follow each board without reading log text:
// every command's start and end, the bytes written as each chunk completes,
// and how the worker ended.
//
// Calls come from up to ten worker threads at once; an observer must be
// thread-safe. A call never happens under the device table's lock, and once
// SetRunObserver has returned, no call into the observer it replaced is still
// running (so the old one may be destroyed). An observer must not call
// SetRunObserver from inside a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The board a report is about. The texts are copies taken when the worker
// opened the board (port naming may rename a board that re-enumerates).
struct RunBoard {
  int nSlot = -1;             // index in the device table, 0..9
  std::u16string wcComPort;   // e.g. "COM7"
  std::u16string DevPath;     // the interface path: the board's identity
  std::u16string wcLocationInfo;  // the list's location text when the worker opened it
};

// What a step is, from its record's dwFlags.
enum class RunCommandKind {
  Nothing,        // a record no directive filled (only its delay)
  Wait,           // OXA_WAIT: the board re-enumerates
  FastbootText,   // a fastboot command text and its reply
  FastbootData,   // the image of a fastboot download (raw, load address stamped)
  Packet,         // a 512-byte vendor packet (and its response)
  PacketData,     // the raw image that follows a dnload or store packet
  FramedImage,    // an OXA_STORE image: header, data, checksum
};
RunCommandKind RunCommandKindOf(std::uint32_t dwFlags);
const char16_t* RunCommandKindName(RunCommandKind kind);

struct RunCommand {
  std::uint64_t nIndex = 0;      // index in the board's command list
  std::uint32_t dwFlags = 0;     // the record's kind bits
  RunCommandKind kind = RunCommandKind::Nothing;
  std::u16string text;           // fastboot text or image path; empty for packets and waits
  // At OnCommandEnd, why a command failed or warned, in a few words ("time-out",
  // "write failed", "unplugged", "response code 2", "empty reply", the board's
  // FAIL text); empty when it succeeded or the worker has no more to say.
  std::u16string reason;
  // An image sent in sparse pieces: piece nPiece (from 1) of nPieces, to
  // `partition`; nPieces is 0 for everything else.
  std::uint32_t nPiece = 0;
  std::uint32_t nPieces = 0;
  std::u16string partition;
};

enum class RunOutcome {
  Ok,
  // Not a failure, but not what was asked for either: a fastboot reply that
  // begins with "FAIL" to a command that changes nothing (getvar:), an empty
  // fastboot reply, a response packet with a non-zero response code, a
  // "devices" request without an answer.
  Warning,
  Failed,  // the worker leaves its list at this command
};

// How a worker ended. nFailedIndex of OnWorkerEnd names the command that
// failed or was cut short, -1 when none did.
enum class RunEnd {
  Completed,  // every command of its list succeeded
  Failed,     // left by a failure path: a command failed, or the board could not be opened
  Unplugged,  // told to stop: its run flag was cleared (the board's removal) before a
              // command or between the chunks of a transfer
  Closed,     // the dialog closed while it ran
};

const char16_t* RunOutcomeName(RunOutcome outcome);
const char16_t* RunEndName(RunEnd end);

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The worker has opened its board and holds `nCommandCount` commands.
  virtual void OnWorkerStart(const RunBoard& /*board*/, std::uint64_t /*nCommandCount*/) {}
  virtual void OnCommandStart(const RunBoard& /*board*/, const RunCommand& /*command*/) {}
  virtual void OnCommandEnd(const RunBoard& /*board*/, const RunCommand& /*command*/,
                            RunOutcome /*outcome*/) {}
  // A chunk (or packet) of a transfer command has been written: `done` of `total` bytes.
  virtual void OnBytesWritten(const RunBoard& /*board*/, const RunCommand& /*command*/,
                              std::uint64_t /*done*/, std::uint64_t /*total*/) {}
  // The worker's last report, made before it releases its slot.
  virtual void OnWorkerEnd(const RunBoard& /*board*/, RunEnd /*end*/, std::int64_t /*nFailedIndex*/) {}
  // Not a worker's: the dialog could not write a line to the run's log file.
  // Told once, at the first failure: the absolute path that could not be
  // written and the system's reason. Called on the dialog's thread.
  virtual void OnLogFileFailed(const std::u16string& /*path*/, const std::u16string& /*reason*/) {}
  // Not a worker's: the dialog read `script` for a launch and is about to start
  // its workers. `images` are the list's image paths in order, as the script
  // names them; `logFile` is the run's log file. Called on the dialog's thread.
  virtual void OnLaunch(const std::u16string& /*script*/, const std::vector<std::u16string>& /*images*/,
                        const std::u16string& /*logFile*/) {}
};

// Sets the process's observer; null for none. Waits for calls into the
// previous one to return.
void SetRunObserver(RunObserver* observer);

// The worker's side: each forwards to the observer, if one is set.
void NotifyWorkerStart(const RunBoard& board, std::uint64_t nCommandCount);
void NotifyCommandStart(const RunBoard& board, const RunCommand& command);
void NotifyCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome);
void NotifyBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                        std::uint64_t total);
void NotifyWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex);
// The dialog's side.
void NotifyLogFileFailed(const std::u16string& path, const std::u16string& reason);
void NotifyLaunch(const std::u16string& script, const std::vector<std::u16string>& images,
                  const std::u16string& logFile);
