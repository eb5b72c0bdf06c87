// A control request made without an OVERLAPPED on an overlapped handle (the
// worker's "devices" request) completes before the call returns, and a request
// the device never answers is cancelled after a bound instead of hanging.
//
// A message-mode pipe's transceive request stands in for the driver's: it is
// a real control request that stays pending until the board answers.
#include <gtest/gtest.h>

#include <string>

#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32.h"
#include "tests/win32/pipe_board.h"
#include "platform/win32/win32_api.h"

namespace {

constexpr std::uint32_t kPipeTransceive = 0x0011C017;  // FSCTL_PIPE_TRANSCEIVE

class ControlRequest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sys::IsHeld(dev_)) bus_.Close(dev_);
    sys::SetClockSpeed(1);
  }
  void Open(const vxtest::PipeBoard& board) {
    dev_ = bus_.Open(board.Path().c_str(), true);
    ASSERT_TRUE(sys::IsHeld(dev_)) << sys::GetLastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(::SetNamedPipeHandleState(dev_, &mode, nullptr, nullptr));
  }

  bus::Bus& bus_ = bus::win32::RealBus();
  sys::Handle dev_ = nullptr;
};

TEST_F(ControlRequest, WithoutOverlappedTheAnswerIsThereWhenTheCallReturns) {
  vxtest::PipeBoard board([](const std::string& m) {
    return m == "devices" ? std::optional<std::string>("board 0001") : std::nullopt;
  });
  Open(board);
  char out[1024] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(bus_.DeviceIoControl(dev_, kPipeTransceive, "devices", 7, out, sizeof out, &returned, nullptr))
      << sys::GetLastError();
  EXPECT_EQ(returned, 10u);
  EXPECT_EQ(std::string(out, returned), "board 0001");
}

TEST_F(ControlRequest, AnUnansweredRequestIsCancelledAfterItsBound) {
  vxtest::PipeBoard board([](const std::string&) { return std::nullopt; });
  Open(board);
  sys::SetClockSpeed(50);  // the bound passes in a fiftieth of its time
  char out[1024] = {};
  std::uint32_t returned = 99;
  const std::uint64_t start = sys::TickCountMs();
  EXPECT_FALSE(bus_.DeviceIoControl(dev_, kPipeTransceive, "devices", 7, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  EXPECT_EQ(returned, 0u);
  EXPECT_GE(sys::TickCountMs() - start, bus::win32::kSyncControlLimitMs);
  EXPECT_TRUE(board.WaitForMessages(1, 5000));
}

}  // namespace
