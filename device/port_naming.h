// Names a board by its COM port and gives it its waiting slot back or a free slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/dev_info.h"

void CompareDevPath(const char16_t* pDevPath, const char16_t* pLocationInfo,
                    const char16_t* pLocationPath, DevDict* pDevDict);

// A naming whose slot is claimed (bFilling) while its driver is asked.
struct NamingClaim {
  int index;
  bool waiting;     // the slot of a worker waiting for this board
  bool fromSearch;  // asked by the start-up search
  std::u16string path;
  std::u16string locationInfo;
  std::u16string locationPath;
};

// For a caller that asks the driver on a thread of its own: opens the board
// once and asks its driver for the port name, into `port` (kPortNameUnits + 1
// units). False, traced, when the board cannot be opened or names no port;
// *error then holds the system's code.
constexpr std::size_t kPortNameUnits = 255;
bool RequestPortName(const char16_t* pDevPath, char16_t* port, std::uint32_t* error);
// The rest of that naming, where the board may be listed: cuts the driver's
// text and lists the board in its claimed slot, or gives the claim back when
// `port` is null (the request failed) or names nothing usable.
void CompleteDevPath(DevDict* pDevDict, const NamingClaim& claim, char16_t* port);

// Cuts the driver's text (a buffer of 255 units) to begin at the first "COM".
int TrimComPortName(char16_t* pComPort);
