#include "tests/support/device_notice.h"

#include <cstring>
#include <vector>

namespace vxtest {

ui::LResult SendDeviceNotice(ui::Hwnd window, std::uint32_t event, const std::u16string& path,
                             std::uint32_t deviceType, std::size_t nameUnits) {
  constexpr std::size_t kName = offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  const std::size_t units = nameUnits == static_cast<std::size_t>(-1) ? path.size() + 1 : nameUnits;
  std::vector<std::uint64_t> storage((kName + (path.size() + 1) * sizeof(char16_t)) / 8 + 1, 0);
  auto* record = reinterpret_cast<bus::DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  record->dbcc_size = static_cast<std::uint32_t>(kName + units * sizeof(char16_t));
  record->dbcc_devicetype = deviceType;
  record->dbcc_classguid = bus::GUID_DEVINTERFACE_USB_DOWNLOAD;
  std::memcpy(reinterpret_cast<char*>(record) + kName, path.data(), path.size() * sizeof(char16_t));
  return ui::SendMessage(window, bus::WM_DEVICECHANGE, event, reinterpret_cast<ui::LParam>(record));
}

}  // namespace vxtest
