// The system calls under the real bus, as one table. The product uses the
// system's own; the Windows tests put a driver or a device list in their place
// where Wine cannot show one (a driver that ignores a cancel, devices whose
// interfaces come in another order than their elements).
#pragma once

#include <memory>

#include "platform/bus.h"
#include "platform/win32/win32_api.h"

namespace bus::win32 {

struct SystemCalls {
  decltype(&::SetupDiGetClassDevsW) GetClassDevs;
  decltype(&::SetupDiEnumDeviceInterfaces) EnumDeviceInterfaces;
  decltype(&::SetupDiGetDeviceInterfaceDetailW) GetDeviceInterfaceDetail;
  decltype(&::SetupDiGetDeviceRegistryPropertyW) GetDeviceRegistryProperty;
  decltype(&::SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList;
  decltype(&::DeviceIoControl) DeviceIoControl;
  decltype(&::CancelIo) CancelIo;
  decltype(&::CancelIoEx) CancelIoEx;
  decltype(&::GetOverlappedResult) GetOverlappedResult;
};

// The system's own calls.
SystemCalls RealSystemCalls();
// A real bus on the given calls.
std::unique_ptr<Bus> MakeRealBus(const SystemCalls& calls);

}  // namespace bus::win32
