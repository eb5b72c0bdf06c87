// USB 3 sockets are two ports: an xHCI host shows its high-speed and its
// SuperSpeed side as two buses, and a USB 3 hub as two hubs (1-1 and 2-1), so
// a board that enumerates at SuperSpeed in one stage and at high speed in
// another appears under two port paths. Linux links each port to its twin on
// the other bus (the port's `peer` in sysfs, from the hub's ACPI or container
// id); the bus names a board by the high-speed side of the pair, so it keeps
// one name across its stages. Elsewhere (macOS, or no peer known) a port is
// its own name.
#pragma once

#include <cstdint>
#include <string>

namespace bus::usb {

struct PortName {
  std::string name;  // the board's name: the high-speed side of the pair
  std::string twin;  // the other side ("" when the port has no peer)
};

// `port` is where the device is now ("2-1.3" on SuperSpeed bus 2).
PortName NameOfPort(const std::string& port);

}  // namespace bus::usb
