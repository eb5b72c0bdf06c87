// A control request made without an OVERLAPPED on an overlapped handle (the
// worker's "devices" request) completes before the call returns, and a request
// the device never answers is cancelled after a bound instead of hanging.
//
// A message-mode pipe's transceive request stands in for the driver's: it is
// a real control request that stays pending until the board answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32.h"
#include "platform/win32/bus_win32_calls.h"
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

// A driver below the system calls, for what a pipe cannot do: a request that
// ignores its cancel. It keeps the request's OVERLAPPED and output buffer, as
// a driver does, and may write into them after the caller has given up.
struct FakeDriver {
  enum class Kind { AnswersAtOnce, HonoursTheCancel, IgnoresTheCancel };
  Kind kind = Kind::AnswersAtOnce;
  OVERLAPPED* ov = nullptr;
  void* out = nullptr;
  DWORD outBytes = 0;
  int cancels = 0;
};
FakeDriver g_driver;

constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
const char kAnswer[] = "COM9";

BOOL WINAPI FakeDeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID out, DWORD outBytes, LPDWORD got,
                                LPOVERLAPPED ov) {
  if (g_driver.kind == FakeDriver::Kind::AnswersAtOnce) {
    std::memcpy(out, kAnswer, sizeof kAnswer);
    *got = sizeof kAnswer;
    ov->Internal = 0;
    ov->InternalHigh = sizeof kAnswer;
    return TRUE;
  }
  g_driver.ov = ov;
  g_driver.out = out;
  g_driver.outBytes = outBytes;
  ov->Internal = STATUS_PENDING;
  ::SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL WINAPI FakeCancelIoEx(HANDLE, LPOVERLAPPED ov) {
  if (ov != g_driver.ov) return FALSE;  // the request asked for, and no other
  ++g_driver.cancels;
  if (g_driver.kind == FakeDriver::Kind::HonoursTheCancel && g_driver.ov != nullptr) {
    g_driver.ov->InternalHigh = 0;
    g_driver.ov->Internal = kStatusCancelled;
    ::SetEvent(g_driver.ov->hEvent);
  }
  return TRUE;
}

BOOL WINAPI FakeGetOverlappedResult(HANDLE, LPOVERLAPPED ov, LPDWORD n, BOOL) {
  *n = 0;
  if (ov->Internal == STATUS_PENDING) {
    ::SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (ov->Internal != 0) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  *n = static_cast<DWORD>(ov->InternalHigh);
  return TRUE;
}

struct DriverCase {
  const char* name;
  FakeDriver::Kind kind;
  bool ok;
  std::uint32_t error;     // when not ok
  std::uint32_t minSysMs;  // the call lasts at least this long on the sys clock
  std::uint32_t maxSysMs;  // and at most this long
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class ControlRequestDriver : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override {
    g_driver = FakeDriver{};
    bus::win32::SystemCalls calls = bus::win32::RealSystemCalls();
    calls.DeviceIoControl = &FakeDeviceIoControl;
    calls.CancelIoEx = &FakeCancelIoEx;
    calls.GetOverlappedResult = &FakeGetOverlappedResult;
    bus_ = bus::win32::MakeRealBus(calls);
  }
  void TearDown() override { sys::SetClockSpeed(1); }

  std::unique_ptr<bus::Bus> bus_;
};

TEST_P(ControlRequestDriver, TheCallReturnsWithinItsBoundsWhateverTheDriverDoes) {
  const DriverCase c = GetParam();
  g_driver.kind = c.kind;
  sys::SetClockSpeed(50);
  std::vector<char> out(510, '\0');
  std::uint32_t returned = 99;
  const std::uint64_t start = sys::TickCountMs();
  const bool ok = bus_->DeviceIoControl(reinterpret_cast<sys::Handle>(0x4321), bus::IOCTL_GET_COMPORT_NAME,
                                        nullptr, 0, out.data(), static_cast<std::uint32_t>(out.size()), &returned,
                                        nullptr);
  const std::uint64_t took = sys::TickCountMs() - start;
  const std::uint32_t error = sys::GetLastError();
  EXPECT_EQ(ok, c.ok);
  EXPECT_GE(took, c.minSysMs);
  EXPECT_LE(took, c.maxSysMs);
  if (c.ok) {
    EXPECT_EQ(returned, sizeof kAnswer);
    EXPECT_STREQ(out.data(), kAnswer);
    return;
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(g_driver.cancels, 1);
  ASSERT_NE(g_driver.out, nullptr);
  EXPECT_NE(g_driver.out, static_cast<void*>(out.data())) << "the driver must not hold the caller's buffer";
  if (c.kind == FakeDriver::Kind::IgnoresTheCancel) {
    // The driver ends the abandoned request long after: into memory that is
    // still its own, never the caller's.
    std::memcpy(g_driver.out, kAnswer, sizeof kAnswer);
    g_driver.ov->InternalHigh = sizeof kAnswer;
    g_driver.ov->Internal = 0;
    ::SetEvent(g_driver.ov->hEvent);
    EXPECT_EQ(std::string(out.data()), "");
  }
}

constexpr std::uint32_t kLimit = bus::win32::kSyncControlLimitMs;
constexpr std::uint32_t kGrace = bus::win32::kCancelGraceMs;
// The upper bounds only say that the call returns: at 50 times speed a real
// hundred milliseconds of a busy machine are five seconds on the sys clock.
INSTANTIATE_TEST_SUITE_P(
    Drivers, ControlRequestDriver,
    ::testing::Values(DriverCase{"AnswersAtOnce", FakeDriver::Kind::AnswersAtOnce, true, 0, 0, kLimit},
                      DriverCase{"HonoursTheCancel", FakeDriver::Kind::HonoursTheCancel, false,
                                 sys::kErrorGenFailure, kLimit, kLimit + kGrace + kLimit},
                      // Still held by the driver: the caller can tell the board stays held.
                      DriverCase{"IgnoresTheCancel", FakeDriver::Kind::IgnoresTheCancel, false,
                                 sys::kErrorIoPending, kLimit + kGrace, kLimit + kGrace + kLimit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
