// The fastboot TCP relay driven by a host of our own: the transport's framing
// as the protocol gives it, download data cut into messages as the host likes,
// and hosts that break the framing or go away, after which the next
// connection is served as if nothing had happened.
// (The fastboot client and the loopback sockets are on the POSIX side only.)

#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"
#include "sim/fastboot_tcp.h"
#include "sim/sim_bus.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/wait_until.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Host {
 public:
  explicit Host(std::uint16_t port) : s_(net::ConnectLoopback(port)) {}
  ~Host() { net::Close(s_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool Connected() const { return s_ != net::kNoSocket; }
  bool Send(const std::string& raw) { return net::SendAll(s_, raw.data(), raw.size()); }
  bool SendMessage(const std::string& body) {
    std::string header(8, '\0');
    for (int i = 0; i < 8; ++i) header[i] = static_cast<char>(static_cast<std::uint64_t>(body.size()) >> (56 - 8 * i));
    return Send(header) && Send(body);
  }
  bool Handshake() {
    char reply[4];
    return Send("FB01") && net::ReceiveAll(s_, reply, 4) && std::string(reply, 4) == "FB01";
  }
  // The next message, or "<closed>" when the relay ended the connection.
  std::string Receive() {
    std::uint8_t header[8];
    if (!net::ReceiveAll(s_, header, 8)) return "<closed>";
    std::uint64_t n = 0;
    for (std::uint8_t b : header) n = n << 8 | b;
    std::string body(static_cast<std::size_t>(n), '\0');
    if (!net::ReceiveAll(s_, body.data(), body.size())) return "<closed>";
    return body;
  }
  std::string Ask(const std::string& command) { return SendMessage(command) ? Receive() : "<closed>"; }

 private:
  net::Socket s_;
};

class FastbootRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::BoardConfig c = sim::MakeBoardConfig(0);
    c.startStage = sim::Stage::kFastboot;
    c.linkBytesPerSecond = 50'000'000;
    path_ = c.path;
    bus_.AddBoard(c);
    server_ = std::make_unique<sim::FastbootTcpServer>(bus_, path_);
    ASSERT_TRUE(server_->Start());
    ASSERT_NE(server_->Port(), 0);
  }

  // A fresh host can still get an answer, and the board is no longer held.
  void ExpectServedAfterwards() {
    EXPECT_TRUE(vxtest::WaitUntil([&] { return !bus_.State(0).open; }));
    Host next(server_->Port());
    ASSERT_TRUE(next.Handshake());
    EXPECT_EQ(next.Ask("getvar:product"), "OKAYsimboard");
  }

  vxtest::FastClock clock_{10};
  sim::SimBus bus_;
  std::u16string path_;
  std::unique_ptr<sim::FastbootTcpServer> server_;
};

TEST_F(FastbootRelayTest, PassesCommandsRepliesAndDownloadDataCutAsTheHostLikes) {
  Host host(server_->Port());
  ASSERT_TRUE(host.Handshake());
  EXPECT_EQ(host.Ask("getvar:product"), "OKAYsimboard");
  EXPECT_EQ(host.Ask("getvar:nonsense"), "FAILunknown variable");

  std::string image(5 * 1024 * 1024 + 7, '\0');  // more than a piece: two in flight
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 7);
  EXPECT_EQ(host.Ask("download:00500007"), "DATA00500007");
  EXPECT_TRUE(host.SendMessage(image.substr(0, 3)));
  EXPECT_TRUE(host.SendMessage(image.substr(3, 4 * 1024 * 1024 + 1)));
  EXPECT_TRUE(host.SendMessage(image.substr(4 * 1024 * 1024 + 4)));
  EXPECT_EQ(host.Receive(), "OKAY");
  EXPECT_EQ(host.Ask("flash:boot"), "OKAY");

  const auto boot = bus_.Partition(0, "boot");
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(boot->bytes, Bytes(image.begin(), image.end()));
  const auto exchanges = server_->Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[2].command, "download:00500007");
  EXPECT_EQ(exchanges[2].dataBytes, image.size());
  EXPECT_EQ(exchanges[2].reply, "OKAY");
  EXPECT_EQ(exchanges[2].dataMessages, 3u);
  EXPECT_LE(exchanges[2].startMs, exchanges[2].endMs);
  EXPECT_EQ(server_->LastError(), "");
  // However the host cut it, the board takes the data as whole pieces.
  std::vector<std::uint32_t> writes;
  for (const sim::TranscriptEntry& t : bus_.Transcript(0))
    if (t.unit == sim::Unit::kDownload) writes.push_back(t.requested);
  EXPECT_EQ(writes, (std::vector<std::uint32_t>{sim::FastbootTcpServer::kPieceBytes,
                                                static_cast<std::uint32_t>(image.size()) - sim::FastbootTcpServer::kPieceBytes}));
}

