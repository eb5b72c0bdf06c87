// The real bus on a simulated board served over a named pipe: overlapped
// writes and reads of whole units, time-outs, cancels, a wait woken by another
// thread, the exclusive open, and a control request made without an
// OVERLAPPED on an overlapped handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32.h"
#include "tests/win32/pipe_board.h"

namespace {

using vxtest::PipeBoard;

std::string Pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

// One overlapped transfer as the worker makes it: a fresh auto-reset event.
struct Transfer {
  bus::Overlapped ov{};
  Transfer() { ov.hEvent = sys::CreateEvent(false, false); }
  ~Transfer() { sys::CloseHandle(ov.hEvent); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

class PipeBus : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sys::IsHeld(dev_)) bus_.Close(dev_);
    sys::SetClockSpeed(1);
  }

  sys::Handle OpenBoard(const PipeBoard& board) {
    dev_ = bus_.Open(board.Path().c_str(), true);
    return dev_;
  }

  // Starts a transfer and waits for it at most `ms` on the sys clock;
  // returns the bytes of a completed transfer, -1 on a time-out (left pending).
  long long Run(bool read, void* buffer, std::uint32_t bytes, Transfer& t, std::uint32_t ms) {
    const bool done = read ? bus_.Read(dev_, buffer, bytes, &t.ov) : bus_.Write(dev_, buffer, bytes, &t.ov);
    if (!done) {
      EXPECT_EQ(sys::GetLastError(), sys::kErrorIoPending);
      if (sys::WaitForSingleObject(t.ov.hEvent, ms) != sys::kWaitObject0) return -1;
    }
    std::uint32_t n = 0;
    EXPECT_TRUE(bus_.GetOverlappedResult(dev_, &t.ov, &n, false)) << sys::GetLastError();
    return n;
  }

  bus::Bus& bus_ = bus::win32::RealBus();
  sys::Handle dev_ = nullptr;
};

struct UnitCase {
  const char* name;
  std::size_t writeBytes;
  std::size_t replyBytes;
};

class PipeBusUnits : public PipeBus, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(PipeBusUnits, OneWriteIsOneMessageAndOneReadOneWholeReply) {
  const UnitCase c = GetParam();
  const std::string reply = Pattern(c.replyBytes, 'r');
  PipeBoard board([&](const std::string&) { return reply; });
  ASSERT_TRUE(sys::IsHeld(OpenBoard(board))) << sys::GetLastError();

  std::string unit = Pattern(c.writeBytes, 'w');
  Transfer w;
  EXPECT_EQ(Run(false, unit.data(), static_cast<std::uint32_t>(unit.size()), w, 5000),
            static_cast<long long>(c.writeBytes));
  ASSERT_TRUE(board.WaitForMessages(1, 5000));
  EXPECT_EQ(board.Received().at(0), unit);

  std::string in(1024, '\0');
  Transfer r;
  const long long got = Run(true, in.data(), static_cast<std::uint32_t>(in.size()), r, 5000);
  ASSERT_EQ(got, static_cast<long long>(c.replyBytes));
  EXPECT_EQ(in.substr(0, c.replyBytes), reply);
}

