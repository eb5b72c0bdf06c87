// The worker's pieces, shared by the files of transfer/worker*.cpp.
//
// The worker keeps its state in its slot and in one WorkerContext on its own
// stack. Each command returns a RunOutcome: Failed sends the worker to the end
// test with the index unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "device/dev_info.h"
#include "imageformat/sparse_split.h"
#include "script/command_record.h"
#include "transfer/run_observer.h"

constexpr std::uint32_t kReceiveBufferSize = 1024;  // response packets, fastboot replies, "devices"
constexpr std::uint32_t kResponseReadSize = 512;    // largest response read after a transfer
constexpr std::uint32_t kPostedTextUnits = 1024;    // posted line and progress key
constexpr std::uint32_t kPortCopyUnits = 128;       // the row-deletion key
constexpr std::uint32_t kChunkPauseMs = 10;         // after every chunk or packet, and before a reply
constexpr std::uint32_t kStampPauseMs = 100;        // after starting a first stamped chunk
constexpr std::uint32_t kWaitPollMs = 20;           // OXA_WAIT's poll of bIsWaitDevice

struct WorkerContext {
  DevInfo* pDevInfo = nullptr;
  DevDict* pDict = nullptr;  // null for a slot outside a table (tests)
  RunBoard board;            // the slot's identity as of the last open
  std::u16string location;   // wcLocationInfo, the key of progress reports
  std::uint64_t nCount = 0;  // commands in the list
  std::uint64_t nIndex = 0;  // the current command
  std::uint64_t nSkip = 0;   // commands to pass over after the current one
  std::uint8_t recv[kReceiveBufferSize] = {};
  // The chunk buffers: taken at the first file command and kept for the whole
  // list (fresh pages for every image cost more than the read), given back at
  // the exit. The second is taken by the first image of more than one chunk:
  // the next chunk is read into it while the previous one is being written.
  std::uint8_t* pChunk = nullptr;
  std::uint8_t* pChunk2 = nullptr;

  // An image size the board was told just before its image: by a dnload or
  // store packet (qwImageSize) or a fastboot "download:%08x". Valid for the
  // command right after the one that announced it.
  bool bAnnounced = false;
  std::uint64_t qwAnnounced = 0;
  std::uint64_t nAnnouncedFor = 0;  // index of the command it announces

  bool bStarted = false;           // the board was opened and the list found
  bool bReachedEnd = false;        // the list ran to its end
  bool bCutShort = false;          // a transfer was left because the run flag read 0
  std::int64_t nFailedIndex = -1;  // the command that failed or was cut short
  std::u16string reason;           // why the current command failed or warned (RunCommand::reason)

  // The board's answer to "getvar:max-download-size", when it could be read as a size.
  bool bMaxDownload = false;
  std::uint64_t qwMaxDownload = 0;
};

// --- slot access (the fields others rewrite are read under the table's lock) ---
// The table's lock (none for a slot outside a table).
std::unique_lock<std::mutex> LockTable(const WorkerContext& ctx);
void SnapshotBoard(WorkerContext& ctx);
// Opens DevPath for overlapped I/O into hDevice; false when it cannot be opened.
bool OpenSlotDevice(WorkerContext& ctx);
void CloseSlotDevice(WorkerContext& ctx);
sys::Handle SlotDevice(const WorkerContext& ctx);
// True when the bus no longer lists the slot's board.
bool BoardLeft(const WorkerContext& ctx);
// True while the worker is to go on: its run flag is set and the table is not closing.
bool ShouldRun(const WorkerContext& ctx);
bool TableClosing(const WorkerContext& ctx);
void Pause(const WorkerContext& ctx, std::uint32_t ms);
// Pauses until the sys clock reads `deadlineMs`, to the fraction of a millisecond, never less.
void PauseUntil(const WorkerContext& ctx, double deadlineMs);
// dwTimeout seconds in milliseconds, saturating below INFINITE.
std::uint32_t TimeoutMs(std::uint32_t dwTimeout);

