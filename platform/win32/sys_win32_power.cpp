// The system stays awake while a thread's continuous request for it stands.
// The request belongs to the calling thread, and the system drops it when the
// thread ends, so a worker that dies cannot keep the machine up.
#include "platform/sys.h"
#include "platform/sys_system.h"
#include "platform/win32/win32_api.h"

namespace sys::detail {

void SystemKeepAwake(bool on) {
  ::SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
}

}  // namespace sys::detail
