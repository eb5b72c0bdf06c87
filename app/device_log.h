// A board's log line: "[<port>]" then the formatted text; traced and posted to
// the dialog as WM_ADD_LOG_STRING. Safe on any thread; a line that cannot be
// allocated is dropped.
#pragma once

#include "device/dev_info.h"

// Reads the slot's port under the table's lock: never call with it held.
void DeviceLog(DevInfo* pDevInfo, const char16_t* format, ...);

// Posts a heap line (malloc/calloc) to the dialog as WM_ADD_LOG_STRING; from
// then on the dialog frees it. When the post fails (the dialog is gone) the line
// is freed here. True when posted.
bool PostLogLine(char16_t* line);

// A worker's posted line: formatted into a heap text of 1024 units, without the
// port prefix and without a trace. Dropped when it cannot be allocated.
void PostLogText(const char16_t* format, ...);
