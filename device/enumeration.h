// Walks the present boards of the download interface class and hands each to
// port naming. 0 when the walk ran to its end, -1 when the set or a buffer failed.
#pragma once

#include "device/dev_info.h"

int GetALLOpenDevice(DevDict* pDevDict);
int GetSingleOpenDevice(DevDict* pDevDict, const char16_t* pDevPath);
// True while the bus lists the interface `path` (case ignored). A transfer that
// fails on a board the bus no longer lists failed because the board left, even
// when its removal notice has not been handled yet.
bool IsBoardOnBus(const char16_t* path);
