/*
 * Lists the USB devices that sysfs shows, without calling libusb. ListSysfs walks the directory,
 * keeps the names that look like devices and reads each one's numbers and raw descriptors, which
 * ParseDescriptors reduces to an id and a fastboot flag. An entry that fails at any step is
 * reported as unreadable instead of being dropped.
 */
#include "platform/libusb/usb_sysfs.h"

#include <dirent.h>

#include <fstream>
#include <iterator>

namespace bus::usb {
namespace {

constexpr std::uint8_t kDeviceDescriptor = 1, kConfigDescriptor = 2, kInterfaceDescriptor = 4,
                       kEndpointDescriptor = 5;

bool ReadNumber(const std::string& path, int* value) {
  std::ifstream f(path);
  return static_cast<bool>(f >> *value);
}

bool ReadBytes(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// "1-1.3": a device below a root hub; not "usb1" (a root hub) nor "1-1.3:1.0"
// (one of its interfaces).
bool IsDeviceName(const std::string& name) {
  // The leading digit also shuts out "." and "..".
  if (name.empty() || name[0] < '0' || name[0] > '9' || name.find('-') == std::string::npos) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

// *id may already be set when this returns false, so callers must go by the result.
bool ParseDescriptors(const std::vector<std::uint8_t>& b, UsbId* id, bool* fastboot) {
  if (b.size() < 18 || b[0] != 18 || b[1] != kDeviceDescriptor) return false;
  // USB stores 16-bit fields low byte first: bytes 09 12 read as 0x1209.
  id->vendor = static_cast<std::uint16_t>(b[8] | b[9] << 8);
  id->product = static_cast<std::uint16_t>(b[10] | b[11] << 8);
  *fastboot = false;
  std::size_t at = 18;
  if (at == b.size()) return true;  // not configured: no interfaces to judge
  if (b.size() < at + 9 || b[at + 1] != kConfigDescriptor) return false;
  // The total length covers the configuration with its interfaces and endpoints, so the walk ends
  // before any second configuration.
  const std::size_t end = at + static_cast<std::size_t>(b[at + 2] | b[at + 3] << 8);
  if (end > b.size() || end < at + 9) return false;
  // The first setting of each interface, as an open uses it.
  bool inFastboot = false, out = false, in = false;
  for (at += b[at]; at < end;) {
    const std::uint8_t length = b[at];
    // A length of 0 would never advance the walk, and 1 leaves no type byte.
    if (length < 2 || at + length > end) return false;
    const std::uint8_t type = b[at + 1];
    if (type == kInterfaceDescriptor && length >= 9) {
      *fastboot = *fastboot || (inFastboot && out && in);
      // Endpoints follow their interface, so an interface is judged only when the next one starts,
      // and the last one after the loop. Byte 3 is the alternate setting; a setting other than 0
      // clears the flag, so its endpoints don't count.
      inFastboot = b[at + 3] == 0 && b[at + 5] == kFastbootClass && b[at + 6] == kFastbootSubclass &&
                   b[at + 7] == kFastbootProtocol;
      out = in = false;
    } else if (type == kEndpointDescriptor && length >= 7 && (b[at + 3] & 0x03) == 2) {
      ((b[at + 2] & 0x80) != 0 ? in : out) = true;
    }
    at += length;
  }
  *fastboot = *fastboot || (inFastboot && out && in);
  return true;
}

SysfsListing ListSysfs(const std::string& root) {
  SysfsListing listing;
  DIR* dir = opendir(root.c_str());
  // A directory that can't be opened gives the same empty listing as a bus without devices.
  if (dir == nullptr) return listing;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsDeviceName(name)) continue;
    const std::string at = root + "/" + name + "/";
    SysfsDevice d;
    d.port = name;
    int busNumber = 0, address = 0;
    std::vector<std::uint8_t> descriptors;
    // Files may vanish between readdir and these reads, so any failure marks the port unreadable.
    // The range checks also keep the casts to 8 bits lossless.
    if (!ReadNumber(at + "busnum", &busNumber) || !ReadNumber(at + "devnum", &address) ||
        !ReadBytes(at + "descriptors", &descriptors) || !ParseDescriptors(descriptors, &d.id, &d.fastboot) ||
        busNumber < 1 || busNumber > 255 || address < 1 || address > 127) {
      listing.unreadable.push_back(name);
      continue;
    }
    d.busNumber = static_cast<std::uint8_t>(busNumber);
    d.address = static_cast<std::uint8_t>(address);
    listing.devices.push_back(std::move(d));
  }
  closedir(dir);
  return listing;
}

}  // namespace bus::usb
