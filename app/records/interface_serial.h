// The serial number a board's device-interface path names, for the window's
// records: the window never opens a board from its own thread to ask the
// driver, but the path it already holds carries the serial.
//
// Windows names a USB device's instance after the serial number the device
// reports, and the interface path embeds that instance id after the VID/PID
// part: \\?\USB#VID_1209&PID_0001#0123ABCD#{class}. A device that reports no
// serial (or one Windows will not use: a duplicate, a character outside
// printable ASCII, a comma) gets an id of Windows' own, which always holds '&'
// ("5&2c3e3b5a&0&2"), as do the ids of a composite device's functions. Windows
// may give the path in either letter case, so the serial's case follows the path.
#pragma once

#include <string>

namespace window_records {

// The serial in `path`, or empty when the path names none.
std::string SerialInInterfacePath(const std::u16string& path);

}  // namespace window_records
