// The simulated bus as the driver: enumeration, opens, control codes,
// overlapped completion, cancel, close, unplug and notices.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/headless/headless.h"
#include "resources/resource.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/notice_hold.h"
#include "tests/support/modal_thread.h"

namespace simtest {
namespace {

using sim::Stage;

// Exercises the simulated bus through its driver-style calls: list the boards, open one by its
// path, start transfers, then wait for, cancel or cut them off. A call that returns false may only
// be pending, so the tests read the last error straight after it and fetch the outcome with
// GetOverlappedResult. Arrival and removal notices are delivered apart from the calls that cause
// them, so tests with a window wait for delivery before they look at what it saw.
class Bus : public SimBench {};

TEST_F(Bus, EnumerationListsPresentBoardsWithExactSizesAndProperties) {
  AddBoard(Stage::kBootRom);
  // Added but not plugged in, so the set below holds the first and the third board, and index 1
  // means the third.
  const int absent = AddBoard([](sim::BoardConfig&) {}, false);
  const int third = AddBoard([](sim::BoardConfig& c) {
    c.locationInfo.clear();
    c.locationPaths = {u"A", u"BC"};
  });
  bus::DeviceInfoSet set = bus.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  ASSERT_NE(set, sys::InvalidHandle());
  ASSERT_TRUE(bus.EnumDeviceInterfaces(set, 0));
  ASSERT_TRUE(bus.EnumDeviceInterfaces(set, 1));
  EXPECT_FALSE(bus.EnumDeviceInterfaces(set, 2));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorNoMoreItems);

  // Detail: size first, then the path.
  const std::u16string path0 = bus.State(0).path;
  std::uint32_t required = 0;
  // Without a buffer the call fails but reports the size needed, in bytes: two for each character
  // and two for the terminator.
  EXPECT_FALSE(bus.GetDeviceInterfaceDetail(set, 0, nullptr, 0, &required));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInsufficientBuffer);
  EXPECT_EQ(required, (path0.size() + 1) * 2);
  std::vector<char16_t> buffer(required / 2);
  // One character short is refused rather than cut.
  EXPECT_FALSE(bus.GetDeviceInterfaceDetail(set, 0, buffer.data(), required - 2, &required));
  ASSERT_TRUE(bus.GetDeviceInterfaceDetail(set, 0, buffer.data(), required, nullptr));
  EXPECT_EQ(std::u16string(buffer.data()), path0);

  // Properties: a string, a multi-string, a missing one.
  char16_t prop[1024] = {};
  ASSERT_TRUE(bus.GetDeviceRegistryProperty(set, 0, bus::SPDRP_LOCATION_INFORMATION, prop, sizeof prop, &required));
  EXPECT_EQ(std::u16string(prop), sim::MakeBoardConfig(0).locationInfo);
  EXPECT_EQ(required, (std::u16string(prop).size() + 1) * 2);
  ASSERT_TRUE(bus.GetDeviceRegistryProperty(set, 1, bus::SPDRP_LOCATION_PATHS, prop, sizeof prop, &required));
  // A list ends in an extra terminator: 2 + 3 + 1 = 6 characters, 12 bytes.
  EXPECT_EQ(required, 12u);  // "A\0BC\0\0"
  EXPECT_EQ(std::u16string(prop, 6), std::u16string(u"A\0BC\0\0", 6));
  // The size needed is reported on failure too, so a caller can retry with a larger buffer.
  EXPECT_FALSE(bus.GetDeviceRegistryProperty(set, 1, bus::SPDRP_LOCATION_PATHS, prop, 10, &required));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInsufficientBuffer);
  EXPECT_EQ(required, 12u);
  // The third board's location text was cleared, which makes the property missing rather than an
  // empty string.
  EXPECT_FALSE(bus.GetDeviceRegistryProperty(set, 1, bus::SPDRP_LOCATION_INFORMATION, prop, sizeof prop, &required));
  EXPECT_TRUE(bus.DestroyDeviceInfoList(set));
  // The first call ended the set, so its handle is no longer accepted.
  EXPECT_FALSE(bus.DestroyDeviceInfoList(set));

  // A set is a snapshot: a board that arrives later is not in it.
  set = bus.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  bus.Plug(absent);
  EXPECT_FALSE(bus.EnumDeviceInterfaces(set, 2));
  bus.DestroyDeviceInfoList(set);
  set = bus.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  // The fresh set holds all three boards, so index 2 exists now.
  EXPECT_TRUE(bus.EnumDeviceInterfaces(set, 2));
  bus.DestroyDeviceInfoList(set);
  (void)third;

  bus::Guid other = bus::GUID_DEVINTERFACE_USB_DOWNLOAD;
  // One changed bit makes it another interface class, for which no board is listed.
  other.Data1 ^= 1;
  set = bus.GetClassDevs(other);
  EXPECT_FALSE(bus.EnumDeviceInterfaces(set, 0));
  bus.DestroyDeviceInfoList(set);
}

