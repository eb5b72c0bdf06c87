/*
 * Passes reports from the workers and the dialog to one process-wide observer, and turns record
 * flags and result codes into kinds and names. Each Notify function wraps its observer method in a
 * lambda and hands it to the Notify template, which takes the lock, checks the pointer and makes
 * the call. With no observer set, a report does nothing.
 */
#include "transfer/run_observer.h"

#include <mutex>
#include <shared_mutex>

#include "script/command_record.h"

namespace {

// Workers call under the shared side, so ten of them never wait for each
// other; the setter takes the exclusive side, so it returns only when no call
// into the old observer is left.
std::shared_mutex g_observerLock;
RunObserver* g_observer = nullptr;

template <typename Call>
void Notify(Call call) {
  // The guard is held through the call, not just while the pointer is read; released earlier, it
  // would let SetRunObserver return while the old observer is still in use.
  std::shared_lock<std::shared_mutex> guard(g_observerLock);
  if (g_observer != nullptr) call(*g_observer);
}

}  // namespace

RunCommandKind RunCommandKindOf(std::uint32_t dwFlags) {
  // The worker's own dispatch order: transfer bits first, then fastboot text, then wait.
  if (dwFlags & CMDF_FILE) {
    // The framed bit is tested before the fastboot bit, so a file record carrying both counts as a
    // FramedImage.
    if (dwFlags & CMDF_FRAMED) return RunCommandKind::FramedImage;
    if (dwFlags & CMDF_FASTBOOT) return RunCommandKind::FastbootData;
    return RunCommandKind::PacketData;
  }
  if (dwFlags & CMDF_PACKET) return RunCommandKind::Packet;
  // Framed without a file has nothing to send, and this line keeps such a record from being taken
  // for fastboot text when that bit is set too.
  if (dwFlags & CMDF_FRAMED) return RunCommandKind::Nothing;
  if (dwFlags & CMDF_FASTBOOT) return RunCommandKind::FastbootText;
  // An exact comparison, unlike the bit tests above: a wait flag combined with some further bit
  // ends as Nothing.
  if (dwFlags == CMDF_WAIT) return RunCommandKind::Wait;
  return RunCommandKind::Nothing;
}

// With no default label, a compiler can warn when a new kind has no case here; the final return
// serves values outside the enumerators.
const char16_t* RunCommandKindName(RunCommandKind kind) {
  switch (kind) {
    case RunCommandKind::Nothing: return u"nothing";
    case RunCommandKind::Wait: return u"wait";
    case RunCommandKind::FastbootText: return u"fastboot";
    case RunCommandKind::FastbootData: return u"fastboot data";
    case RunCommandKind::Packet: return u"packet";
    case RunCommandKind::PacketData: return u"packet data";
    case RunCommandKind::FramedImage: return u"store";
  }
  return u"?";
}

const char16_t* RunOutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Ok: return u"ok";
    case RunOutcome::Warning: return u"warning";
    case RunOutcome::Failed: return u"failed";
  }
  return u"?";
}

const char16_t* RunEndName(RunEnd end) {
  switch (end) {
    case RunEnd::Completed: return u"completed";
    case RunEnd::Failed: return u"failed";
    case RunEnd::Unplugged: return u"unplugged";
    case RunEnd::Closed: return u"closed";
  }
  return u"?";
}

void SetRunObserver(RunObserver* observer) {
  // Waits for the shared holders to leave. A call from inside an observer method would wait for
  // its own thread's shared lock, which is why that is forbidden.
  std::unique_lock<std::shared_mutex> guard(g_observerLock);
  g_observer = observer;
}

void NotifyWorkerStart(const RunBoard& board, std::uint64_t nCommandCount) {
  // Capturing by reference is enough because Notify runs the lambda before it returns. The
  // observer gets the caller's own objects, so it must copy whatever it keeps beyond the call.
  Notify([&](RunObserver& o) { o.OnWorkerStart(board, nCommandCount); });
}

void NotifyCommandStart(const RunBoard& board, const RunCommand& command) {
  Notify([&](RunObserver& o) { o.OnCommandStart(board, command); });
}

void NotifyCommandEnd(const RunBoard& board, const RunCommand& command, RunOutcome outcome) {
  Notify([&](RunObserver& o) { o.OnCommandEnd(board, command, outcome); });
}

void NotifyBytesWritten(const RunBoard& board, const RunCommand& command, std::uint64_t done,
                        std::uint64_t total) {
  Notify([&](RunObserver& o) { o.OnBytesWritten(board, command, done, total); });
}

void NotifyWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t nFailedIndex) {
  Notify([&](RunObserver& o) { o.OnWorkerEnd(board, end, nFailedIndex); });
}

// The dialog's reports take the same shared lock as the workers', so they can overlap worker calls
// in the observer.
void NotifyLogFileFailed(const std::u16string& path, const std::u16string& reason) {
  Notify([&](RunObserver& o) { o.OnLogFileFailed(path, reason); });
}

void NotifyLaunch(const std::u16string& script, const std::vector<std::u16string>& images,
                  const std::u16string& logFile) {
  Notify([&](RunObserver& o) { o.OnLaunch(script, images, logFile); });
}
