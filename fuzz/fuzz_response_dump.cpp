// Fuzzes the response dump with replies of any length. The input is the
// received bytes exactly, so a read past them is caught; the same bytes are
// also dumped as if fewer had arrived.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/text.h"
#include "transfer/print_resp_pkt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DevInfo* slot = [] {
    auto* s = new DevInfo();
    WStrCopy(s->wcComPort, 16, u"COM7");
    return s;
  }();
  const auto* packet = reinterpret_cast<const DevicePacket*>(data);
  _PrintRespPkt(slot, packet, static_cast<std::uint32_t>(size));
  _PrintRespPkt(slot, packet, static_cast<std::uint32_t>(size / 2));
  return 0;
}
