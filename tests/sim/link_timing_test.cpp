// The link model: a transfer takes the per-transfer latency plus its bytes at
// the link rate, on the sys clock. Asserted on sys-clock time: never faster
// than the model (exact), and not grossly slower (a loose bound). Transfers
// are kept small and links slow so that the time the test itself spends
// (debug and sanitizer builds) stays small beside the modelled time.
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;

class LinkTiming : public SimBench {
 protected:
  // Sys-clock milliseconds the writes take, back to back, each awaited.
  std::uint64_t TimeWrites(sys::Handle h, const std::vector<Bytes>& writes) {
    const std::uint64_t start = sys::TickCountMs();
    for (const Bytes& w : writes) EXPECT_TRUE(Write(h, w, 600000).ok);
    return sys::TickCountMs() - start;
  }
  static constexpr std::uint64_t kSlackMs = 3000;  // scheduling on a busy machine, in sys ms
};

TEST_F(LinkTiming, ChunksTakeTheirBytesAtTheLinkRate) {
  sys::SetClockSpeed(10);  // the fixture's clock is reset to 1 at its end
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kBootRom;
    c.linkBytesPerSecond = 1000000;  // 1 MB/s: 100 kB in 100 ms
  });
  sys::Handle h = OpenBoard(id);
  const Bytes frame = Frame(Pattern(399990));
  std::vector<Bytes> chunks;
  for (std::size_t at = 0; at < frame.size(); at += 100000)
    chunks.emplace_back(frame.begin() + static_cast<long>(at),
                        frame.begin() + static_cast<long>(std::min(frame.size(), at + 100000)));
  const std::uint64_t ms = TimeWrites(h, chunks);
  EXPECT_GE(ms, 400u - 4u);  // whole milliseconds of the sys clock may round each wait down
  EXPECT_LT(ms, 400u + kSlackMs);
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  bus.Close(h);
}

TEST_F(LinkTiming, EveryTransferPaysTheLatency) {
  sys::SetClockSpeed(10);
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kFastboot;
    c.latencyUs = 20000;  // 20 ms, rate unlimited
  });
  sys::Handle h = OpenBoard(id);
  const std::uint64_t start = sys::TickCountMs();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ask(h, Text("getvar:version")), "OKAY0.4");  // ten transfers
  const std::uint64_t ms = sys::TickCountMs() - start;
  EXPECT_GE(ms, 200u - 10u);
  EXPECT_LT(ms, 200u + kSlackMs);
  bus.Close(h);
}

TEST_F(LinkTiming, BoardsHaveLinksOfTheirOwn) {
  sys::SetClockSpeed(5);
  std::vector<sys::Handle> handles;
  for (int i = 0; i < 4; ++i) {
    const int id = AddBoard([](sim::BoardConfig& c) {
      c.startStage = Stage::kFastboot;
      c.linkBytesPerSecond = 100000;  // 100 kB/s: 100 kB in 1000 ms
    });
    handles.push_back(OpenBoard(id));
  }
  // Four boards each take 100 kB at once: 1000 ms, not 4000.
  const Bytes command = Text("download:000186a0");
  for (sys::Handle h : handles) EXPECT_EQ(Ask(h, command), "DATA000186a0");
  const Bytes data = Pattern(100000);
  std::vector<bus::Overlapped> ovs(handles.size());
  const std::uint64_t start = sys::TickCountMs();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    ovs[i].hEvent = sys::CreateEvent(false, false);
    EXPECT_FALSE(bus.Write(handles[i], data.data(), static_cast<std::uint32_t>(data.size()), &ovs[i]));
  }
  for (auto& ov : ovs) {
    EXPECT_EQ(sys::WaitForSingleObject(ov.hEvent, 600000), sys::kWaitObject0);
    sys::CloseHandle(ov.hEvent);
  }
  const std::uint64_t ms = sys::TickCountMs() - start;
  EXPECT_GE(ms, 1000u - 2u);
  EXPECT_LT(ms, 2000u);
  for (sys::Handle h : handles) bus.Close(h);
}

}  // namespace
}  // namespace simtest
