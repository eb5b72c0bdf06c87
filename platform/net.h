// The net seam: loopback TCP sockets, blocking, for the simulator's fastboot
// listener and its tests. POSIX sockets elsewhere (platform/posix/net_posix.cpp);
// a Windows build that needs them implements the same calls over Winsock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1:`port` (0: a free port the system picks) and reports
// the port it got. kNoSocket on failure.
Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort);
// Waits for the next connection; kNoSocket once the listener is shut down or fails.
Socket Accept(Socket listener);
// Connects to 127.0.0.1:`port`; kNoSocket on failure.
Socket ConnectLoopback(std::uint16_t port);
// Sends every byte; false when the connection failed.
bool SendAll(Socket s, const void* data, std::size_t bytes);
// Receives exactly `bytes`; false when the connection ended or failed first.
bool ReceiveAll(Socket s, void* data, std::size_t bytes);
// Ends both directions: a call blocked on the socket in another thread returns.
void Shutdown(Socket s);
void Close(Socket s);

}  // namespace net
