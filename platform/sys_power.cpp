// Keeping the system awake while boards are flashed.
//
// The system's request is per thread (Windows ends it with the thread), so each
// thread asks for itself; this side counts the requests that stand, which is
// all a system without power management (or a test) can see.
#include <atomic>

#include "platform/sys.h"
#include "platform/sys_system.h"

namespace sys {
namespace {

std::atomic<int> g_requests{0};
thread_local bool t_requested = false;

}  // namespace

void KeepSystemAwake(bool on) {
  if (on == t_requested) return;
  t_requested = on;
  detail::SystemKeepAwake(on);
  g_requests.fetch_add(on ? 1 : -1, std::memory_order_acq_rel);
}

int SystemAwakeRequests() { return g_requests.load(std::memory_order_acquire); }

}  // namespace sys
