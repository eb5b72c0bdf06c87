// The SetupDi side of the real bus where no board of the download class is
// present: an empty set that ends cleanly, the start-up search and an arrival
// that list nothing, and the registration for arrival and removal notices.
#include <gtest/gtest.h>

#include <memory>

#include "device/dev_info.h"
#include "device/enumeration.h"
#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/win32/bus_win32.h"

namespace {
constexpr std::uint32_t kLocationInformation = bus::SPDRP_LOCATION_INFORMATION;
}

#include "platform/win32/win32_api.h"

namespace {

bus::Bus& RealBus() { return bus::win32::RealBus(); }

TEST(RealBusEnumeration, NoBoardOfTheClassGivesAnEmptySetThatEndsCleanly) {
  const bus::DeviceInfoSet set = RealBus().GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  ASSERT_NE(set, sys::InvalidHandle()) << sys::GetLastError();
  EXPECT_FALSE(RealBus().EnumDeviceInterfaces(set, 0));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorNoMoreItems);
  char16_t path[256];
  std::uint32_t required = 0;
  EXPECT_FALSE(RealBus().GetDeviceInterfaceDetail(set, 0, path, sizeof path, &required));
  char16_t property[1024];
  EXPECT_FALSE(RealBus().GetDeviceRegistryProperty(set, 0, kLocationInformation, property,
                                                   sizeof property, &required));
  EXPECT_TRUE(RealBus().DestroyDeviceInfoList(set));
  // A set that is gone is refused, not walked.
  EXPECT_FALSE(RealBus().EnumDeviceInterfaces(set, 0));
}

TEST(RealBusEnumeration, TheSearchAndAnArrivalListNothing) {
  bus::SetCurrent(&RealBus());
  ui::ListView noList;
  auto dict = std::make_unique<DevDict>();
  InitDevDict(dict.get(), &noList);
  EXPECT_EQ(GetALLOpenDevice(dict.get()), 0);
  EXPECT_EQ(GetSingleOpenDevice(dict.get(), u"\\\\?\\usb#vid_1209&pid_0001#5&1&0#{8e120c45-4968-4188-ba19-9a82361c8fa8}"), 0);
  for (const DevInfo& slot : dict->hHandleInfo) EXPECT_EQ(GetSlotState(slot), SlotState::Free);
  FinishDevDict(dict.get());
  bus::SetCurrent(nullptr);
}

TEST(RealBusNotifications, AWindowRegistersForTheClassAndUnregisters) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"velastro-notify", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  void* registration = RealBus().RegisterDeviceNotification(window, bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  EXPECT_NE(registration, nullptr) << sys::GetLastError();
  EXPECT_TRUE(RealBus().UnregisterDeviceNotification(registration));
  EXPECT_FALSE(RealBus().UnregisterDeviceNotification(nullptr));
  ::DestroyWindow(window);
}

}  // namespace
