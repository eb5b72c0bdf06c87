// Requests written byte by byte, as a hostile or careless client sends them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace stationtest {

inline int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `until` appears in what came, the peer closes, or nothing comes for `idleMs`.
inline std::string ReadSome(int fd, const std::string& until, int idleMs = 10000) {
  std::string got;
  char buf[4096];
  while (got.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, idleMs) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The whole answer to one request on its own connection.
inline std::string Raw(int port, std::string request) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  const std::size_t line = request.find("\r\n");
  if (line != std::string::npos) request.insert(line + 2, "Connection: close\r\n");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = ReadSome(fd, "\x01never");
  ::close(fd);
  return got;
}

// "HTTP/1.1 404 Not Found ..." -> 404; 0 when nothing came.
inline int StatusOf(const std::string& response) {
  return response.size() > 12 && response.rfind("HTTP/1.", 0) == 0 ? std::stoi(response.substr(9, 3)) : 0;
}

}  // namespace stationtest
