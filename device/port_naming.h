// Names a board by its COM port and gives it its waiting slot back or a free slot.
#pragma once

#include "device/dev_info.h"

void CompareDevPath(const char16_t* pDevPath, const char16_t* pLocationInfo,
                    const char16_t* pLocationPath, DevDict* pDevDict);
// Cuts the driver's text (a buffer of 255 units) to begin at the first "COM".
int TrimComPortName(char16_t* pComPort);