TEST_F(Bus, OpenIsExclusiveIgnoresLetterCaseAndFailsForAbsentPaths) {
  const int id = AddBoard(Stage::kFastboot);
  std::u16string path = bus.State(id).path;
  sys::Handle h = bus.Open(path.c_str(), true);
  ASSERT_TRUE(sys::IsHeld(h));
  EXPECT_TRUE(bus.State(id).open);
  // Raises a to z by hand, so the path differs from the board's own in letter case alone. The
  // sharing error below then proves that it was matched to the open board.
  for (auto& c : path) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  EXPECT_EQ(bus.Open(path.c_str(), false), sys::InvalidHandle());
  EXPECT_EQ(sys::GetLastError(), sys::kErrorSharingViolation);
  ASSERT_TRUE(bus.Close(h));
  EXPECT_FALSE(bus.Close(h));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidHandle);
  h = bus.Open(path.c_str(), false);
  ASSERT_TRUE(sys::IsHeld(h));
  bus.Close(h);
  EXPECT_EQ(bus.Open(u"\\\\?\\USB#nothing", true), sys::InvalidHandle());
  EXPECT_EQ(sys::GetLastError(), sys::kErrorFileNotFound);
  bus.Unplug(id);
  EXPECT_EQ(bus.Open(path.c_str(), true), sys::InvalidHandle());
  // An unplugged board's path gives the same error as a path that never existed.
  EXPECT_EQ(sys::GetLastError(), sys::kErrorFileNotFound);
}

TEST_F(Bus, ControlCodesGiveThePortNameAndTheDeviceInfo) {
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.comPort = u"\\Device\\COM7";
    c.deviceInfo = u"AP SIM-7";
  });
  sys::Handle h = bus.Open(bus.State(id).path.c_str(), false);
  char16_t port[255] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(bus.DeviceIoControl(h, bus::IOCTL_GET_COMPORT_NAME, nullptr, 0, port, sizeof port, &returned, nullptr));
  EXPECT_EQ(std::u16string(port), u"\\Device\\COM7");
  // 12 characters and the terminator, two bytes each: 13 * 2 = 26.
  EXPECT_EQ(returned, 26u);
  // A buffer of 10 bytes cannot hold the name; the call fails and sets the count to 0, so the 26
  // from before does not linger.
  EXPECT_FALSE(bus.DeviceIoControl(h, bus::IOCTL_GET_COMPORT_NAME, nullptr, 0, port, 10, &returned, nullptr));
  EXPECT_EQ(returned, 0u);

  // Without an OVERLAPPED the request completes in the call.
  std::uint8_t info[1024] = {};
  ASSERT_TRUE(bus.DeviceIoControl(h, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, info, sizeof info, &returned, nullptr));
  std::u16string text;
  // The text starts after two leading bytes, with the low byte of each character first, and ends
  // at a zero pair.
  for (std::size_t i = 2; info[i] != 0 || info[i + 1] != 0; i += 2) text += static_cast<char16_t>(info[i] | info[i + 1] << 8);
  EXPECT_EQ(text, u"AP SIM-7");
  // Two leading bytes, 8 characters of two bytes and a two-byte terminator.
  EXPECT_EQ(returned, 2u + 16u + 2u);

  // With one it pends and signals.
  std::memset(info, 0, sizeof info);
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  // False with kErrorIoPending means started, not failed. The buffer and the Overlapped must stay
  // alive until the request has completed.
  EXPECT_FALSE(bus.DeviceIoControl(h, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, info, sizeof info, &returned, &ov));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorIoPending);
  ASSERT_EQ(sys::WaitForSingleObject(ov.hEvent, kDueMs), sys::kWaitObject0);
  ASSERT_TRUE(bus.GetOverlappedResult(h, &ov, &returned, false));
  EXPECT_EQ(returned, 20u);
  EXPECT_EQ(info[2], 'A');
  sys::CloseHandle(ov.hEvent);

  EXPECT_FALSE(bus.DeviceIoControl(h, 0x22E00C, nullptr, 0, info, sizeof info, &returned, nullptr));
  bus.Close(h);
}

