// Fastboot over TCP: the transport itself. The common fastboot client driving
// a simulated board through it is tests/peer/fastboot_client_test.cpp.
#ifndef _WIN32

#include "platform/net.h"
#include "sim/fastboot_tcp.h"
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;

class FastbootTcp : public SimBench {
 protected:
  void SetUp() override {
    // The relay bounds each board transfer on the sys clock; on the real clock
    // that bound outlasts a slow (sanitizer) build copying the data.
    sys::SetClockSpeed(1);
    id = AddBoard([](sim::BoardConfig& c) {
      c.startStage = Stage::kFastboot;
      c.linkBytesPerSecond = 40000000;
      c.latencyUs = 125;
    });
    server = std::make_unique<sim::FastbootTcpServer>(bus, bus.State(id).path);
    ASSERT_TRUE(server->Start());
    ASSERT_NE(server->Port(), 0);
  }
  void TearDown() override { server.reset(); }

  static void PutBe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
  }
  static bool SendMessage(net::Socket s, const Bytes& payload) {
    std::uint8_t header[8];
    PutBe64(header, payload.size());
    return net::SendAll(s, header, 8) && net::SendAll(s, payload.data(), payload.size());
  }
  static bool ReceiveMessage(net::Socket s, Bytes* payload) {
    std::uint8_t header[8];
    if (!net::ReceiveAll(s, header, 8)) return false;
    std::uint64_t n = 0;
    for (std::uint8_t b : header) n = n << 8 | b;
    if (n > 1u << 20) return false;
    payload->resize(n);
    return n == 0 || net::ReceiveAll(s, payload->data(), n);
  }

  int id = -1;
  std::unique_ptr<sim::FastbootTcpServer> server;
};

TEST_F(FastbootTcp, HandshakeThenLengthPrefixedMessagesEachWay) {
  net::Socket s = net::ConnectLoopback(server->Port());
  ASSERT_NE(s, net::kNoSocket);
  ASSERT_TRUE(net::SendAll(s, "FB01", 4));
  char hello[4];
  ASSERT_TRUE(net::ReceiveAll(s, hello, 4));
  EXPECT_EQ(std::string(hello, 4), "FB01");
  Bytes reply;
  ASSERT_TRUE(SendMessage(s, Text("getvar:version")));
  ASSERT_TRUE(ReceiveMessage(s, &reply));
  EXPECT_EQ(AsText(reply), "OKAY0.4");
  // A download whose data comes as one long message, written to the board in pieces.
  const Bytes image = Pattern(5000000, 11);
  ASSERT_TRUE(SendMessage(s, Text("download:004c4b40")));
  ASSERT_TRUE(ReceiveMessage(s, &reply));
  EXPECT_EQ(AsText(reply), "DATA004c4b40");
  ASSERT_TRUE(SendMessage(s, image));
  ASSERT_TRUE(ReceiveMessage(s, &reply));
  EXPECT_EQ(AsText(reply), "OKAY");
  ASSERT_TRUE(SendMessage(s, Text("flash:system")));
  ASSERT_TRUE(ReceiveMessage(s, &reply));
  EXPECT_EQ(AsText(reply), "OKAY");
  EXPECT_EQ(bus.Partition(id, "system")->bytes, image);
  // While the connection holds the board, nobody else can open it.
  EXPECT_EQ(bus.Open(bus.State(id).path.c_str(), true), sys::InvalidHandle());
  net::Close(s);
  EXPECT_TRUE(bus.WaitFor(id, [](const sim::BoardState& st) { return !st.open; }, kRealMs));
  EXPECT_EQ(server->Connections(), 1u);
  EXPECT_EQ(server->LastError(), "");
  const auto exchanges = server->Exchanges();
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[1].command, "download:004c4b40");
  EXPECT_EQ(exchanges[1].reply, "OKAY");
  EXPECT_EQ(exchanges[1].dataBytes, image.size());
}

TEST_F(FastbootTcp, WrongHandshakeIsDropped) {
  net::Socket s = net::ConnectLoopback(server->Port());
  ASSERT_NE(s, net::kNoSocket);
  ASSERT_TRUE(net::SendAll(s, "HELO", 4));
  char c;
  EXPECT_FALSE(net::ReceiveAll(s, &c, 1));
  net::Close(s);
  EXPECT_EQ(server->LastError(), "bad handshake");
  EXPECT_FALSE(bus.State(id).open);
}

}  // namespace
}  // namespace simtest

#endif  // _WIN32
