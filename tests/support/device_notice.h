// WM_DEVICECHANGE as the system sends it for the download interface: a
// DEV_BROADCAST_DEVICEINTERFACE_W that lives for the duration of the send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bus.h"
#include "platform/ui.h"

namespace vxtest {

// Sends a notice of `event` for `path` to `window` and returns the handler's
// result. `deviceType` other than 5 makes it a notice of another kind of
// device; `nameUnits` smaller than the path's length (terminator included)
// makes a record whose name runs past its end.
ui::LResult SendDeviceNotice(ui::Hwnd window, std::uint32_t event, const std::u16string& path,
                             std::uint32_t deviceType = bus::DBT_DEVTYP_DEVICEINTERFACE,
                             std::size_t nameUnits = static_cast<std::size_t>(-1));

}  // namespace vxtest
