// No power management to ask here: a request is only counted (platform/sys_power.cpp).
#include "platform/sys_system.h"

namespace sys::detail {

void SystemKeepAwake(bool /*on*/) {}

}  // namespace sys::detail