TEST_F(FastbootRelayTest, CommandWithTrailingZeroIsTakenAsTheBoardTakesIt) {
  Host host(server_->Port());
  ASSERT_TRUE(host.Handshake());
  EXPECT_EQ(host.Ask(std::string("getvar:version\0", 15)), "OKAY0.4");
  EXPECT_EQ(server_->Exchanges().at(0).command, "getvar:version");
}

struct BrokenHost {
  const char* name;
  std::string handshake;              // sent first
  std::vector<std::string> messages;  // then these, framed
  std::string raw;                    // then these bytes as they are
  const char* error;                  // the relay's reason; empty: the host simply left
  bool boardMidDownload;              // the board still waits for data afterwards
};

class BrokenHostTest : public FastbootRelayTest, public ::testing::WithParamInterface<BrokenHost> {};

TEST_P(BrokenHostTest, EndsTheConnectionAndServesTheNext) {
  const BrokenHost& c = GetParam();
  {
    Host host(server_->Port());
    ASSERT_TRUE(host.Connected());
    if (c.handshake == "FB01") {
      ASSERT_TRUE(host.Handshake());
    } else {
      ASSERT_TRUE(host.Send(c.handshake));
    }
    for (const std::string& m : c.messages) host.SendMessage(m);
    if (!c.raw.empty()) host.Send(c.raw);
    if (c.error[0] != '\0') {
      // The relay closes its end; replies that came before are passed over.
      std::string got;
      for (int i = 0; i < 4 && got != "<closed>"; ++i) got = host.Receive();
      EXPECT_EQ(got, "<closed>");
    }
  }
  // The session ends and lets the board go; its reason is kept until the next one.
  EXPECT_TRUE(vxtest::WaitUntil([&] { return !bus_.State(0).open; }));
  EXPECT_TRUE(vxtest::WaitUntil([&] { return server_->LastError().rfind(c.error, 0) == 0; }))
      << server_->LastError();
  if (c.boardMidDownload) {
    Host next(server_->Port());
    EXPECT_TRUE(next.Handshake());
  } else {
    ExpectServedAfterwards();
  }
  EXPECT_EQ(server_->Connections(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, BrokenHostTest,
    ::testing::Values(
        BrokenHost{"BadHandshake", "XY01", {}, "", "bad handshake", false},
        BrokenHost{"EmptyCommand", "FB01", {}, std::string(8, '\0'), "command of 0 bytes", false},
        BrokenHost{"CommandTooLong", "FB01", {std::string(5000, 'a')}, "", "command of 5000 bytes", false},
        BrokenHost{"MoreDataThanAnnounced", "FB01", {"download:00000004", "12345678"}, "", "download message", true},
        BrokenHost{"LeavesMidDownload", "FB01", {"download:00001000", "1234"}, "", "", true},
        BrokenHost{"LeavesMidHeader", "FB01", {}, std::string("\0\0\0", 3), "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastbootRelayTest, BoardOffTheBusIsAnsweredWithFail) {
  ASSERT_TRUE(bus_.Unplug(0));
  Host host(server_->Port());
  ASSERT_TRUE(host.Handshake());
  EXPECT_EQ(host.Ask("getvar:product"), "FAILboard not on the bus");
}

TEST_F(FastbootRelayTest, StopEndsAConnectionInProgress) {
  Host host(server_->Port());
  ASSERT_TRUE(host.Handshake());
  EXPECT_EQ(host.Ask("download:00100000"), "DATA00100000");
  const auto t0 = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(host.Receive(), "<closed>");
  EXPECT_FALSE(bus_.State(0).open);
}

}  // namespace

#endif  // _WIN32
