// Walks the present boards of the download interface class and hands each to
// port naming. 0 when the walk ran to its end, -1 when the set or a buffer failed.
#pragma once

#include "device/dev_info.h"

int GetALLOpenDevice(DevDict* pDevDict);
int GetSingleOpenDevice(DevDict* pDevDict, const char16_t* pDevPath);
