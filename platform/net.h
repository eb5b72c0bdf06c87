// Loopback TCP sockets: what the simulated bench needs to serve a board to a
// host tool over the network (the fastboot TCP transport), and what tests need
// to talk to it. Blocking calls; Shutdown from another thread ends a blocked
// Accept or Receive on the same socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1:`port` (0: a free port the system picks) and sets
// *boundPort to the port it got. kNoSocket when it cannot.
Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort);
// Waits for the next connection; kNoSocket when the listener was shut down or failed.
Socket Accept(Socket listener);
// Connects to 127.0.0.1:`port`; kNoSocket when nobody listens there.
Socket ConnectLoopback(std::uint16_t port);

// Sends every byte; false when the connection failed or was closed.
bool SendAll(Socket s, const void* data, std::size_t bytes);
// Receives exactly `bytes`; false when the peer closed first or the connection failed.
bool ReceiveAll(Socket s, void* data, std::size_t bytes);

// Ends both directions: blocked calls on the socket return, the peer sees the end.
void Shutdown(Socket s);
void Close(Socket s);

}  // namespace net
