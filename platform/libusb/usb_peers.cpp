/*
 * Finds the one name for a socket that shows up as two ports, by following the port's `peer` link
 * in sysfs. NameOfPort builds the port's directory, turns the link's target back into a port path
 * and lets the speeds of the two buses decide which side gives the name.
 */
#include "platform/libusb/usb_peers.h"

#include <filesystem>
#include <fstream>

namespace bus::usb {
namespace {

// The port's directory below its hub's interface: "2-1.3" is
// /sys/bus/usb/devices/2-1/2-1:1.0/2-1-port3, root port "2-1" is
// /sys/bus/usb/devices/usb2/2-0:1.0/usb2-port1.
std::string PortDirectory(const std::string& port) {
  const std::size_t dash = port.find('-');
  if (dash == std::string::npos) return {};
  const std::size_t dot = port.rfind('.');
  const std::string bus = port.substr(0, dash);
  const bool root = dot == std::string::npos;
  const std::string hub = root ? "usb" + bus : port.substr(0, dot);
  const std::string interface = root ? bus + "-0:1.0" : hub + ":1.0";
  return "/sys/bus/usb/devices/" + hub + "/" + interface + "/" + hub + "-port" + port.substr(root ? dash + 1 : dot + 1);
}

// "2-1-port3" -> "2-1.3", "usb2-port1" -> "2-1"; empty when it is neither.
std::string PortOfDirectory(const std::string& name) {
  const std::size_t at = name.rfind("-port");
  // Rejects a name with nothing before "-port" or no number after it.
  if (at == std::string::npos || at == 0 || at + 5 >= name.size()) return {};
  const std::string hub = name.substr(0, at), number = name.substr(at + 5);
  if (hub.rfind("usb", 0) == 0) return hub.substr(3) + "-" + number;
  return hub + "." + number;
}

// A speed that can't be read counts as not SuperSpeed.
bool SuperSpeedBus(const std::string& port) {
  std::ifstream f("/sys/bus/usb/devices/usb" + port.substr(0, port.find('-')) + "/speed");
  int mbps = 0;
  return static_cast<bool>(f >> mbps) && mbps >= 5000;
}

}  // namespace

PortName NameOfPort(const std::string& port) {
  PortName n{port, {}};
  std::error_code error;
  const std::filesystem::path peer = std::filesystem::read_symlink(PortDirectory(port) + "/peer", error);
  // The error code form doesn't throw; a port without a link keeps its own name.
  if (error) return n;
  n.twin = PortOfDirectory(peer.filename().string());
  // Both sides end up with the same name: if "2-1.3" on a 5000 bus links to "1-1-port3" on a 480
  // bus, the name becomes "1-1.3" and the twin "2-1.3". Starting from "1-1.3" nothing is swapped.
  if (!n.twin.empty() && SuperSpeedBus(port) && !SuperSpeedBus(n.twin)) std::swap(n.name, n.twin);
  return n;
}

}  // namespace bus::usb
