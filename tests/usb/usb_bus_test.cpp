// The libusb bus's own calls on emulated boards, below the run: what reaches
// the kernel (its usbfs memory cap, halts cleared, whole packets read) and a
// Close racing a caller that waits for its transfer.
#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/libusb/bus_libusb.h"
#include "tests/usb/usb_fixture.h"

namespace {

constexpr std::uint32_t kChunk = 4096000;  // the largest unit a worker writes

struct OpenBus {
  std::unique_ptr<bus::Bus> bus;
  std::string warning;
};

std::unique_ptr<OpenBus> MakeBus() {
  auto b = std::make_unique<OpenBus>();
  bus::usb::Options o;
  std::string error;
  EXPECT_TRUE(bus::usb::ParseIdFilter(usbtest::kIds, &o.filter, &error)) << error;
  OpenBus* raw = b.get();
  o.warn = [raw](const std::string& text) { raw->warning = text; };
  b->bus = bus::usb::MakeLibusbBus(o, &error);
  EXPECT_TRUE(b->bus != nullptr) << error;
  return b;
}

sys::Handle Open(bus::Bus& b, int board) {
  const std::u16string path = bus::usb::InterfacePath("1-1." + std::to_string(board + 1));
  return b.Open(path.c_str(), true);
}

struct Pending {
  bus::Overlapped ov{};
  Pending() { ov.hEvent = sys::CreateEvent(true, false); }
  ~Pending() { sys::CloseHandle(ov.hEvent); }
};

// Waits for the transfer; false with the error.
bool Collect(bus::Bus& b, sys::Handle h, Pending& p, std::uint32_t* bytes) {
  return b.GetOverlappedResult(h, &p.ov, bytes, true);
}

TEST(UsbBus, TenBoardsWritingTheirLargestUnitsStayUnderTheKernelsCap) {
  usbbench::Options o;
  o.boards = 10;
  o.rateMBps = 20;  // the writes overlap
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  auto b = MakeBus();
  std::vector<std::uint8_t> data(kChunk, 0x5A);
  std::vector<sys::Handle> handles;
  std::vector<std::unique_ptr<Pending>> writes;
  for (int i = 0; i < o.boards; ++i) {
    handles.push_back(Open(*b->bus, i));
    ASSERT_TRUE(sys::IsHeld(handles.back())) << i;
    writes.push_back(std::make_unique<Pending>());
    const bool now = b->bus->Write(handles.back(), data.data(), kChunk, &writes.back()->ov);
    ASSERT_TRUE(now || sys::GetLastError() == sys::kErrorIoPending) << i;
  }
  for (int i = 0; i < o.boards; ++i) {
    std::uint32_t bytes = 0;
    EXPECT_TRUE(Collect(*b->bus, handles[i], *writes[i], &bytes)) << "board " << i << ": " << sys::GetLastError();
    EXPECT_EQ(bytes, kChunk) << i;
    b->bus->Close(handles[i]);
  }
  EXPECT_LE(bench.PeakBytesInFlight(), o.usbfsLimitBytes);
  EXPECT_TRUE(b->warning.empty()) << b->warning;
  // The caller's buffer went out as it was, whole, one board's unit after another.
  for (int i = 0; i < o.boards; ++i) EXPECT_EQ(bench.Sim().State(i).bytesReceived, kChunk) << i;
}

TEST(UsbBus, AKernelCapBelowOnePieceIsNamedWithTheSettingToRaise) {
  usbbench::Options o;
  o.boards = 1;
  o.usbfsLimitBytes = 512 * 1024;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  auto b = MakeBus();
  const sys::Handle h = Open(*b->bus, 0);
  ASSERT_TRUE(sys::IsHeld(h));
  std::vector<std::uint8_t> data(kChunk, 0x5A);
  Pending p;
  std::uint32_t bytes = 0;
  const bool now = b->bus->Write(h, data.data(), kChunk, &p.ov);
  const bool ok = now || (sys::GetLastError() == sys::kErrorIoPending && Collect(*b->bus, h, p, &bytes));
  EXPECT_FALSE(ok);
  EXPECT_EQ(sys::GetLastError(), sys::kErrorNotEnoughMemory);
  EXPECT_NE(b->warning.find("/sys/module/usbcore/parameters/usbfs_memory_mb"), std::string::npos) << b->warning;
  b->bus->Close(h);
}

TEST(UsbBus, AHaltIsClearedOnlyOnAnEndpointThatStalled) {
  usbbench::Options o;
  o.boards = 1;
  std::string error;
  ASSERT_TRUE(usbbench::ParseFault("1:halt@1", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  auto b = MakeBus();
  const std::uint8_t byte = 0x11;
  for (int open = 0; open < 3; ++open) {
    const sys::Handle h = Open(*b->bus, 0);
    ASSERT_TRUE(sys::IsHeld(h));
    b->bus->Close(h);
  }
  EXPECT_EQ(bench.ClearHalts(0), 0u);  // nothing stalled: nothing cleared
  sys::Handle h = Open(*b->bus, 0);
  EXPECT_FALSE(b->bus->Write(h, &byte, 1, nullptr));  // the first write meets the halt
  b->bus->Close(h);
  h = Open(*b->bus, 0);
  EXPECT_EQ(bench.ClearHalts(0), 1u);  // the stalled endpoint, and only it
  EXPECT_TRUE(b->bus->Write(h, &byte, 1, nullptr));
  b->bus->Close(h);
  h = Open(*b->bus, 0);
  b->bus->Close(h);
  EXPECT_EQ(bench.ClearHalts(0), 1u);
}

TEST(UsbBus, AReadAsksForWholePacketsAndKeepsWhatCamePastItsSize) {
  usbbench::Options o;
  o.boards = 1;
  o.superSpeed = true;
  o.startStage = sim::Stage::kFastboot;
  std::string error;
  // The reply is 600 bytes: past a read of 512, within a packet of 1024.
  ASSERT_TRUE(usbbench::ParseFault("1:garbage=600", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  auto b = MakeBus();
  const sys::Handle h = Open(*b->bus, 0);
  ASSERT_TRUE(sys::IsHeld(h));
  const char command[] = "getvar:version";
  ASSERT_TRUE(b->bus->Write(h, command, sizeof command - 1, nullptr));
  std::vector<std::uint8_t> reply(512), rest(512);
  Pending first, second;
  std::uint32_t n1 = 0, n2 = 0;
  ASSERT_FALSE(b->bus->Read(h, reply.data(), 512, &first.ov));
  EXPECT_TRUE(Collect(*b->bus, h, first, &n1)) << sys::GetLastError();
  ASSERT_FALSE(b->bus->Read(h, rest.data(), 512, &second.ov));
  EXPECT_TRUE(Collect(*b->bus, h, second, &n2)) << sys::GetLastError();
  EXPECT_EQ(n1, 512u);
  EXPECT_EQ(n2, 88u);
  b->bus->Close(h);
  // The board was asked for a whole packet; what it sent is what the reads gave.
  std::vector<std::uint8_t> sent;
  for (const sim::TranscriptEntry& e : bench.Sim().Transcript(0))
    if (e.direction == sim::Direction::kFromBoard) {
      EXPECT_EQ(e.requested % 1024, 0u) << e.requested;
      sent = e.bytes;
    }
  ASSERT_EQ(sent.size(), 600u);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), sent.begin()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 88, sent.begin() + 512));
}

TEST(UsbBus, WritesNeverEndWithAZeroLengthPacket) {
  usbbench::Options o;
  o.boards = 1;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  auto b = MakeBus();
  const sys::Handle h = Open(*b->bus, 0);
  ASSERT_TRUE(sys::IsHeld(h));
  std::vector<std::uint8_t> data(8192, 0x5A);  // whole packets
  EXPECT_TRUE(b->bus->Write(h, data.data(), 8192, nullptr));
  b->bus->Close(h);
  EXPECT_EQ(bench.ZeroLengthPackets(0), 0u);
}

// A caller blocked on its read while another thread closes the handle: the
// record it waits on outlives the close until the caller has read it.
TEST(UsbBus, ACloseLeavesAnAwaitedTransferToItsWaiter) {
  usbbench::Options o;
  o.boards = 1;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  auto b = MakeBus();
  for (int round = 0; round < 20; ++round) {
    const sys::Handle h = Open(*b->bus, 0);
    ASSERT_TRUE(sys::IsHeld(h));
    std::vector<std::uint8_t> buffer(512);
    Pending p;
    // The boot ROM never answers a read.
    ASSERT_FALSE(b->bus->Read(h, buffer.data(), 512, &p.ov));
    std::atomic<bool> ok{true};
    std::thread waiter([&] {
      std::uint32_t n = 0;
      ok = Collect(*b->bus, h, p, &n);
    });
    while (bus::usb::CurrentUsage(*b->bus).waiters == 0) std::this_thread::yield();
    EXPECT_TRUE(b->bus->Close(h));
    waiter.join();
    EXPECT_FALSE(ok.load());  // cancelled by the close
    EXPECT_EQ(bus::usb::CurrentUsage(*b->bus).transfers, 0u);
  }
}

}  // namespace
