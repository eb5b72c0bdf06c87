// A simulated board behind a named pipe, so that the real Win32 transfer code
// (CreateFileW, overlapped WriteFile/ReadFile, waits, CancelIo) runs end to end
// without the driver. The pipe keeps message boundaries as the driver does:
// one write arrives as one message, and each reply goes back as one message.
//
// The board answers every message it receives through its reply function on
// its own thread; returning no reply keeps the board silent (a board that
// hangs). When the program closes its handle the board waits for the next
// open, as a board that re-enumerates comes back under the same path.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class PipeBoard {
 public:
  using Reply = std::function<std::optional<std::string>(const std::string& message)>;

  explicit PipeBoard(Reply reply);
  ~PipeBoard();
  PipeBoard(const PipeBoard&) = delete;
  PipeBoard& operator=(const PipeBoard&) = delete;

  // The path to open, like a device interface path (\\.\pipe\...).
  const std::u16string& Path() const { return path_; }
  // Every message received so far, in order.
  std::vector<std::string> Received() const;
  // Waits (real time) until `count` messages have arrived.
  bool WaitForMessages(std::size_t count, std::uint32_t realMs) const;
  // Waits (real time) until the board has served `count` opens of the program.
  bool WaitForConnections(int count, std::uint32_t realMs) const;

 private:
  void Serve();
  bool ReadMessage(std::string* message);
  bool WaitFor(const std::function<bool()>& done, std::uint32_t realMs) const;
  void Send(const std::string& reply);

  Reply reply_;
  std::u16string path_;
  void* pipe_ = nullptr;
  void* stop_ = nullptr;  // manual-reset: the board shuts down
  void* io_ = nullptr;    // manual-reset: the board's own transfers
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace vxtest
