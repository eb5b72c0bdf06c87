// Loopback TCP on Winsock.
//
// Windows quirks handled here: shutdown() on a listening socket does not end a
// blocked accept(), and a blocked recv() need not return when another thread
// shuts the socket down. So Accept and ReceiveAll wait for data in short
// select() rounds and give up once the socket is marked shut down; the mark is
// dropped when the socket is closed. Winsock is started once, on first use.
#include <mutex>
#include <set>

#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace net {
namespace {

constexpr long kRoundUs = 50 * 1000;

bool Started() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

struct ShutMarks {
  std::mutex mu;
  std::set<Socket> shut;
};

ShutMarks& Marks() {
  static auto* marks = new ShutMarks;  // used by threads that may outlive main
  return *marks;
}

bool IsShut(Socket s) {
  std::lock_guard<std::mutex> guard(Marks().mu);
  return Marks().shut.count(s) != 0;
}

SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Small command messages go out at once rather than waiting for more bytes.
void NoDelay(SOCKET s) {
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Waits until the socket has something to read (data, a connection, or the
// peer's end); false once it is shut down here or the wait fails.
bool WaitReadable(Socket s) {
  for (;;) {
    if (IsShut(s)) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(s), &readable);
    timeval round{0, kRoundUs};
    const int n = ::select(0, &readable, nullptr, nullptr, &round);
    if (n == SOCKET_ERROR) return false;
    if (n > 0) return !IsShut(s);
  }
}

}  // namespace

Socket ListenLoopback(std::uint16_t port, std::uint16_t* boundPort) {
  if (!Started()) return kNoSocket;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Windows lets a second listener take a port in use with SO_REUSEADDR; an
  // exclusive bind keeps the port ours.
  const BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a = Loopback(port);
  int len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  if (boundPort != nullptr) *boundPort = ntohs(a.sin_port);
  return static_cast<Socket>(s);
}

Socket Accept(Socket listener) {
  while (WaitReadable(listener)) {
    const SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      NoDelay(s);
      return static_cast<Socket>(s);
    }
    const int err = ::WSAGetLastError();
    if (err != WSAEINTR && err != WSAECONNRESET && err != WSAEWOULDBLOCK) return kNoSocket;
  }
  return kNoSocket;
}

Socket ConnectLoopback(std::uint16_t port) {
  if (!Started()) return kNoSocket;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  const sockaddr_in a = Loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  NoDelay(s);
  return static_cast<Socket>(s);
}

bool SendAll(Socket s, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const int piece = static_cast<int>(bytes < 0x40000000u ? bytes : 0x40000000u);
    const int n = ::send(Sock(s), p, piece, 0);
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(Socket s, void* data, std::size_t bytes) {
  auto* p = static_cast<char*>(data);
  while (bytes > 0) {
    if (!WaitReadable(s)) return false;
    const int piece = static_cast<int>(bytes < 0x40000000u ? bytes : 0x40000000u);
    const int n = ::recv(Sock(s), p, piece, 0);
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

void Shutdown(Socket s) {
  if (s == kNoSocket) return;
  {
    std::lock_guard<std::mutex> guard(Marks().mu);
    Marks().shut.insert(s);
  }
  ::shutdown(Sock(s), SD_BOTH);
}

void Close(Socket s) {
  if (s == kNoSocket) return;
  {
    std::lock_guard<std::mutex> guard(Marks().mu);
    Marks().shut.erase(s);
  }
  ::closesocket(Sock(s));
}

}  // namespace net