TEST_F(Bus, CancelCompletesAPendingTransferWithZeroBytesAndGenFailure) {
  const int id = AddBoard(Stage::kFastboot);
  sys::Handle h = OpenBoard(id);
  std::uint8_t buffer[1024];
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  // Nothing to say: the read pends.
  EXPECT_FALSE(bus.Read(h, buffer, sizeof buffer, &ov));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorIoPending);
  // Starts at a value other than 0, so the 0 checked at the end must have been written by a call.
  std::uint32_t n = 99;
  EXPECT_FALSE(bus.GetOverlappedResult(h, &ov, &n, false));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorIoIncomplete);
  EXPECT_EQ(sys::WaitForSingleObject(ov.hEvent, 200), sys::kWaitTimeout);
  // Another thread's cancel leaves this thread's transfer alone.
  std::thread([&] { EXPECT_TRUE(bus.CancelIo(h)); }).join();
  EXPECT_FALSE(bus.GetOverlappedResult(h, &ov, &n, false));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorIoIncomplete);
  ASSERT_TRUE(bus.CancelIo(h));
  // A wait of 0 ms succeeds only if the event is already set, so the transfer must be complete
  // when CancelIo returns.
  EXPECT_EQ(sys::WaitForSingleObject(ov.hEvent, 0), sys::kWaitObject0);
  EXPECT_FALSE(bus.GetOverlappedResult(h, &ov, &n, true));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  EXPECT_EQ(n, 0u);
  // The board is unharmed: the next command is answered.
  EXPECT_EQ(Ask(h, Text("getvar:version")), "OKAY0.4");
  sys::CloseHandle(ov.hEvent);
  bus.Close(h);
}

TEST_F(Bus, CloseCancelsEveryTransferOfTheHandle) {
  const int id = AddBoard(Stage::kFastboot);
  sys::Handle h = OpenBoard(id);
  std::uint8_t buffer[64];
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  EXPECT_FALSE(bus.Read(h, buffer, sizeof buffer, &ov));
  // Unlike CancelIo, Close also ends transfers that another thread started. The result call below
  // waits for completion, so a transfer left pending would hang the test.
  std::thread([&] { EXPECT_TRUE(bus.Close(h)); }).join();
  std::uint32_t n = 7;
  EXPECT_FALSE(bus.GetOverlappedResult(h, &ov, &n, true));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(bus.State(id).open);
  sys::CloseHandle(ov.hEvent);
}

TEST_F(Bus, UnplugMidTransferFailsItAndLaterCallsOnTheHandle) {
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kBootRom;
    c.linkBytesPerSecond = 1000000;  // a 4096000-byte chunk takes about 4 s of sys time
  });
  sys::Handle h = OpenBoard(id);
  // The frame adds 10 bytes to the image, which makes the 4096000 bytes of the chunk.
  const Bytes chunk = Frame(Pattern(4095990));
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  EXPECT_FALSE(bus.Write(h, chunk.data(), static_cast<std::uint32_t>(chunk.size()), &ov));
  // Still pending after 500 ms, so the unplug below does hit a transfer under way.
  EXPECT_EQ(sys::WaitForSingleObject(ov.hEvent, 500), sys::kWaitTimeout);
  ASSERT_TRUE(bus.Unplug(id));
  ASSERT_EQ(sys::WaitForSingleObject(ov.hEvent, kDueMs), sys::kWaitObject0);
  std::uint32_t n = 1;
  EXPECT_FALSE(bus.GetOverlappedResult(h, &ov, &n, false));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorGenFailure);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(bus.Write(h, chunk.data(), 10, &ov));
  // The transfer under way failed with kErrorGenFailure; calls made after the unplug get this
  // error instead.
  EXPECT_EQ(sys::GetLastError(), sys::kErrorDeviceNotConnected);
  std::uint32_t returned;
  char16_t port[64];
  EXPECT_FALSE(bus.DeviceIoControl(h, bus::IOCTL_GET_COMPORT_NAME, nullptr, 0, port, sizeof port, &returned, nullptr));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorDeviceNotConnected);
  // The handle outlives its board and still has to be closed by its owner.
  EXPECT_TRUE(bus.Close(h));
  EXPECT_FALSE(bus.Partition(id, "rom@02021400").has_value());
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0"}));
  // Plugged back, it is a new device: a new open works.
  ASSERT_TRUE(bus.Plug(id));
  h = OpenBoard(id);
  EXPECT_TRUE(sys::IsHeld(h));
  bus.Close(h);
  sys::CloseHandle(ov.hEvent);
}

