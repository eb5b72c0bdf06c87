// Loopback sockets on Winsock: what the simulated board's TCP relay relies on.
// Data arrives whole and in order however the system cuts it; a shutdown from
// another thread ends a blocked accept or receive (Winsock does not end them
// on its own); a port in use is not taken twice; a peer that goes away ends
// the receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

// A listener on a free port, and one connection to it from each side.
struct Link {
  net::Socket listener = net::kNoSocket;
  net::Socket client = net::kNoSocket;
  net::Socket server = net::kNoSocket;
  std::uint16_t port = 0;

  Link() {
    listener = net::ListenLoopback(0, &port);
    if (listener == net::kNoSocket) return;
    client = net::ConnectLoopback(port);
    if (client != net::kNoSocket) server = net::Accept(listener);
  }
  ~Link() {
    for (net::Socket s : {client, server, listener}) net::Close(s);
  }
  bool Ok() const { return server != net::kNoSocket && client != net::kNoSocket && port != 0; }
};

TEST(Winsock, BytesArriveWholeAndInOrderBothWays) {
  Link link;
  ASSERT_TRUE(link.Ok());
  // More than the system buffers at once: the sender runs on a thread of its own.
  std::vector<std::uint8_t> sent(8u << 20);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  std::atomic<bool> sentOk{false};
  std::thread sender([&] { sentOk = net::SendAll(link.client, sent.data(), sent.size()); });
  std::vector<std::uint8_t> got(sent.size());
  // In uneven pieces, as a reader of framed messages asks for them.
  std::size_t at = 0;
  for (std::size_t piece = 1; at < got.size(); piece = piece * 3 + 7) {
    const std::size_t n = std::min(piece, got.size() - at);
    ASSERT_TRUE(net::ReceiveAll(link.server, got.data() + at, n)) << "at " << at;
    at += n;
  }
  sender.join();
  EXPECT_TRUE(sentOk.load());
  EXPECT_TRUE(got == sent);

  const char reply[] = "OKAY";
  ASSERT_TRUE(net::SendAll(link.server, reply, 4));
  char back[4] = {};
  ASSERT_TRUE(net::ReceiveAll(link.client, back, 4));
  EXPECT_EQ(std::string(back, 4), "OKAY");
}

// What a relay's stop does while its threads wait: Shutdown on the socket.
TEST(Winsock, AShutdownFromAnotherThreadEndsABlockedAcceptAndReceive) {
  Link link;
  ASSERT_TRUE(link.Ok());
  std::atomic<int> accepted{-2};
  std::atomic<int> received{-2};
  std::thread acceptor([&] { accepted = net::Accept(link.listener) == net::kNoSocket ? 0 : 1; });
  std::thread receiver([&] {
    char byte;
    received = net::ReceiveAll(link.server, &byte, 1) ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both are waiting by now
  EXPECT_EQ(accepted.load(), -2);
  EXPECT_EQ(received.load(), -2);
  net::Shutdown(link.listener);
  net::Shutdown(link.server);
  acceptor.join();
  receiver.join();
  EXPECT_EQ(accepted.load(), 0);
  EXPECT_EQ(received.load(), 0);
}

TEST(Winsock, APeerThatGoesAwayEndsTheReceiveAndTheSend) {
  Link link;
  ASSERT_TRUE(link.Ok());
  ASSERT_TRUE(net::SendAll(link.client, "ab", 2));
  net::Close(link.client);
  link.client = net::kNoSocket;
  char four[4];
  EXPECT_FALSE(net::ReceiveAll(link.server, four, 4)) << "two bytes came, then the end";
  // The reset reaches a sender within a few writes.
  std::vector<char> block(1 << 16, 'x');
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) failed = !net::SendAll(link.server, block.data(), block.size());
  EXPECT_TRUE(failed);
}

TEST(Winsock, APortInUseIsNotTakenTwiceAndNobodyListeningRefusesTheConnection) {
  std::uint16_t port = 0;
  const net::Socket first = net::ListenLoopback(0, &port);
  ASSERT_NE(first, net::kNoSocket);
  std::uint16_t again = 0;
  const net::Socket second = net::ListenLoopback(port, &again);
  EXPECT_EQ(second, net::kNoSocket);
  net::Close(second);
  net::Close(first);
  EXPECT_EQ(net::ConnectLoopback(port), net::kNoSocket);
}

}  // namespace
