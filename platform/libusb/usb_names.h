// What the libusb bus calls a board, and which boards it may touch.
//
// A board is its physical socket: the bus number and the chain of hub ports
// ("1-2.3"), which stays the same when the board re-enumerates in its next
// stage (the device address and the product id do not). The ports are joined
// with a separator, since "1-2.13" and "1-21.3" must not read alike.
//
// Nothing is touched unless the operator listed it: the id list names every
// stage's VID:PID, and the word `fastboot` adds any interface of the standard
// fastboot class (vendor class 0xFF, subclass 0x42, protocol 0x03).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bus::usb {

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbId&) const = default;
};

struct IdFilter {
  std::vector<UsbId> ids;
  bool fastboot = false;  // the word `fastboot` was listed
  bool Empty() const { return ids.empty() && !fastboot; }
  bool Lists(UsbId id) const;
  std::string Text() const;  // "1209:0001,1209:0002,fastboot"
};

constexpr std::uint8_t kFastbootClass = 0xFF;
constexpr std::uint8_t kFastbootSubclass = 0x42;
constexpr std::uint8_t kFastbootProtocol = 0x03;

// Reads "VID:PID[,VID:PID...]" (hexadecimal, 1 to 4 digits each) and the word
// `fastboot`, blanks allowed around the commas. False with a one-line *error.
bool ParseIdFilter(const std::string& text, IdFilter* out, std::string* error);

// "1-2.3" from the bus number and the hub port chain (root port first); "1"
// for a root hub (no ports).
std::string PortPath(std::uint8_t busNumber, const std::uint8_t* ports, int count);
// The interface path the device table keeps for a port path, and back (empty
// when `path` is not one of ours). Compared whole, ignoring case.
std::u16string InterfacePath(const std::string& portPath);
std::string PortPathOf(const std::u16string& interfacePath);
// The two location texts: "Port 3 on hub 1-2" (or "Port 2 on bus 1" at a root
// port) and "USBROOT(1)#USB(2)#USB(3)".
std::string LocationInfo(const std::string& portPath);
std::string LocationPath(const std::string& portPath);

// "high speed (480 Mbit/s)" for libusb's speed code (0: unknown).
std::string SpeedText(int libusbSpeed);

}  // namespace bus::usb
