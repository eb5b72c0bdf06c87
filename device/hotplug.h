// Start-up search and arrival handling (the removal is the dialog's OnDeviceChange).
#pragma once

#include <cstdint>
#include <string>

#include "device/dev_info.h"

// Thread routine; parameter: the DevDict. 0, or 0xFFFFFFFF for a null parameter.
std::uint32_t DevSearchThread(void* pParam);
int DeviceCheck(DevDict* pDevDict, const char16_t* pDevPath);
// The interface path of a device-interface notice (WM_DEVICECHANGE's lParam).
// False for notices of other device types and for a record whose name does
// not end inside it.
bool NoticePath(std::uintptr_t dwData, std::u16string* path);
