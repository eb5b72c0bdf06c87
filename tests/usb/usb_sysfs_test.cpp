// What polling without udev reads from sysfs: a device's ids and whether it
// has a fastboot interface, from the `descriptors` attribute; and which
// entries are devices, and which cannot be read whole yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/libusb/usb_sysfs.h"

namespace {

namespace fs = std::filesystem;
using bus::usb::ParseDescriptors;

// Two hex digits make one byte; a lone last digit would be dropped.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return bytes;
}

// 1209:0003, one configuration (total length 0x20) with one interface.
const std::string kDevice = "120100020000004009120300000101020301";
// The nine bytes of a configuration descriptor, then the descriptors it holds. `total` is written
// low byte first, 0x20 as 2000, and must count everything from the configuration on: 9 + 9 + 14 =
// 32 for one interface with two endpoints. Other contents need their own `total`.
std::string Config(const std::string& interface, const std::string& endpoints, int total = 0x20) {
  char length[8];
  std::snprintf(length, sizeof length, "%02x%02x", total & 0xFF, total >> 8);
  return "0902" + std::string(length) + "01010080" + "32" + interface + endpoints;
}
// Setting 0, two endpoints, class ff, subclass 42, protocol 03.
const std::string kFastbootItf = "0904000002ff420300";
// Bulk endpoints 0x01 (OUT) and 0x81 (IN), seven bytes each.
const std::string kBulkOutIn = "07050102000200" "07058102000200";

// `fastboot` is compared only where `ok` is true.
struct DescriptorCase {
  const char* name;
  std::string hex;
  bool ok;
  bool fastboot;
};

TEST(UsbSysfs, DescriptorsGiveTheIdsAndTheFastbootInterface) {
  // One endpoint makes 25 bytes (0x19), a second interface descriptor 41 (0x29); there the
  // fastboot class is on setting 1, which must not count. 34 digits are 17 of the device
  // descriptor's 18 bytes, and 0x40 claims 64 bytes where 32 follow. A length of 0 must be
  // refused, as stepping by it would never advance.
  const DescriptorCase cases[] = {
      {"fastboot", kDevice + Config(kFastbootItf, kBulkOutIn), true, true},
      {"vendor interface", kDevice + Config("0904000002ff000000", kBulkOutIn), true, false},
      {"fastboot without bulk IN", kDevice + Config("0904000001ff420300", "07050102000200", 0x19), true, false},
      {"fastboot on another setting",
       kDevice + Config("0904000000ff000000" + std::string("0904000102ff420300"), kBulkOutIn, 0x29), true, false},
      {"not configured", kDevice, true, false},
      {"device descriptor cut short", kDevice.substr(0, 34), false, false},
      {"configuration past the end", kDevice + Config(kFastbootItf, kBulkOutIn, 0x40), false, false},
      {"a descriptor of length 0", kDevice + Config("0004000002ff420300", kBulkOutIn), false, false},
  };
  for (const DescriptorCase& c : cases) {
    bus::usb::UsbId id;
    // Starts true, so an expected false has to be written by ParseDescriptors.
    bool fastboot = true;
    EXPECT_EQ(ParseDescriptors(FromHex(c.hex), &id, &fastboot), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(id, (bus::usb::UsbId{0x1209, 0x0003})) << c.name;
    EXPECT_EQ(fastboot, c.fastboot) << c.name;
  }
}

TEST(UsbSysfs, ListsDevicesAndKeepsThoseNotReadableWholeApart) {
  const fs::path root = fs::temp_directory_path() / ("velastro-sysfs-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto put = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file, std::ios::binary) << text;
  };
  const std::vector<std::uint8_t> d = FromHex(kDevice + Config(kFastbootItf, kBulkOutIn));
  // Built from iterators because the descriptors contain zero bytes.
  const std::string descriptors(d.begin(), d.end());
  // usb1 is a root hub and 1-1.3:1.0 an interface; neither may appear in either list, although
  // usb1 gets whole descriptors.
  for (const char* dir : {"usb1", "1-1.3", "1-1.3:1.0", "1-1.4", "2-1.10"}) {
    put(std::string(dir) + "/busnum", dir[0] == '2' ? "2\n" : "1\n");
    put(std::string(dir) + "/devnum", "7\n");
  }
  put("usb1/descriptors", descriptors);
  put("1-1.3/descriptors", descriptors);
  put("2-1.10/descriptors", descriptors);
  put("1-1.4/descriptors", descriptors.substr(0, 10));  // still being written
  const bus::usb::SysfsListing listing = bus::usb::ListSysfs(root.string());
  std::vector<std::string> ports;
  for (const auto& s : listing.devices) {
    ports.push_back(s.port);
    EXPECT_EQ(s.address, 7);
    EXPECT_TRUE(s.fastboot);
  }
  // Directory entries come in no fixed order.
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"1-1.3", "2-1.10"}));
  EXPECT_EQ(listing.unreadable, std::vector<std::string>{"1-1.4"});
  fs::remove_all(root);
  // A missing folder gives an empty list.
  EXPECT_TRUE(bus::usb::ListSysfs(root.string()).devices.empty());
}

}  // namespace
