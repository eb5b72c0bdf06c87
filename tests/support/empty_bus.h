// A bus with no boards attached: enumeration finds nothing, every open fails
// with "file not found", notifications register and never fire (the bus keeps
// count of the registrations still open, and of the window and class of the
// last one).
#pragma once

#include <mutex>

#include "platform/bus.h"

namespace vxtest {

class EmptyBus : public bus::Bus {
 public:
  bus::DeviceInfoSet GetClassDevs(const bus::Guid& interfaceClass) override;
  bool EnumDeviceInterfaces(bus::DeviceInfoSet set, std::uint32_t index) override;
  bool GetDeviceInterfaceDetail(bus::DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool GetDeviceRegistryProperty(bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                 void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool DestroyDeviceInfoList(bus::DeviceInfoSet set) override;
  sys::Handle Open(const char16_t* path, bool overlapped) override;
  bool Close(sys::Handle device) override;
  bool DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes,
                       void* out, std::uint32_t outBytes, std::uint32_t* returned,
                       bus::Overlapped* ov) override;
  bool Write(sys::Handle device, const void* data, std::uint32_t bytes, bus::Overlapped* ov) override;
  bool Read(sys::Handle device, void* buffer, std::uint32_t bytes, bus::Overlapped* ov) override;
  bool GetOverlappedResult(sys::Handle device, bus::Overlapped* ov, std::uint32_t* transferred,
                           bool wait) override;
  bool CancelIo(sys::Handle device) override;
  void* RegisterDeviceNotification(ui::Hwnd window, const bus::Guid& interfaceClass) override;
  bool UnregisterDeviceNotification(void* registration) override;

  int LiveRegistrations() const;
  ui::Hwnd RegisteredWindow() const;
  bool RegisteredClassIsDownloadDriver() const;

 private:
  mutable std::mutex mu_;
  int registration_ = 0;  // its address is the one registration handed out
  int live_ = 0;
  ui::Hwnd window_ = nullptr;
  bus::Guid class_{};
};

}  // namespace vxtest
