// The bus as the kernel shows it now, read from sysfs: what polling sees on a
// host that runs no udev. libusb keeps its list of devices current by udev's
// events only, so without them a board that re-enumerates or leaves never
// shows in it. Reading sysfs takes none of libusb's locks (frequent fresh
// libusb scans starve libusb's own event monitor).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/libusb/usb_names.h"

namespace bus::usb {

struct SysfsDevice {
  std::string port;  // where it is now: the directory's name, "1-1.3"
  std::uint8_t busNumber = 0;
  std::uint8_t address = 0;
  UsbId id;
  bool fastboot = false;  // an interface of the fastboot class with bulk OUT and IN
};

struct SysfsListing {
  std::vector<SysfsDevice> devices;
  // Present but not readable whole (a device still being added, or on its way
  // out): neither arrived nor gone yet.
  std::vector<std::string> unreadable;
};

// Every device below the root hubs under `root` (/sys/bus/usb/devices).
SysfsListing ListSysfs(const std::string& root = "/sys/bus/usb/devices");

// The device descriptor and first configuration as the `descriptors`
// attribute holds them. False when they are cut short or malformed.
bool ParseDescriptors(const std::vector<std::uint8_t>& bytes, UsbId* id, bool* fastboot);

}  // namespace bus::usb
