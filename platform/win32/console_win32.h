// What the console's control handler and the session's hidden window share.
#pragma once

#include "platform/console.h"

namespace console::detail {

// Stops the run for a cause after which the system takes the process, and
// waits, a few seconds at most, until the run has written its results.
void EndInOrder(StopCause cause);

}  // namespace console::detail