TEST_F(Bus, WaitedForWriteWithoutOverlappedCompletesInTheCall) {
  const int id = AddBoard(Stage::kFastboot);
  sys::Handle h = bus.Open(bus.State(id).path.c_str(), false);
  const Bytes command = Text("getvar:product");
  // With no Overlapped to wait on, a true result means that the write is finished, and the read
  // below can follow at once.
  ASSERT_TRUE(bus.Write(h, command.data(), static_cast<std::uint32_t>(command.size()), nullptr));
  std::uint8_t reply[64] = {};
  ASSERT_TRUE(bus.Read(h, reply, sizeof reply, nullptr));
  // The buffer was zero-filled, so the 12-byte reply is terminated for the string comparison.
  EXPECT_STREQ(reinterpret_cast<char*>(reply), "OKAYsimboard");
  EXPECT_FALSE(bus.Write(h, command.data(), 0, nullptr));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidParameter);
  bus.Close(h);
}

// A window that records the notices it gets and asks the bus about each
// arrival from inside its handler, as the dialog does.
class NoticeWindow : public ui::Dialog {
 public:
  // The bus is borrowed and must outlive the window, whose handler calls it.
  explicit NoticeWindow(sim::SimBus* bus) : ui::Dialog(IDD_ABOUTBOX), bus_(bus) {}
  bool OnInitDialog() override {
    // Published for the test thread, which registers this window; hwnd is atomic because the
    // dialog runs on the modal thread.
    hwnd = GetSafeHwnd();
    return true;
  }
  bool OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) override {
    if (msg != bus::WM_DEVICECHANGE) return false;
    const auto* hdr = reinterpret_cast<const bus::DEV_BROADCAST_HDR*>(lParam);
    const auto* rec = reinterpret_cast<const bus::DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    // The name runs on past the declared end of the record, so it is reached by its offset and
    // read up to its terminator.
    const char16_t* name = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(rec) +
                                                            offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    bool openable = false;
    if (wParam == bus::DBT_DEVICEARRIVAL) {
      // This works only if the bus holds no lock that Open or Close needs while it delivers a
      // notice.
      sys::Handle h = bus_->Open(name, false);  // back into the bus from the handler
      openable = sys::IsHeld(h);
      if (openable) bus_->Close(h);
    }
    // Taken after the bus calls, so mu is not held while the bus runs.
    std::lock_guard<std::mutex> lock(mu);
    // The name goes into a string of its own, so the entry stays valid after the notice record is
    // gone.
    seen.push_back({static_cast<std::uint32_t>(wParam), hdr->dbch_devicetype, name, rec->dbcc_size,
                    rec->dbcc_classguid == bus::GUID_DEVINTERFACE_USB_DOWNLOAD, openable});
    *result = 1;
    return true;
  }
  struct Seen {
    std::uint32_t event, type;
    std::u16string name;
    std::uint32_t size;
    bool classMatches, openable;
  };
  std::atomic<ui::Hwnd> hwnd{nullptr};
  std::mutex mu;
  // The handler adds entries under mu; the tests read them without it, once the modal thread has
  // been closed.
  std::vector<Seen> seen;

 private:
  sim::SimBus* bus_;
};

