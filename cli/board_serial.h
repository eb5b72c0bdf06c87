// What list asks a board's driver: its serial number, as the driver's device
// text reports it ("..., serial 0123ABCD, ..."; boards whose text names none
// have none), and its port name.
#pragma once

#include <string>

#include "platform/bus.h"

namespace cli {

// The serial named in a device text, or empty.
std::string SerialInDeviceText(const std::u16string& text);
// Opens the board at `path` briefly and reads its serial; empty when it names
// none or cannot be asked. Only for a board no worker holds.
std::string ReadBoardSerial(bus::Bus& bus, const std::u16string& path);
// Opens the board at `path` briefly and reads its port name from the first
// "COM" on; "(busy)" when it cannot be opened, "(unnamed)" when the driver
// names nothing. Returns within the bus's bound however long the driver waits.
std::u16string ReadPortText(bus::Bus& bus, const std::u16string& path);

}  // namespace cli
