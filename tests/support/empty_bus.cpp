/*
 * Answers device calls as a machine with nothing plugged in would: enumeration, opens and I/O fail
 * at once with a fixed error code, and only the notification calls keep state. The reason for a
 * failure travels in the last-error value, as it does with the Windows calls these mirror. The set
 * and the registration handed out are addresses of plain ints that serve as tokens to compare. The
 * mutex lets a test read the registration state from one thread while the dialog registers on
 * another.
 */
#include "tests/support/empty_bus.h"

namespace vxtest {

namespace {
// The one (empty) device-information set handed out; never dereferenced.
int g_emptySet = 0;

bool Fail(std::uint32_t error) {
  sys::SetLastError(error);
  return false;
}
}  // namespace

// The set is not null, so a caller goes on to enumerate and meets the end of the list at index 0.
bus::DeviceInfoSet EmptyBus::GetClassDevs(const bus::Guid&) { return &g_emptySet; }

bool EmptyBus::EnumDeviceInterfaces(bus::DeviceInfoSet, std::uint32_t) { return Fail(sys::kErrorNoMoreItems); }

bool EmptyBus::GetDeviceInterfaceDetail(bus::DeviceInfoSet, std::uint32_t, char16_t*, std::uint32_t,
                                        std::uint32_t* required) {
  // The size is zeroed before the failure, so a caller that reads it whatever the result gets 0
  // and not a leftover value.
  if (required != nullptr) *required = 0;
  return Fail(sys::kErrorNoMoreItems);
}

bool EmptyBus::GetDeviceRegistryProperty(bus::DeviceInfoSet, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                                         std::uint32_t* required) {
  if (required != nullptr) *required = 0;
  return Fail(sys::kErrorNoMoreItems);
}

bool EmptyBus::DestroyDeviceInfoList(bus::DeviceInfoSet set) {
  // Nothing is freed, so the same set may be destroyed after every search; another pointer is
  // refused.
  return set == &g_emptySet ? true : Fail(sys::kErrorInvalidHandle);
}

sys::Handle EmptyBus::Open(const char16_t*, bool) {
  sys::SetLastError(sys::kErrorFileNotFound);
  return sys::InvalidHandle();
}

bool EmptyBus::Close(sys::Handle) { return Fail(sys::kErrorInvalidHandle); }

bool EmptyBus::DeviceIoControl(sys::Handle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                               std::uint32_t* returned, bus::Overlapped*) {
  if (returned != nullptr) *returned = 0;
  return Fail(sys::kErrorInvalidHandle);
}

bool EmptyBus::Write(sys::Handle, const void*, std::uint32_t, bus::Overlapped*) {
  return Fail(sys::kErrorInvalidHandle);
}

bool EmptyBus::Read(sys::Handle, void*, std::uint32_t, bus::Overlapped*) { return Fail(sys::kErrorInvalidHandle); }

bool EmptyBus::GetOverlappedResult(sys::Handle, bus::Overlapped*, std::uint32_t* transferred, bool) {
  if (transferred != nullptr) *transferred = 0;
  return Fail(sys::kErrorInvalidHandle);
}

bool EmptyBus::CancelIo(sys::Handle) { return Fail(sys::kErrorInvalidHandle); }

void* EmptyBus::RegisterDeviceNotification(ui::Hwnd window, const bus::Guid& interfaceClass) {
  std::lock_guard<std::mutex> guard(mu_);
  // Registrations share one address, so this count, not the pointer, tells how many are open.
  ++live_;
  window_ = window;
  class_ = interfaceClass;
  return &registration_;
}

bool EmptyBus::UnregisterDeviceNotification(void* registration) {
  std::lock_guard<std::mutex> guard(mu_);
  // The count cannot drop below zero: after two registrations, three closes give true, true and
  // false. The window and class are kept after a close.
  if (registration != &registration_ || live_ == 0) return Fail(sys::kErrorInvalidParameter);
  --live_;
  return true;
}

int EmptyBus::LiveRegistrations() const {
  std::lock_guard<std::mutex> guard(mu_);
  return live_;
}

ui::Hwnd EmptyBus::RegisteredWindow() const {
  std::lock_guard<std::mutex> guard(mu_);
  return window_;
}

bool EmptyBus::RegisteredClassIsDownloadDriver() const {
  std::lock_guard<std::mutex> guard(mu_);
  return class_ == bus::GUID_DEVINTERFACE_USB_DOWNLOAD;
}

}  // namespace vxtest
