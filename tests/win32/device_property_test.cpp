// The real bus reads an interface's location properties from the device that
// exposes it. Windows does not promise that a device information set lists its
// interfaces in the order of its device elements, and Wine lists no device of
// the class, so the set here is a fake below the system calls whose elements
// come in the reverse order of their interfaces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32_calls.h"
#include "platform/win32/win32_api.h"

namespace {

constexpr DWORD kBoards = 3;
const HDEVINFO kSet = reinterpret_cast<HDEVINFO>(0x5E7);

// Interface i is exposed by device element kBoards - 1 - i.
DWORD ElementOf(DWORD iface) { return kBoards - 1 - iface; }
std::wstring PathOf(DWORD iface) { return L"\\\\?\\usb#vid_1209&pid_0001#board" + std::to_wstring(iface); }
// A device's location names the interface it exposes, so a pairing can be checked.
std::wstring LocationOf(DWORD element) { return L"Port_#000" + std::to_wstring(element) + L" " + PathOf(ElementOf(element)); }

HDEVINFO WINAPI FakeGetClassDevs(const GUID*, PCWSTR, HWND, DWORD) { return kSet; }

BOOL WINAPI FakeEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) {
  if (set != kSet || index >= kBoards) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->Reserved = index;
  return TRUE;
}

BOOL WINAPI FakeGetDeviceInterfaceDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                         PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                         PSP_DEVINFO_DATA info) {
  const DWORD iface = static_cast<DWORD>(data->Reserved);
  const std::wstring path = PathOf(iface);
  const DWORD bytes = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                         (path.size() + 1) * sizeof(wchar_t));
  if (required != nullptr) *required = bytes;
  if (detail == nullptr || size < bytes) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  if (info != nullptr) info->DevInst = ElementOf(iface);
  return TRUE;
}

BOOL WINAPI FakeGetDeviceRegistryProperty(HDEVINFO, PSP_DEVINFO_DATA info, DWORD property, PDWORD, PBYTE buffer,
                                          DWORD size, PDWORD required) {
  std::wstring text = LocationOf(info->DevInst);
  if (property == SPDRP_LOCATION_PATHS) text += std::wstring(1, L'\0') + L"second";
  text += L'\0';
  const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (required != nullptr) *required = bytes;
  if (size < bytes) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.data(), bytes);
  return TRUE;
}

BOOL WINAPI FakeDestroyDeviceInfoList(HDEVINFO set) { return set == kSet; }

std::u16string U16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

TEST(DeviceProperty, ComesFromTheDeviceThatExposesTheInterface) {
  bus::win32::SystemCalls calls = bus::win32::RealSystemCalls();
  calls.GetClassDevs = &FakeGetClassDevs;
  calls.EnumDeviceInterfaces = &FakeEnumDeviceInterfaces;
  calls.GetDeviceInterfaceDetail = &FakeGetDeviceInterfaceDetail;
  calls.GetDeviceRegistryProperty = &FakeGetDeviceRegistryProperty;
  calls.DestroyDeviceInfoList = &FakeDestroyDeviceInfoList;
  const auto bus = bus::win32::MakeRealBus(calls);

  const bus::DeviceInfoSet set = bus->GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  ASSERT_TRUE(sys::IsHeld(set));
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; bus->EnumDeviceInterfaces(set, i); ++i, ++count) {
    char16_t path[256] = {};
    std::uint32_t required = 0;
    ASSERT_TRUE(bus->GetDeviceInterfaceDetail(set, i, path, sizeof path, &required)) << sys::GetLastError();
    EXPECT_EQ(std::u16string(path), U16(PathOf(i)));

    for (const DWORD property : {SPDRP_LOCATION_INFORMATION, SPDRP_LOCATION_PATHS}) {
      char16_t text[512] = {};
      ASSERT_TRUE(bus->GetDeviceRegistryProperty(set, i, property, text, sizeof text, &required))
          << "interface " << i << ": " << sys::GetLastError();
      // Its first string is the location of the device of this very interface.
      EXPECT_EQ(std::u16string(text), U16(LocationOf(ElementOf(i)))) << "interface " << i;
    }
  }
  EXPECT_EQ(count, kBoards);
  EXPECT_TRUE(bus->DestroyDeviceInfoList(set));
}

}  // namespace
