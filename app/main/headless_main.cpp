// The program without a window: starts the main dialog on the headless ui,
// prints what it shows (caption, list columns, buttons, path box, Auto Run
// box), closes it as the system-menu close would, and ends.
//
// No board driver exists here, so the bus has no boards.
#include <cstdio>
#include <string>
#include <thread>

#include "app/main_dlg.h"
#include "platform/bus.h"
#include "platform/headless/headless.h"
#include "platform/sys.h"

namespace {

// A bus with nothing attached: enumeration finds no interface, opens fail,
// notifications register and never fire.
class NoBoardsBus : public bus::Bus {
 public:
  bus::DeviceInfoSet GetClassDevs(const bus::Guid&) override { return this; }
  bool EnumDeviceInterfaces(bus::DeviceInfoSet, std::uint32_t) override { return Fail(sys::kErrorNoMoreItems); }
  bool GetDeviceInterfaceDetail(bus::DeviceInfoSet, std::uint32_t, char16_t*, std::uint32_t,
                                std::uint32_t*) override {
    return Fail(sys::kErrorNoMoreItems);
  }
  bool GetDeviceRegistryProperty(bus::DeviceInfoSet, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                                 std::uint32_t*) override {
    return Fail(sys::kErrorNoMoreItems);
  }
  bool DestroyDeviceInfoList(bus::DeviceInfoSet) override { return true; }
  sys::Handle Open(const char16_t*, bool) override {
    sys::SetLastError(sys::kErrorFileNotFound);
    return sys::InvalidHandle();
  }
  bool Close(sys::Handle) override { return Fail(sys::kErrorInvalidHandle); }
  bool DeviceIoControl(sys::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                       std::uint32_t*, bus::Overlapped*) override {
    return Fail(sys::kErrorInvalidHandle);
  }
  bool Write(sys::Handle, const void*, std::uint32_t, bus::Overlapped*) override {
    return Fail(sys::kErrorInvalidHandle);
  }
  bool Read(sys::Handle, void*, std::uint32_t, bus::Overlapped*) override { return Fail(sys::kErrorInvalidHandle); }
  bool GetOverlappedResult(sys::Handle, bus::Overlapped*, std::uint32_t*, bool) override {
    return Fail(sys::kErrorInvalidHandle);
  }
  bool CancelIo(sys::Handle) override { return Fail(sys::kErrorInvalidHandle); }
  void* RegisterDeviceNotification(ui::Hwnd, const bus::Guid&) override { return this; }
  bool UnregisterDeviceNotification(void*) override { return true; }

 private:
  static bool Fail(std::uint32_t error) {
    sys::SetLastError(error);
    return false;
  }
};

constexpr std::uint32_t kStartBoundMs = 10000;

}  // namespace

int main() {
  using ui::headless::Driver;
  static NoBoardsBus noBoards;  // outlives every thread of the program
  bus::SetCurrent(&noBoards);

  std::thread app([] {
    Csample_applicationApp theApp;
    theApp.InitInstance();
  });

  if (!Driver::WaitForDialog(IDD_MAIN_DIALOG, kStartBoundMs)) {
    std::fprintf(stderr, "velastro-headless: the main dialog did not come up\n");
    sys::ExitProcess(1);
  }
  Driver::WaitIdle(kStartBoundMs);
  const std::string shown = sys::WideToAnsi(ui::headless::DescribeDialog());
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);

  Driver::Close();
  app.join();
  return 0;
}
