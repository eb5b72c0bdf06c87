// Writes a board's response packet into that board's log, one DeviceLog line
// per field.
#pragma once

#include <cstdint>

#include "device/dev_info.h"
#include "transfer/device_packet.h"

// A log line holds at most 1023 characters, so a long payload is dumped over
// several "Data : " lines of this many bytes each.
constexpr std::uint32_t kDumpBytesPerLine = 256;

// Dumps the first `dwReceived` bytes at `pRespPkt` (at most 512 are looked at;
// nothing beyond `dwReceived` is read). Header bytes that were not received
// read as 0, as in the worker's zeroed receive buffer. A payload length larger
// than what arrived dumps what arrived and says so.
void _PrintRespPkt(DevInfo* pDevInfo, const DevicePacket* pRespPkt, std::uint32_t dwReceived);
