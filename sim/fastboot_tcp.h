// One simulated board served to fastboot host tools over fastboot's TCP
// transport, so that a common host client can drive the very board (and link
// model) that the program drives over the bus.
//
// The server listens on 127.0.0.1 at a port the system gives and serves one
// connection at a time. It is a bus client like the program: for every
// connection it opens the board's path on the bus (exclusively), writes each
// host command to the board as one transfer, and passes each board reply back
// as one message. Download data is written to the board in pieces of
// kPieceBytes (the last one shorter) gathered from however many messages the
// host cut it into, with the next piece received while the board takes the
// previous one, so the relay adds no gap to the link and the link model
// charges its per-transfer latency per piece, as it does the program's chunks.
//
// Transport (protocol version 1): both sides send "FB01" after connecting; then
// each message, each way, is an 8-byte big-endian length and that many bytes.
// A connection ends when the host closes it, breaks the framing (a length of 0,
// a command longer than kMaxCommandBytes, more data than the board asked for),
// or the board leaves the bus; the reason is kept for LastError.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus.h"
#include "platform/net.h"

namespace sim {

class FastbootTcpServer {
 public:
  static constexpr std::uint32_t kMaxCommandBytes = 4096;
  static constexpr std::uint32_t kPieceBytes = 4u << 20;
  static constexpr std::uint32_t kReplyBytes = 1024;
  static constexpr std::uint32_t kBoardWaitMs = 30000;  // per transfer, on the sys clock

  // A command the host sent and the board's final answer to it.
  struct Exchange {
    std::string command;
    std::string reply;           // the final reply (OKAY, FAIL, or DATA when no data followed)
    std::uint64_t dataBytes = 0;  // download bytes passed to the board
    std::uint64_t dataMessages = 0;  // the host's messages that carried them
    double startMs = 0;          // the command had arrived (real ms since Start)
    double endMs = 0;            // the final reply had come from the board, about to go to the host
  };

  FastbootTcpServer(bus::Bus& bus, std::u16string boardPath);
  ~FastbootTcpServer();
  FastbootTcpServer(const FastbootTcpServer&) = delete;
  FastbootTcpServer& operator=(const FastbootTcpServer&) = delete;

  // Listens and starts serving; false when no port could be had.
  bool Start();
  std::uint16_t Port() const { return port_; }
  // Ends the connection in progress and the listener, and waits for the server thread.
  void Stop();

  std::vector<Exchange> Exchanges() const;
  std::uint32_t Connections() const;
  // Why the last connection ended other than by the host closing it (empty if it did).
  std::string LastError() const;

 private:
  class Session;
  void Serve();
  void Record(Exchange exchange);
  void SetError(std::string error);
  double NowMs() const;

  bus::Bus& bus_;
  const std::u16string path_;
  std::uint16_t port_ = 0;
  net::Socket listener_ = net::kNoSocket;
  sys::Handle stopEvent_ = nullptr;  // manual-reset, set by Stop
  std::thread thread_;
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

  mutable std::mutex mu_;
  net::Socket connection_ = net::kNoSocket;  // the one being served
  bool stopping_ = false;
  std::uint32_t connections_ = 0;
  std::vector<Exchange> exchanges_;
  std::string lastError_;
};

}  // namespace sim
