// The process's bus and the interface class of the boards' download driver.
#include <cstring>

#include "platform/bus.h"

namespace bus {

const Guid GUID_DEVINTERFACE_USB_DOWNLOAD = {
    0x8E120C45, 0x4968, 0x4188, {0xBA, 0x19, 0x9A, 0x82, 0x36, 0x1C, 0x8F, 0xA8}};

bool operator==(const Guid& a, const Guid& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {
Bus* g_bus = nullptr;
}

Bus& Current() { return *g_bus; }
void SetCurrent(Bus* bus) { g_bus = bus; }

}  // namespace bus
