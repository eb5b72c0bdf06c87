// The 512-byte vendor command packet that the boot loader takes, and the
// response it answers with (the same layout).
//
// Every field is little-endian. The struct is packed so that a response can be
// looked at in place in any byte buffer; the layout is checked below. A request
// is zero-filled except for the fields its command uses.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Command codes (bCommand). 0 to 6 follow the USB DFU class requests in order;
// 7 and 8 are the boot loader's own; 9 asks it to reboot and has no name.
constexpr std::uint8_t OXA_DETATCH = 0;
constexpr std::uint8_t OXA_DNLOAD = 1;
constexpr std::uint8_t OXA_UPLOAD = 2;
constexpr std::uint8_t OXA_GETSTATUS = 3;
constexpr std::uint8_t OXA_CLRSTATUS = 4;
constexpr std::uint8_t OXA_GETSTATE = 5;
constexpr std::uint8_t OXA_ABORT = 6;
constexpr std::uint8_t OXA_DEVINFO = 7;
constexpr std::uint8_t OXA_STORE = 8;
constexpr std::uint8_t OXA_REBOOT = 9;

// Response codes (bResponse). The boot loader's own list: only 0 to 4 agree
// with the DFU status values, so no DFU table may stand in for it.
constexpr std::uint8_t RESP_OK = 0;
constexpr std::uint8_t RESP_ERR_TARGET = 1;
constexpr std::uint8_t RESP_ERR_FILE = 2;
constexpr std::uint8_t RESP_ERR_WRITE = 3;
constexpr std::uint8_t RESP_ERR_ERASE = 4;
constexpr std::uint8_t RESP_ERR_VERIFY = 5;
constexpr std::uint8_t RESP_ERR_ADDRESS = 6;
constexpr std::uint8_t RESP_ERR_USB = 7;
constexpr std::uint8_t RESP_ERR_UNKNOWN = 8;

// Storage targets of an OXA_DNLOAD (bStorageType).
constexpr std::uint8_t STORAGE_EMMC = 0;
constexpr std::uint8_t STORAGE_MMC_CARD = 1;
constexpr std::uint8_t STORAGE_UFS = 2;
constexpr std::uint8_t STORAGE_UNKNOWN = 255;

// eMMC areas (bPartition); a UFS partition is its logical unit, 0 to 7.
constexpr std::uint8_t EMMC_PARTITION_BOOT = 0;
constexpr std::uint8_t EMMC_PARTITION_USER = 1;

// Name tables: nine cells of 16 units, indexed by code 0 to 8. Code 9 (the
// reboot request) has no cell.
constexpr int kCodeNameCount = 9;
constexpr int kCodeNameUnits = 16;
extern const char16_t g_wcCommandName[kCodeNameCount][kCodeNameUnits];
extern const char16_t g_wcResponseName[kCodeNameCount][kCodeNameUnits];

constexpr std::size_t kDevicePacketSize = 512;
constexpr std::size_t kPacketHeaderSize = 8;  // bCommand .. dwPayloadLength
constexpr std::size_t kPacketDataSize = kDevicePacketSize - kPacketHeaderSize;

#pragma pack(push, 1)
struct DevicePacket {
  std::uint8_t bCommand;          // 0: command code
  std::uint8_t bResponse;         // 1: response code; 0 in a request
  std::uint16_t wReserved;        // 2
  std::uint32_t dwPayloadLength;  // 4: payload bytes from offset 8; 0 in a request
  // The Data area (offsets 8..511): the request fields, or a response's payload.
  std::uint64_t qwAddress;        // 8: dnload: the script's address; store: the load address
  std::uint64_t qwImageSize;      // 16: bytes of the image that follows the packet
  std::uint8_t bStorageType;      // 24: dnload: STORAGE_*
  std::uint8_t bPartitionCount;   // 25: dnload: 1 when bPartition is used
  std::uint8_t bPartition;        // 26: dnload: eMMC area or UFS unit
  std::uint8_t bReserved[kDevicePacketSize - 27];
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "packets are laid out for a little-endian host");
static_assert(sizeof(DevicePacket) == kDevicePacketSize);
static_assert(alignof(DevicePacket) == 1);
static_assert(offsetof(DevicePacket, bCommand) == 0);
static_assert(offsetof(DevicePacket, bResponse) == 1);
static_assert(offsetof(DevicePacket, wReserved) == 2);
static_assert(offsetof(DevicePacket, dwPayloadLength) == 4);
static_assert(offsetof(DevicePacket, qwAddress) == kPacketHeaderSize);
static_assert(offsetof(DevicePacket, qwImageSize) == 16);
static_assert(offsetof(DevicePacket, bStorageType) == 24);
static_assert(offsetof(DevicePacket, bPartitionCount) == 25);
static_assert(offsetof(DevicePacket, bPartition) == 26);

// The payload area of a packet (offset 8), as bytes.
inline const std::uint8_t* PacketData(const DevicePacket* packet) {
  return reinterpret_cast<const std::uint8_t*>(packet) + kPacketHeaderSize;
}

// The name of a command or response code 0 to 8; null for any other code.
const char16_t* CommandName(unsigned code);
const char16_t* ResponseName(unsigned code);

// A new zero-filled request on the heap (calloc; the command list frees it)
// with bCommand set; null when it cannot be allocated.
DevicePacket* NewDevicePacket(std::uint8_t bCommand);
// An OXA_DNLOAD request for `dwAddress` on a storage; the partition byte is
// used for eMMC and UFS only. qwImageSize is set once the image is measured.
DevicePacket* NewDnloadPacket(std::uint32_t dwAddress, std::uint8_t bStorageType, std::uint8_t bPartition);

// The worker, immediately before it sends an OXA_STORE request, puts the load
// address into it; any other packet is left as it is.
void StampStoreAddress(DevicePacket* packet);
