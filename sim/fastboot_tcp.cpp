#include "sim/fastboot_tcp.h"

#include <cstring>
#include <vector>

namespace sim {
namespace {

constexpr std::size_t kPieceBytes = 4096000;
constexpr std::uint32_t kReplyBytes = 4096;

void PutBe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t GetBe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

FastbootTcpServer::~FastbootTcpServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    net::Shutdown(listener_);
    net::Shutdown(session_);
    if (device_ != nullptr) bus_->Close(device_);  // ends transfers the session waits for
  }
  if (acceptor_.joinable()) acceptor_.join();
  net::Close(listener_);
}

bool FastbootTcpServer::Start() {
  if (listener_ != net::kNoSocket) return false;
  listener_ = net::ListenLoopback(0, &port_);
  if (listener_ == net::kNoSocket) return false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

std::uint32_t FastbootTcpServer::Sessions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_;
}

void FastbootTcpServer::AcceptLoop() {
  for (;;) {
    const net::Socket s = net::Accept(listener_);
    if (s == net::kNoSocket) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        net::Close(s);
        return;
      }
      session_ = s;
    }
    Serve(s);
    {
      std::lock_guard<std::mutex> lock(mu_);
      session_ = net::kNoSocket;
    }
    net::Close(s);
  }
}

void FastbootTcpServer::Serve(net::Socket s) {
  std::uint8_t hello[4];
  if (!net::ReceiveAll(s, hello, sizeof hello) || std::memcmp(hello, "FB", 2) != 0) return;
  if (!net::SendAll(s, "FB01", 4)) return;
  const sys::Handle device = bus_->Open(bus_->State(board_).path.c_str(), true);
  if (!sys::IsHeld(device)) return;  // away, or held by another host
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      bus_->Close(device);
      return;
    }
    device_ = device;
    ++sessions_;
  }
  std::thread replies([this, device, s] { ForwardReplies(device, s); });

  std::vector<std::uint8_t> piece(kPieceBytes);
  for (;;) {
    std::uint8_t header[8];
    if (!net::ReceiveAll(s, header, sizeof header)) break;
    std::uint64_t left = GetBe64(header);
    bool ok = true;
    while (ok && left > 0) {
      const auto n = static_cast<std::uint32_t>(left < kPieceBytes ? left : kPieceBytes);
      ok = net::ReceiveAll(s, piece.data(), n) && WriteToBoard(device, piece.data(), n);
      left -= n;
    }
    if (!ok) break;
  }
  net::Shutdown(s);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (device_ != nullptr) bus_->Close(device_);  // the pending reply read ends with it
    device_ = nullptr;
  }
  replies.join();
}

void FastbootTcpServer::ForwardReplies(sys::Handle device, net::Socket s) {
  std::vector<std::uint8_t> message(8 + kReplyBytes);
  const sys::Handle event = sys::CreateEvent(false, false);
  for (;;) {
    bus::Overlapped ov{};
    ov.hEvent = event;
    std::uint32_t n = 0;
    if (!bus_->Read(device, message.data() + 8, kReplyBytes, &ov) && sys::GetLastError() != sys::kErrorIoPending)
      break;
    if (!bus_->GetOverlappedResult(device, &ov, &n, true)) break;
    PutBe64(message.data(), n);
    if (!net::SendAll(s, message.data(), 8 + n)) break;
  }
  sys::CloseHandle(event);
  net::Shutdown(s);  // the board is gone: the client's next read ends
}

bool FastbootTcpServer::WriteToBoard(sys::Handle device, const std::uint8_t* data, std::uint32_t bytes) {
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  std::uint32_t n = 0;
  bool ok = bus_->Write(device, data, bytes, &ov) || sys::GetLastError() == sys::kErrorIoPending;
  ok = ok && bus_->GetOverlappedResult(device, &ov, &n, true) && n == bytes;
  sys::CloseHandle(ov.hEvent);
  return ok;
}

}  // namespace sim
