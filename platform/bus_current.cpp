// The process's bus and the interface class of the boards' download driver.
#include <cstring>

#include "platform/bus.h"

namespace bus {

// Keeps the pointer through which the process reaches its bus, and the object that answers while
// none is set. Current() gives the bus last passed to SetCurrent, or the built-in one when that
// pointer is null, so callers get a reference either way. The pointer is only stored: nothing here
// deletes the bus, so it must outlive its use.
const Guid GUID_DEVINTERFACE_USB_DOWNLOAD = {
    0x8E120C45, 0x4968, 0x4188, {0xBA, 0x19, 0x9A, 0x82, 0x36, 0x1C, 0x8F, 0xA8}};

bool operator==(const Guid& a, const Guid& b) {
  // Data4 is an array, which == would compare by address, so its bytes are compared instead.
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

// The bus of a process that was given none: no board is ever present.
class NoBoards : public Bus {
 public:
  // The set is a non-null pointer, so a caller goes on to enumerate and meets "no more items" at
  // index 0: an empty list, not a failed query.
  DeviceInfoSet GetClassDevs(const Guid&) override { return this; }
  bool EnumDeviceInterfaces(DeviceInfoSet, std::uint32_t) override { return Fail(sys::kErrorNoMoreItems); }
  bool GetDeviceInterfaceDetail(DeviceInfoSet, std::uint32_t, char16_t*, std::uint32_t,
                                std::uint32_t*) override {
    return Fail(sys::kErrorNoMoreItems);
  }
  bool GetDeviceRegistryProperty(DeviceInfoSet, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                                 std::uint32_t*) override {
    return Fail(sys::kErrorNoMoreItems);
  }
  bool DestroyDeviceInfoList(DeviceInfoSet) override { return true; }
  sys::Handle Open(const char16_t*, bool) override {
    // Failure shows in the returned handle here, so Fail is called only to set the error code.
    Fail(sys::kErrorFileNotFound);
    return sys::InvalidHandle();
  }
  bool Close(sys::Handle) override { return Fail(sys::kErrorInvalidHandle); }
  bool DeviceIoControl(sys::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                       std::uint32_t*, Overlapped*) override {
    return Fail(sys::kErrorInvalidHandle);
  }
  bool Write(sys::Handle, const void*, std::uint32_t, Overlapped*) override {
    return Fail(sys::kErrorInvalidHandle);
  }
  bool Read(sys::Handle, void*, std::uint32_t, Overlapped*) override { return Fail(sys::kErrorInvalidHandle); }
  bool GetOverlappedResult(sys::Handle, Overlapped*, std::uint32_t*, bool) override {
    return Fail(sys::kErrorInvalidHandle);
  }
  bool CancelIo(sys::Handle) override { return Fail(sys::kErrorInvalidHandle); }
  void* RegisterDeviceNotification(ui::Hwnd, const Guid&) override { return this; }
  bool UnregisterDeviceNotification(void*) override { return true; }

 private:
  static bool Fail(std::uint32_t error) {
    sys::SetLastError(error);
    return false;
  }
};

NoBoards g_noBoards;
Bus* g_bus = nullptr;

}  // namespace

Bus& Current() { return g_bus != nullptr ? *g_bus : g_noBoards; }
void SetCurrent(Bus* bus) { g_bus = bus; }

}  // namespace bus
