// Packet building and the response dump: what a worker pays per vendor packet
// besides the link. The dump is measured without a dialog to take its lines
// (each post fails and frees its text), so it is the formatting alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "device/dev_info.h"
#include "transfer/device_packet.h"
#include "transfer/print_resp_pkt.h"

namespace {

void BM_BuildDnloadPacket(benchmark::State& state) {
  for (auto _ : state) {
    DevicePacket* p = NewDnloadPacket(0x40000000, STORAGE_EMMC, EMMC_PARTITION_USER);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildDnloadPacket);

void BM_BuildAndStampStorePacket(benchmark::State& state) {
  for (auto _ : state) {
    DevicePacket* p = NewDevicePacket(OXA_STORE);
    StampStoreAddress(p);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndStampStorePacket);

// A response with `payload` bytes of data: 3 lines, or 4 and more with data.
void BM_ResponseDump(benchmark::State& state) {
  static DevInfo slot{};
  std::memcpy(slot.wcComPort, u"COM10", sizeof u"COM10");
  DevicePacket response{};
  response.bCommand = OXA_DEVINFO;
  response.dwPayloadLength = static_cast<std::uint32_t>(state.range(0));
  for (std::size_t i = 0; i < kPacketDataSize; ++i)
    reinterpret_cast<std::uint8_t*>(&response)[kPacketHeaderSize + i] = static_cast<std::uint8_t>(i * 7);
  for (auto _ : state) _PrintRespPkt(&slot, &response, kDevicePacketSize);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResponseDump)->Arg(0)->Arg(16)->Arg(static_cast<int>(kPacketDataSize));

}  // namespace
