/*
 * Plays a board at the far end of a message-mode named pipe. A thread of its own takes one client
 * at a time, records each message it reads and sends back whatever the reply callback returns, or
 * nothing. The overlapped calls run one after another on that thread and share one event, while a
 * second event, set by the destructor, breaks off any wait. The mutex guards the recorded messages
 * and the connection count, which tests read from their own threads.
 */
#include "tests/win32/pipe_board.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/win32/win32_api.h"

namespace vxtest {
namespace {

// Also the size of one read; a longer message is put together from several.
constexpr DWORD kPipeBuffer = 64 * 1024;

// The process id separates test programs running side by side, the counter the boards within one
// of them.
std::u16string NewPipePath() {
  static std::atomic<int> counter{0};
  const std::string name = "\\\\.\\pipe\\velastro-board-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  return std::u16string(name.begin(), name.end());
}

}  // namespace

// The pipe exists once the constructor returns, so a client may open it before the thread waits
// for one. The thread starts last because it uses the pipe and both events.
PipeBoard::PipeBoard(Reply reply) : reply_(std::move(reply)), path_(NewPipePath()) {
  pipe_ = ::CreateNamedPipeW(win32::W(path_.c_str()), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBuffer, kPipeBuffer,
                             0, nullptr);
  // Manual reset keeps the stop set for good: the wait that sees it does not use it up, so Serve's
  // loop condition sees it as well.
  stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  io_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (pipe_ != INVALID_HANDLE_VALUE) thread_ = std::thread([this] { Serve(); });
}

PipeBoard::~PipeBoard() {
  ::SetEvent(stop_);
  // The thread still uses the handles until it has ended, so they are closed only after the join.
  if (thread_.joinable()) thread_.join();
  if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
  ::CloseHandle(io_);
  ::CloseHandle(stop_);
}

std::vector<std::string> PipeBoard::Received() const {
  std::lock_guard<std::mutex> guard(mu_);
  return received_;
}

// Calls done with the mutex held, so done must not lock it again. The condition is tested before
// the deadline, so even a time of 0 tests it once.
bool PipeBoard::WaitFor(const std::function<bool()>& done, std::uint32_t realMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    ::Sleep(2);
  }
}

bool PipeBoard::WaitForMessages(std::size_t count, std::uint32_t realMs) const {
  return WaitFor([&] { return received_.size() >= count; }, realMs);
}

bool PipeBoard::WaitForConnections(int count, std::uint32_t realMs) const {
  return WaitFor([&] { return connections_ >= count; }, realMs);
}

namespace {

enum class Step { Done, More, Failed };

// Runs one overlapped call of the board to its end. Failed when the board is
// stopped first (the call is then cancelled) or the call failed; More when a
// read got part of a longer message.
Step Finish(HANDLE pipe, HANDLE io, HANDLE stop, OVERLAPPED* ov, BOOL started, DWORD* bytes) {
  if (!started) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_MORE_DATA) {
      ::GetOverlappedResult(pipe, ov, bytes, FALSE);
      return Step::More;
    }
    if (err != ERROR_IO_PENDING) return Step::Failed;
  }
  const HANDLE both[2] = {io, stop};
  // If both events are set the lower index wins, so a call that has ended counts as ended despite
  // a stop. After a cancel the result is waited for, since the system may use the caller's
  // OVERLAPPED and buffer until the call is over.
  if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
    ::CancelIo(pipe);
    ::GetOverlappedResult(pipe, ov, bytes, TRUE);
    return Step::Failed;
  }
  if (::GetOverlappedResult(pipe, ov, bytes, FALSE)) return Step::Done;
  return ::GetLastError() == ERROR_MORE_DATA ? Step::More : Step::Failed;
}

}  // namespace

// Reads until the message is complete: one of 150000 bytes comes as 65536, 65536 and 18928, the
// first two reported as More.
bool PipeBoard::ReadMessage(std::string* message) {
  message->clear();
  std::string chunk(kPipeBuffer, '\0');
  for (;;) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = io_;
    ::ResetEvent(io_);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(pipe_, chunk.data(), kPipeBuffer, nullptr, &ov);
    const Step step = Finish(pipe_, io_, stop_, &ov, ok, &got);
    if (step == Step::Failed) return false;
    message->append(chunk.data(), got);
    if (step == Step::Done) return true;
  }
}

void PipeBoard::Send(const std::string& reply) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.hEvent = io_;
  ::ResetEvent(io_);
  DWORD put = 0;
  const BOOL ok = ::WriteFile(pipe_, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &ov);
  Finish(pipe_, io_, stop_, &ov, ok, &put);
}

void PipeBoard::Serve() {
  while (::WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = io_;
    ::ResetEvent(io_);
    DWORD unused = 0;
    const BOOL connected = ::ConnectNamedPipe(pipe_, &ov);
    // A client that connected before this call gives ERROR_PIPE_CONNECTED and no event will
    // follow, so that case must skip the wait in Finish.
    if (!connected && ::GetLastError() != ERROR_PIPE_CONNECTED &&
        Finish(pipe_, io_, stop_, &ov, FALSE, &unused) != Step::Done) {
      ::DisconnectNamedPipe(pipe_);  // a client that left before it was served
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(mu_);
      ++connections_;
    }
    std::string message;
    // Ends when the client closes its end or the board is stopped; the disconnect below then frees
    // the only pipe instance for the next client.
    while (ReadMessage(&message)) {
      {
        std::lock_guard<std::mutex> guard(mu_);
        // Recorded before the reply goes out, so a caller that has its answer also finds its
        // message in Received.
        received_.push_back(message);
      }
      if (const std::optional<std::string> reply = reply_(message)) Send(*reply);
    }
    ::DisconnectNamedPipe(pipe_);
  }
}

}  // namespace vxtest