INSTANTIATE_TEST_SUITE_P(Units, PipeBusUnits,
                         ::testing::Values(UnitCase{"Packet", 512, 512}, UnitCase{"FastbootText", 14, 7},
                                           UnitCase{"FullChunk", 4096000, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipeBus, ASilentBoardTimesOutAndTheCancelReadsAsGenFailure) {
  PipeBoard board([](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(sys::IsHeld(OpenBoard(board)));
  sys::SetClockSpeed(20);  // the 1 s limit passes in 50 ms

  char in[512];
  Transfer r;
  ASSERT_EQ(Run(true, in, sizeof in, r, 1000), -1) << "no reply, so the wait must time out";
  std::uint32_t n = 99;
  EXPECT_FALSE(bus_.GetOverlappedResult(dev_, &r.ov, &n, false));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorIoIncomplete);

  EXPECT_TRUE(bus_.CancelIo(dev_));
  EXPECT_FALSE(bus_.GetOverlappedResult(dev_, &r.ov, &n, true));
  // The system says ERROR_OPERATION_ABORTED; the program reads the driver's code.
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  EXPECT_EQ(n, 0u);
}

TEST_F(PipeBus, AWaitWokenByAnotherThreadFindsThePendingReadThenTheHandleGoesOn) {
  PipeBoard board([](const std::string& m) { return m == "ping" ? std::optional<std::string>("pong") : std::nullopt; });
  ASSERT_TRUE(sys::IsHeld(OpenBoard(board)));

  char in[512] = {};
  Transfer r;
  ASSERT_FALSE(bus_.Read(dev_, in, sizeof in, &r.ov));
  ASSERT_EQ(sys::GetLastError(), sys::kErrorIoPending);
  // A removal signals the worker's event while its read is still pending.
  std::thread remover([&] { sys::SetEvent(r.ov.hEvent); });
  EXPECT_EQ(sys::WaitForSingleObject(r.ov.hEvent, sys::kInfinite), sys::kWaitObject0);
  remover.join();
  std::uint32_t n = 99;
  EXPECT_FALSE(bus_.GetOverlappedResult(dev_, &r.ov, &n, false));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorIoIncomplete);

  // Waiting for the result waits for the transfer, not for the spent signal.
  EXPECT_TRUE(bus_.CancelIo(dev_));
  EXPECT_FALSE(bus_.GetOverlappedResult(dev_, &r.ov, &n, true));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  EXPECT_EQ(n, 0u);

  std::string ping = "ping";
  Transfer w, r2;
  EXPECT_EQ(Run(false, ping.data(), 4, w, 5000), 4);
  EXPECT_EQ(Run(true, in, sizeof in, r2, 5000), 4);
  EXPECT_EQ(std::string(in, 4), "pong");
}

TEST_F(PipeBus, OpenIsExclusiveAndABoardCanBeOpenedAgainAfterClose) {
  PipeBoard board([](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(sys::IsHeld(OpenBoard(board)));
  ASSERT_TRUE(board.WaitForConnections(1, 5000));
  const sys::Handle second = bus_.Open(board.Path().c_str(), true);
  EXPECT_EQ(second, sys::InvalidHandle());
  if (sys::IsHeld(second)) bus_.Close(second);

  EXPECT_TRUE(bus_.Close(dev_));
  dev_ = nullptr;
  // The board serves the next open once it has seen the close.
  for (int i = 0; i < 500 && !sys::IsHeld(dev_); ++i) {
    dev_ = bus_.Open(board.Path().c_str(), false);
    if (!sys::IsHeld(dev_)) sys::Sleep(2);
  }
  ASSERT_TRUE(sys::IsHeld(dev_));
  EXPECT_TRUE(board.WaitForConnections(2, 5000));
}

TEST_F(PipeBus, AMissingBoardDoesNotOpen) {
  EXPECT_EQ(bus_.Open(u"\\\\.\\pipe\\velastro-no-such-board", true), sys::InvalidHandle());
  EXPECT_EQ(sys::GetLastError(), sys::kErrorFileNotFound);
  EXPECT_EQ(bus_.Open(nullptr, true), sys::InvalidHandle());
  EXPECT_FALSE(bus_.Close(nullptr));
  EXPECT_FALSE(bus_.Close(sys::InvalidHandle()));
}

TEST_F(PipeBus, AFailedStartIsReportedAtOnce) {
  PipeBoard board([](const std::string&) { return std::nullopt; });
  ASSERT_TRUE(sys::IsHeld(OpenBoard(board)));
  Transfer t;
  // A write on a closed handle fails when it is started, with nothing pending.
  ASSERT_TRUE(bus_.Close(dev_));
  char data[16] = {};
  EXPECT_FALSE(bus_.Write(dev_, data, sizeof data, &t.ov));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidHandle);
  dev_ = nullptr;
}

}  // namespace
