// The packet as bytes on the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/script/script_test_util.h"
#include "transfer/device_packet.h"

namespace {

// Takes the packet's whole 512 bytes, so a stray value in a field that no test names also fails
// the comparison.
std::string Bytes(const DevicePacket* packet) { return std::string(reinterpret_cast<const char*>(packet), 512); }

TEST(DevicePacket, AStoreRequestAsSentCarriesTheLoadAddress) {
  DevicePacket* store = NewDevicePacket(OXA_STORE);
  ASSERT_NE(store, nullptr);
  store->qwImageSize = 3;
  // Non-zero bytes over the whole address field prove that stamping writes all eight of them. The
  // result, 00 14 02 02 from offset 8, reads as 0x02021400.
  std::memset(reinterpret_cast<std::uint8_t*>(store) + 8, 0xEE, 8);  // whatever was left there
  StampStoreAddress(store);
  EXPECT_EQ(Bytes(store), scripttest::Packet({{0, 0x08}, {9, 0x14}, {10, 0x02}, {11, 0x02}, {16, 3}}));
  // The packet belongs to the caller and is given back with free, not delete.
  std::free(store);

  DevicePacket* dnload = NewDnloadPacket(0x1000, STORAGE_UFS, 3);
  ASSERT_NE(dnload, nullptr);
  StampStoreAddress(dnload);  // only a store request is stamped
  EXPECT_EQ(Bytes(dnload), scripttest::Packet({{0, 0x01}, {9, 0x10}, {24, 2}, {25, 1}, {26, 3}}));
  std::free(dnload);
}

TEST(DevicePacket, OnlyEmmcAndUfsCarryAPartitionByte) {
  struct Case {
    std::uint8_t storage;
    std::string bytes;
  };
  // Each call passes partition 1, but only the eMMC packet shows it, in bytes 25 and 26; the other
  // two drop it.
  for (const Case& c : {Case{STORAGE_EMMC, scripttest::Packet({{0, 1}, {24, 0}, {25, 1}, {26, 1}})},
                        Case{STORAGE_MMC_CARD, scripttest::Packet({{0, 1}, {24, 1}})},
                        Case{STORAGE_UNKNOWN, scripttest::Packet({{0, 1}, {24, 0xFF}})}}) {
    DevicePacket* packet = NewDnloadPacket(0, c.storage, 1);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(Bytes(packet), c.bytes) << int{c.storage};
    std::free(packet);
  }
}

TEST(DevicePacket, NamesCoverCodes0To8Only) {
  EXPECT_EQ(std::u16string(CommandName(OXA_DEVINFO)), u"OXA_DEVINFO");
  // Reboot is code 9, one past the last name; such codes give null, so a caller must check before
  // printing.
  EXPECT_EQ(CommandName(OXA_REBOOT), nullptr);
  EXPECT_EQ(std::u16string(ResponseName(RESP_ERR_VERIFY)), u"ERR_VERIFY");
  EXPECT_EQ(ResponseName(9), nullptr);
}

}  // namespace
