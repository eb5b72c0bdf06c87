// Fastboot over TCP for a simulated board, so that a common fastboot client
// can drive the same board, through the same link model, as Velastro does.
//
// The transport (protocol version 1): after connecting, each side sends the
// four bytes "FB01"; then every message, each way, is an unsigned 8-byte
// big-endian length followed by that many bytes. The server is a host of the
// simulated bus like any other: per connection it opens the board (exclusive,
// so it fails while Velastro holds the board, and the connection is dropped),
// writes every message it receives to the board (a long one in pieces of at
// most 4096000 bytes) and sends every reply the board gives as one message.
// The connection ends when the client hangs up or the board leaves the bus
// (a reboot); the next connection opens the board again.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/net.h"
#include "sim/sim_bus.h"

namespace sim {

class FastbootTcpServer {
 public:
  // Serves board `board` of `bus`; the bus must outlive the server.
  FastbootTcpServer(SimBus* bus, int board) : bus_(bus), board_(board) {}
  // Stops listening and ends a connection in progress.
  ~FastbootTcpServer();
  FastbootTcpServer(const FastbootTcpServer&) = delete;
  FastbootTcpServer& operator=(const FastbootTcpServer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks; false when it cannot.
  bool Start();
  std::uint16_t Port() const { return port_; }
  // Connections that completed the handshake and opened the board so far.
  std::uint32_t Sessions() const;

 private:
  void AcceptLoop();
  void Serve(net::Socket s);
  // Forwards the board's replies to the client until the board or the handle goes.
  void ForwardReplies(sys::Handle device, net::Socket s);
  // Writes one piece to the board and waits for it; false when the write failed.
  bool WriteToBoard(sys::Handle device, const std::uint8_t* data, std::uint32_t bytes);

  SimBus* bus_;
  int board_;
  net::Socket listener_ = net::kNoSocket;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  net::Socket session_ = net::kNoSocket;
  sys::Handle device_ = nullptr;
  std::uint32_t sessions_ = 0;
};

}  // namespace sim
