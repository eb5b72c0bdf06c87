// The fastboot TCP relay: host messages in, board transfers out.
//
// A reply that starts with INFO or TEXT is followed by more replies; OKAY and
// FAIL end a command; DATA%08x asks for that many bytes of download data,
// after which the board answers once more. Every transfer waits on the sys
// clock with a bound, and Stop ends a wait at once.
#include "sim/fastboot_tcp.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr char kHandshake[4] = {'F', 'B', '0', '1'};

bool ReceiveLength(net::Socket s, std::uint64_t* length) {
  std::uint8_t be[8];
  if (!net::ReceiveAll(s, be, sizeof be)) return false;
  std::uint64_t v = 0;
  for (std::uint8_t b : be) v = v << 8 | b;
  *length = v;
  return true;
}

bool SendMessage(net::Socket s, const std::string& text) {
  std::uint8_t be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(text.size()) >> (56 - 8 * i));
  return net::SendAll(s, be, sizeof be) && net::SendAll(s, text.data(), text.size());
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "DATA" and eight hexadecimal digits: the bytes the board is ready to take.
bool DataSize(const std::string& reply, std::uint64_t* size) {
  if (!StartsWith(reply, "DATA") || reply.size() != 12) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 4; i < 12; ++i) {
    const char c = reply[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  *size = v;
  return true;
}

}  // namespace

// One host connection: the board opened for it, and the transfers in flight.
class FastbootTcpServer::Session {
 public:
  Session(FastbootTcpServer& server, net::Socket conn) : server_(server), bus_(server.bus_), conn_(conn) {}
  ~Session() {
    for (Transfer& t : pieces_) Drain(t);
    Drain(control_);
    if (sys::IsHeld(dev_)) bus_.Close(dev_);
    for (Transfer* t : {&pieces_[0], &pieces_[1], &control_})
      if (sys::IsHeld(t->ov.hEvent)) sys::CloseHandle(t->ov.hEvent);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run() {
    char hello[4];
    if (!net::ReceiveAll(conn_, hello, sizeof hello)) return;
    if (hello[0] != 'F' || hello[1] != 'B' || !IsDigit(hello[2]) || !IsDigit(hello[3])) {
      server_.SetError("bad handshake");
      return;
    }
    if (!net::SendAll(conn_, kHandshake, sizeof kHandshake)) return;
    dev_ = bus_.Open(server_.path_.c_str(), true);
    for (;;) {
      std::uint64_t length = 0;
      if (!ReceiveLength(conn_, &length)) return;  // the host is done
      if (length == 0 || length > kMaxCommandBytes) {
        server_.SetError("command of " + std::to_string(length) + " bytes");
        return;
      }
      std::string command(static_cast<std::size_t>(length), '\0');
      if (!net::ReceiveAll(conn_, command.data(), command.size())) return;
      Exchange ex;
      ex.command = command.substr(0, command.find('\0'));
      ex.startMs = server_.NowMs();
      recorded_ = false;
      const bool carryOn = Serve(command, ex);
      if (!recorded_) Record(ex, "");
      if (!carryOn) return;
    }
  }

 private:
  struct Transfer {
    bus::Overlapped ov{};
    bool inFlight = false;
    bool doneAtOnce = false;
    std::unique_ptr<std::uint8_t[]> buffer;
  };

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // The exchange is on record before its final reply goes out, so a host
  // that has the reply finds it there.
  void Record(Exchange& ex, const std::string& reply) {
    ex.reply = reply;
    ex.endMs = server_.NowMs();
    server_.Record(ex);
    recorded_ = true;
  }

  bool Fail(const std::string& why) {
    server_.SetError(why);
    return false;
  }

  // Passes one command to the board and its replies back; false ends the connection.
  bool Serve(std::string& command, Exchange& ex) {
    if (!sys::IsHeld(dev_)) {
      Record(ex, "FAILboard not on the bus");
      return SendMessage(conn_, ex.reply);
    }
    if (!Start(control_, false, command.data(), static_cast<std::uint32_t>(command.size())) ||
        Finish(control_) == 0)
      return Fail("the board did not take \"" + ex.command + "\"");
    for (;;) {
      std::string reply;
      if (!ReadReply(&reply)) return Fail("no reply to \"" + ex.command + "\"");
      std::uint64_t size = 0;
      const bool more = StartsWith(reply, "INFO") || StartsWith(reply, "TEXT") || DataSize(reply, &size);
      if (!more) Record(ex, reply);
      if (!SendMessage(conn_, reply)) return false;
      if (!more) return true;
      if (StartsWith(reply, "DATA") && !RelayData(size, ex)) return false;
      // after INFO or TEXT, and after the data, the board answers once more
    }
  }

  bool ReadReply(std::string* reply) {
    if (!control_.buffer) control_.buffer = std::make_unique<std::uint8_t[]>(kReplyBytes);
    if (!Start(control_, true, control_.buffer.get(), kReplyBytes)) return false;
    const std::uint32_t n = Finish(control_);
    if (n == 0) return false;
    reply->assign(reinterpret_cast<const char*>(control_.buffer.get()), n);
    return true;
  }

  // Receives `size` bytes of download data from the host and writes them to
  // the board, one piece in flight while the next one arrives. The host's
  // messages are a byte stream to the board: each piece gathers as many of
  // them as it takes, so a host that sends every sparse chunk's header and
  // data as messages of their own is not charged a transfer for each.
  bool RelayData(std::uint64_t size, Exchange& ex) {
    for (Transfer& t : pieces_)
      if (!t.buffer) t.buffer = std::make_unique<std::uint8_t[]>(kPieceBytes);
    std::uint64_t remaining = size;  // not yet written to the board
    std::uint64_t inMessage = 0;     // of the current message, not yet received
    int next = 0;
    while (remaining > 0) {
      Transfer& t = pieces_[next];
      next ^= 1;
      if (t.inFlight && Finish(t) == 0) return Fail("the board did not take the download data");
      const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kPieceBytes));
      for (std::uint32_t got = 0; got < piece;) {
        if (inMessage == 0) {
          if (!ReceiveLength(conn_, &inMessage)) return false;
          if (inMessage == 0 || inMessage > remaining - got)
            return Fail("download message of " + std::to_string(inMessage) + " bytes with " +
                        std::to_string(remaining - got) + " to come");
          ++ex.dataMessages;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(inMessage, piece - got));
        if (!net::ReceiveAll(conn_, t.buffer.get() + got, n)) return false;
        got += n;
        inMessage -= n;
      }
      if (!Start(t, false, t.buffer.get(), piece)) return Fail("the board refused the download data");
      remaining -= piece;
      ex.dataBytes += piece;
    }
    for (Transfer& t : pieces_)
      if (t.inFlight && Finish(t) == 0) return Fail("the board did not take the download data");
    return true;
  }

  bool Start(Transfer& t, bool read, void* buffer, std::uint32_t bytes) {
    if (!sys::IsHeld(t.ov.hEvent)) t.ov.hEvent = sys::CreateEvent(false, false);
    if (!sys::IsHeld(t.ov.hEvent)) return false;
    const sys::Handle event = t.ov.hEvent;
    t.ov = bus::Overlapped{};
    t.ov.hEvent = event;
    sys::ResetEvent(event);
    t.doneAtOnce = read ? bus_.Read(dev_, buffer, bytes, &t.ov) : bus_.Write(dev_, buffer, bytes, &t.ov);
    t.inFlight = t.doneAtOnce || sys::GetLastError() == sys::kErrorIoPending;
    return t.inFlight;
  }

  // Waits for the transfer; its byte count, 0 when it failed, timed out or was stopped.
  std::uint32_t Finish(Transfer& t) {
    if (!t.inFlight) return 0;
    if (!t.doneAtOnce) {
      const sys::Handle both[2] = {t.ov.hEvent, server_.stopEvent_};
      if (sys::WaitForMultipleObjects(both, 2, kBoardWaitMs) != sys::kWaitObject0) {
        Drain(t);
        return 0;
      }
    }
    t.inFlight = false;
    std::uint32_t n = 0;
    return bus_.GetOverlappedResult(dev_, &t.ov, &n, false) ? n : 0;
  }

  // Ends a transfer still in flight, so its buffer may go.
  void Drain(Transfer& t) {
    if (!t.inFlight) return;
    std::uint32_t n = 0;
    bus_.CancelIo(dev_);
    bus_.GetOverlappedResult(dev_, &t.ov, &n, true);
    t.inFlight = false;
  }

  FastbootTcpServer& server_;
  bus::Bus& bus_;
  const net::Socket conn_;
  sys::Handle dev_ = nullptr;
  bool recorded_ = false;  // the current exchange is on record
  Transfer control_;    // commands and replies
  Transfer pieces_[2];  // download data
};

