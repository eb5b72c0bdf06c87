// Port naming on the real bus, with a board behind a named pipe whose
// transceive request stands in for the driver's port-name request: a board
// that answers is named, and one that never answers fails the naming after the
// bus's bound instead of holding the calling thread (the dialog's, for an
// arrival) for good. velastro-cli list asks the same question and is held to
// the same bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cli/board_serial.h"
#include "device/dev_info.h"
#include "device/port_naming.h"
#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32.h"
#include "tests/support/dialog_harness.h"
#include "tests/win32/pipe_board.h"
#include "platform/win32/win32_api.h"

namespace {

constexpr std::uint32_t kPipeTransceive = 0x0011C017;  // FSCTL_PIPE_TRANSCEIVE

// The real bus, with the port-name request sent as a pipe transceive.
class PipeDriverBus final : public bus::Bus {
 public:
  bus::DeviceInfoSet GetClassDevs(const bus::Guid& g) override { return real_.GetClassDevs(g); }
  bool EnumDeviceInterfaces(bus::DeviceInfoSet s, std::uint32_t i) override {
    return real_.EnumDeviceInterfaces(s, i);
  }
  bool GetDeviceInterfaceDetail(bus::DeviceInfoSet s, std::uint32_t i, char16_t* p, std::uint32_t c,
                                std::uint32_t* r) override {
    return real_.GetDeviceInterfaceDetail(s, i, p, c, r);
  }
  bool GetDeviceRegistryProperty(bus::DeviceInfoSet s, std::uint32_t i, std::uint32_t p, void* b,
                                 std::uint32_t c, std::uint32_t* r) override {
    return real_.GetDeviceRegistryProperty(s, i, p, b, c, r);
  }
  bool DestroyDeviceInfoList(bus::DeviceInfoSet s) override { return real_.DestroyDeviceInfoList(s); }

  sys::Handle Open(const char16_t* path, bool overlapped) override {
    sys::Handle h = real_.Open(path, overlapped);
    if (sys::IsHeld(h)) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    }
    return h;
  }
  bool Close(sys::Handle d) override { return real_.Close(d); }
  bool DeviceIoControl(sys::Handle d, std::uint32_t code, const void* in, std::uint32_t inBytes, void* out,
                       std::uint32_t outBytes, std::uint32_t* returned, bus::Overlapped* ov) override {
    if (code != bus::IOCTL_GET_COMPORT_NAME) return real_.DeviceIoControl(d, code, in, inBytes, out, outBytes, returned, ov);
    static const char kAsk[] = "comport";
    return real_.DeviceIoControl(d, kPipeTransceive, kAsk, sizeof kAsk - 1, out, outBytes, returned, ov);
  }
  bool Write(sys::Handle d, const void* b, std::uint32_t n, bus::Overlapped* ov) override {
    return real_.Write(d, b, n, ov);
  }
  bool Read(sys::Handle d, void* b, std::uint32_t n, bus::Overlapped* ov) override { return real_.Read(d, b, n, ov); }
  bool GetOverlappedResult(sys::Handle d, bus::Overlapped* ov, std::uint32_t* n, bool wait) override {
    return real_.GetOverlappedResult(d, ov, n, wait);
  }
  bool CancelIo(sys::Handle d) override { return real_.CancelIo(d); }
  void* RegisterDeviceNotification(ui::Hwnd w, const bus::Guid& g) override {
    return real_.RegisterDeviceNotification(w, g);
  }
  bool UnregisterDeviceNotification(void* r) override { return real_.UnregisterDeviceNotification(r); }

 private:
  bus::Bus& real_ = bus::win32::RealBus();
};

std::string Utf16Bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

class PortNamingWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = &bus::Current();
    bus::SetCurrent(&bus_);
    InitDevDict(&dict_, nullptr);
  }
  void TearDown() override {
    FinishDevDict(&dict_);
    bus::SetCurrent(previous_);
    sys::SetClockSpeed(1);
  }

  // Names the board on a thread of its own, as the dialog's thread would;
  // true when the naming returned within `realMs`.
  bool NameWithin(const vxtest::PipeBoard& board, std::uint32_t realMs) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    namer_ = std::thread([this, path = board.Path(), done] {
      CompareDevPath(path.c_str(), u"Port_#0001.Hub_#0002", u"PCIROOT(0)#USB(1)", &dict_);
      done->store(true);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done->load() && std::chrono::steady_clock::now() < end) ::Sleep(5);
    return done->load();
  }

  vxtest::TraceCapture traces_;
  PipeDriverBus bus_;
  bus::Bus* previous_ = nullptr;
  DevDict dict_;
  std::thread namer_;
};

TEST_F(PortNamingWin32, ABoardThatAnswersIsNamedAndListed) {
  vxtest::PipeBoard board([](const std::string& m) {
    return m == "comport" ? std::optional<std::string>(Utf16Bytes(u"\\Device\\COM7")) : std::nullopt;
  });
  ASSERT_TRUE(NameWithin(board, 20000));
  namer_.join();
  EXPECT_EQ(std::u16string(dict_.hHandleInfo[0].wcComPort), u"COM7") << traces_.Log().Dump();
  EXPECT_EQ(std::u16string(dict_.hHandleInfo[0].DevPath), board.Path());
  ReleaseDevInfo(&dict_.hHandleInfo[0]);
}

TEST_F(PortNamingWin32, ABoardThatNeverAnswersFailsTheNamingAfterTheBound) {
  auto board = std::make_unique<vxtest::PipeBoard>([](const std::string&) { return std::nullopt; });
  sys::SetClockSpeed(50);  // the 5 s bound passes in a tenth of a second
  const std::uint64_t start = sys::TickCountMs();
  const bool returned = NameWithin(*board, 20000);
  EXPECT_TRUE(returned) << "the naming still waits for the board";
  if (returned) {
    EXPECT_GE(sys::TickCountMs() - start, bus::win32::kSyncControlLimitMs);
    EXPECT_TRUE(board->WaitForMessages(1, 5000)) << "the request reached the board";
    EXPECT_EQ(traces_.Log().Count(u"CompareDevPath - IOCTL_GET_COMPORT_NAME DeviceIoControl Fail GetLastEror( 31 )"),
              1)
        << traces_.Log().Dump();
    EXPECT_EQ(traces_.Log().Count(u"CompareDevPath END\n"), 0);
    for (const DevInfo& slot : dict_.hHandleInfo) EXPECT_EQ(slot.DevPath[0], 0);
  }
  // A naming that still waits ends when the board goes away.
  board.reset();
  namer_.join();
}

// list asks every board for its port name: a silent driver may not hold it.
TEST_F(PortNamingWin32, ListReadsThePortOfABoardThatNeverAnswersWithinTheBound) {
  auto board = std::make_unique<vxtest::PipeBoard>([](const std::string&) { return std::nullopt; });
  sys::SetClockSpeed(50);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::u16string port;
  std::thread list([&, path = board->Path(), done] {
    port = cli::ReadPortText(bus_, path);
    done->store(true);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done->load() && std::chrono::steady_clock::now() < end) ::Sleep(5);
  EXPECT_TRUE(done->load()) << "list still waits for the board";
  EXPECT_TRUE(board->WaitForMessages(1, 5000)) << "the request reached the board";
  board.reset();  // ends a request that still waits
  list.join();
  EXPECT_EQ(port, u"(unnamed)");
}

}  // namespace
