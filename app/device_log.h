// A board's log line: "[<port>]" then the formatted text; traced and posted to
// the dialog as WM_ADD_LOG_STRING. Safe on any thread; a line that cannot be
// allocated is dropped.
#pragma once

#include "device/dev_info.h"

void DeviceLog(DevInfo* pDevInfo, const char16_t* format, ...);
