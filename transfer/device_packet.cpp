/*
 * Maps command and response codes to their names and builds the zero-filled heap requests.
 * NewDnloadPacket starts from NewDevicePacket and adds the target; a store request gets its
 * address separately, through StampStoreAddress.
 */
#include "transfer/device_packet.h"

#include <cstdlib>

#include "transfer/image_reader.h"

// A name's place is its code, so entries cannot be reordered: OXA_STORE is 8 and stands ninth. A
// name has at most 15 characters, leaving one unit for the terminating zero.
const char16_t g_wcCommandName[kCodeNameCount][kCodeNameUnits] = {
    u"OXA_DETATCH",   u"OXA_DNLOAD", u"OXA_UPLOAD",  u"OXA_GETSTATUS", u"OXA_CLRSTATUS",
    u"OXA_GETSTATE", u"OXA_ABORT",  u"OXA_DEVINFO", u"OXA_STORE",
};

const char16_t g_wcResponseName[kCodeNameCount][kCodeNameUnits] = {
    u"OK",         u"ERR_TARGET",  u"ERR_FILE", u"ERR_WRITE",   u"ERR_ERASE",
    u"ERR_VERIFY", u"ERR_ADDRESS", u"ERR_USB",  u"ERR_UNKNOWN",
};

const char16_t* CommandName(unsigned code) {
  return code < kCodeNameCount ? g_wcCommandName[code] : nullptr;
}

const char16_t* ResponseName(unsigned code) {
  return code < kCodeNameCount ? g_wcResponseName[code] : nullptr;
}

DevicePacket* NewDevicePacket(std::uint8_t bCommand) {
  auto* packet = static_cast<DevicePacket*>(std::calloc(1, sizeof(DevicePacket)));
  if (packet != nullptr) packet->bCommand = bCommand;
  return packet;
}

DevicePacket* NewDnloadPacket(std::uint32_t dwAddress, std::uint8_t bStorageType, std::uint8_t bPartition) {
  DevicePacket* packet = NewDevicePacket(OXA_DNLOAD);
  if (packet == nullptr) return nullptr;
  packet->qwAddress = dwAddress;
  packet->bStorageType = bStorageType;
  // For other storages both bytes keep calloc's 0, and the caller's bPartition is dropped.
  if (bStorageType == STORAGE_EMMC || bStorageType == STORAGE_UFS) {
    packet->bPartitionCount = 1;
    packet->bPartition = bPartition;
  }
  return packet;
}

void StampStoreAddress(DevicePacket* packet) {
  if (packet != nullptr && packet->bCommand == OXA_STORE) packet->qwAddress = kLoadAddress;
}
