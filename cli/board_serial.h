// A board's serial number, as its bus reports it in the driver's device text
// ("..., serial 0123ABCD, ..."). Boards whose text names none have none.
#pragma once

#include <string>

#include "platform/bus.h"

namespace cli {

// The serial named in a device text, or empty.
std::string SerialInDeviceText(const std::u16string& text);
// Opens the board at `path` briefly and reads its serial; empty when it names
// none or cannot be asked. Only for a board no worker holds.
std::string ReadBoardSerial(bus::Bus& bus, const std::u16string& path);

}  // namespace cli