TEST_F(Bus, NoticesReachRegisteredWindowsInOrderAndHandlersMayCallTheBus) {
  NoticeWindow window(&bus);
  // Declared after the window and so destroyed before it.
  vxtest::ModalThread modal;
  ASSERT_TRUE(modal.Start(window));
  // Needs the handle set by OnInitDialog, and comes before AddBoard so that the first arrival is
  // heard.
  void* reg = bus.RegisterDeviceNotification(window.hwnd, bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  ASSERT_NE(reg, nullptr);
  const int id = AddBoard(Stage::kFastboot);
  const std::u16string path = bus.State(id).path;
  // Opens are exclusive: while the handler still holds the board, OpenBoard would meet a sharing
  // violation.
  ASSERT_TRUE(bus.WaitNoticesDelivered(kRealMs));  // the handler opens it first
  sys::Handle h = OpenBoard(id);
  EXPECT_EQ(Ask(h, Text("reboot")), "OKAY");  // re-enumerates into the boot ROM
  ASSERT_TRUE(WaitStage(id, Stage::kBootRom));
  bus.Close(h);
  // The second arrival must be delivered before the window is unregistered, or it could be missed.
  ASSERT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  ASSERT_TRUE(bus.UnregisterDeviceNotification(reg));
  // Comes after the unregistration: the notice trail gets this fourth entry, while the window
  // stays at three.
  bus.Unplug(id);
  ASSERT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  ASSERT_TRUE(modal.Close());

  ASSERT_EQ(window.seen.size(), 3u);
  const std::uint32_t events[] = {bus::DBT_DEVICEARRIVAL, bus::DBT_DEVICEREMOVECOMPLETE, bus::DBT_DEVICEARRIVAL};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& s = window.seen[i];
    EXPECT_EQ(s.event, events[i]);
    EXPECT_EQ(s.type, bus::DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_EQ(s.name, path);
    EXPECT_TRUE(s.classMatches);
    // The size covers the fixed part up to the name plus the whole name with its terminator, so it
    // grows with the path.
    EXPECT_EQ(s.size, offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * 2);
  }
  EXPECT_TRUE(window.seen[0].openable);
  EXPECT_TRUE(window.seen[2].openable);
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0", "+0", "-0"}));
}

// A window hears only of the boards that came or went after it registered,
// however late the notifier gets to a notice. The notifier is held inside the
// first board's notice while a second board arrives and the window registers:
// without the rule the window would hear of the second arrival, and a dialog
// that listed that board by its start-up search would take the stale arrival
// for the board coming back and stop its worker.
TEST_F(Bus, NoticesQueuedBeforeARegistrationNeverReachThatWindow) {
  vxtest::NoticeHold hold(bus, kRealMs);
  const int early = AddBoard(Stage::kBootRom);
  // The notifier must be inside the first notice before the second board is added, so that the
  // second arrival is sure to queue up.
  ASSERT_TRUE(hold.WaitHeld(kRealMs));
  const int late = AddBoard(Stage::kBootRom);  // queued behind the held notice

  NoticeWindow window(&bus);
  vxtest::ModalThread modal;
  ASSERT_TRUE(modal.Start(window));
  void* reg = bus.RegisterDeviceNotification(window.hwnd, bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  ASSERT_NE(reg, nullptr);
  ASSERT_TRUE(bus.Unplug(early));  // after the registration: heard
  // The hold must end before the wait below, as the queued notices cannot be delivered while the
  // notifier is stuck.
  hold.Release();
  ASSERT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  ASSERT_TRUE(bus.UnregisterDeviceNotification(reg));
  ASSERT_TRUE(modal.Close());

  // The window hears a removal without its arrival: what counts is when the board came or went,
  // not when the notice is delivered.
  ASSERT_EQ(window.seen.size(), 1u);
  EXPECT_EQ(window.seen[0].event, bus::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(window.seen[0].name, bus.State(early).path);
  const std::string a = std::to_string(early), b = std::to_string(late);
  // The trail has the late board's arrival too, so that notice did go out and was kept from this
  // window alone.
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+" + a, "+" + b, "-" + a}));
}

}  // namespace
}  // namespace simtest