FastbootTcpServer::FastbootTcpServer(bus::Bus& bus, std::u16string boardPath)
    : bus_(bus), path_(std::move(boardPath)) {}

FastbootTcpServer::~FastbootTcpServer() { Stop(); }

bool FastbootTcpServer::Start() {
  if (thread_.joinable()) return true;
  stopEvent_ = sys::CreateEvent(true, false);
  if (!sys::IsHeld(stopEvent_)) return false;
  listener_ = net::ListenLoopback(0, &port_);
  if (listener_ == net::kNoSocket) return false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void FastbootTcpServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (stopping_) return;
    stopping_ = true;
    net::Shutdown(connection_);
  }
  if (sys::IsHeld(stopEvent_)) sys::SetEvent(stopEvent_);
  net::Shutdown(listener_);
  if (thread_.joinable()) thread_.join();
  net::Close(listener_);
  listener_ = net::kNoSocket;
  if (sys::IsHeld(stopEvent_)) sys::CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
}

void FastbootTcpServer::Serve() {
  for (;;) {
    const net::Socket s = net::Accept(listener_);
    if (s == net::kNoSocket) return;
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (stopping_) {
        net::Close(s);
        return;
      }
      connection_ = s;
      ++connections_;
      lastError_.clear();
    }
    Session(*this, s).Run();
    {
      std::lock_guard<std::mutex> guard(mu_);
      connection_ = net::kNoSocket;
    }
    net::Close(s);
  }
}

void FastbootTcpServer::Record(Exchange exchange) {
  std::lock_guard<std::mutex> guard(mu_);
  exchanges_.push_back(std::move(exchange));
}

void FastbootTcpServer::SetError(std::string error) {
  std::lock_guard<std::mutex> guard(mu_);
  lastError_ = std::move(error);
}

double FastbootTcpServer::NowMs() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - epoch_).count();
}

std::vector<FastbootTcpServer::Exchange> FastbootTcpServer::Exchanges() const {
  std::lock_guard<std::mutex> guard(mu_);
  return exchanges_;
}

std::uint32_t FastbootTcpServer::Connections() const {
  std::lock_guard<std::mutex> guard(mu_);
  return connections_;
}

std::string FastbootTcpServer::LastError() const {
  std::lock_guard<std::mutex> guard(mu_);
  return lastError_;
}

}  // namespace sim