// --- overlapped transfers ---
enum class IoStatus {
  Completed,  // the transfer has ended; `bytes` may be 0 (a failed transfer)
  TimedOut,   // not completed within the limit (cancelled and finished)
  NoEvent,    // no event could be made: nothing was started
  Stopped,    // the run flag read 0 once the event was made: nothing was started
};
struct IoResult {
  IoStatus status = IoStatus::NoEvent;
  std::uint32_t bytes = 0;
  std::uint32_t error = 0;  // with 0 bytes: the transfer's error
};
struct IoRequest {
  bool bRead = false;
  bus::Overlapped* ov = nullptr;  // the slot's WriteOvlp or ReadOvlp
  void* buffer = nullptr;
  std::uint32_t bytes = 0;
  std::uint32_t waitMs = 0;
  std::uint32_t pauseAfterStartMs = 0;
  bool bCheckRun = false;  // test the run flag once the event is made
  // Work done once the transfer has started, before it is awaited (the next
  // chunk read into the other buffer); not called when nothing was started.
  void (*whileInFlight)(void* context) = nullptr;
  void* inFlightContext = nullptr;
};
inline IoRequest MakeIo(bool bRead, bus::Overlapped* ov, void* buffer, std::uint32_t bytes, std::uint32_t waitMs) {
  IoRequest r;
  r.bRead = bRead;
  r.ov = ov;
  r.buffer = buffer;
  r.bytes = bytes;
  r.waitMs = waitMs;
  return r;
}
// Gives the OVERLAPPED a new event, starts the transfer, waits for it and
// closes the event. Whatever the outcome, the transfer has ended when this
// returns (a late one is cancelled and awaited), so its buffer is free again.
// A wait ended by another thread's signal while the transfer is still pending
// counts as a failed transfer: 0 bytes, kErrorGenFailure.
IoResult RunIo(WorkerContext& ctx, const IoRequest& request);
// The driver reports a cancelled transfer with either code.
bool IsCancelError(std::uint32_t error);
// Waits for a transfer's event, or for the table to close (which stands for the
// shutdown's signal, also when that came before the event existed). False on time-out.
bool WaitIoEvent(const WorkerContext& ctx, sys::Handle event, std::uint32_t ms);
// Cancels the handle's outstanding transfers and waits until the one of `ov` has ended.
void CancelAndFinish(const WorkerContext& ctx, bus::Overlapped* ov);

// --- reports to the dialog ---
const char16_t* Port(const WorkerContext& ctx);
void PostProgress(const WorkerContext& ctx, std::uint64_t done, std::uint64_t total);
void PostRowDeletion(const WorkerContext& ctx);
// ANSI bytes up to the first zero (at most `size`) as UTF-16, cut to a log line.
std::u16string AnsiText(const std::uint8_t* data, std::size_t size);

// --- commands ---
RunCommand DescribeCommand(const CommandRecord& rec, std::uint64_t index);
RunOutcome RunTransferCommand(WorkerContext& ctx, CommandRecord& rec, const RunCommand& cmd);
RunOutcome RunTextCommand(WorkerContext& ctx, CommandRecord& rec);
// A fastboot reply: Ok unless it begins with "FAIL"; then the board's words are
// the reason, and the command fails when it was to change the board, else warns.
RunOutcome FastbootReplyOutcome(WorkerContext& ctx, const std::u16string& reply, bool bChangesBoard);
RunOutcome RunWaitCommand(WorkerContext& ctx);
// A fastboot "download:" whose image follows it: sent in sparse pieces when
// it does not fit the board's download limit; nullopt when it is to go as
// written (the download text, the image, the flash, each as a command).
std::optional<RunOutcome> RunFastbootImage(WorkerContext& ctx);
// One sparse piece of `file` as the data of a download, and the board's reply.
RunOutcome RunPieceTransfer(WorkerContext& ctx, CommandRecord& rec, const RunCommand& cmd, std::FILE* file,
                            const imageformat::PieceStream& piece);
// Writes a fastboot text and reads its reply, as a text command does.
RunOutcome RunText(WorkerContext& ctx, const std::string& text, std::uint32_t dwTimeout);
// The reply that the last text command read (ANSI, up to its first zero).
std::string LastReply(const WorkerContext& ctx);
// Gives the chunk buffers back to the system.
void ReleaseChunkBuffer(WorkerContext& ctx);
// Logs the exit, deletes the row, reports the end and releases the slot.
void ExitWorker(WorkerContext& ctx);
