// Start-up search and arrival handling (the removal is the dialog's OnDeviceChange).
#pragma once

#include <cstdint>

#include "device/dev_info.h"

// Thread routine; parameter: the DevDict. 0, or 0xFFFFFFFF for a null parameter.
std::uint32_t DevSearchThread(void* pParam);
int DeviceCheck(DevDict* pDevDict, const char16_t* pDevPath);
