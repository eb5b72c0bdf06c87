// The example script's shape on emulated boards through libusb: every board
// done with every image byte-exact in the simulator's records, with and without
// scatter-gather, with boards plugged after the start, and on polled notices.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "tests/usb/usb_fixture.h"

namespace {

using usbtest::Cli;
using usbtest::SmallImages;

std::size_t LargestWrite(sim::SimBus& sim, int board) {
  std::size_t largest = 0;
  for (const auto& w : usbtest::Received(sim, board)) largest = std::max(largest, w.size());
  return largest;
}

std::vector<std::string> RunArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"run", SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock", "-q",
                                   "--wait-timeout", usbtest::kWaitLimit};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(UsbRun, TenBoardsDoneEveryImageByteExactNothingLeftBehind) {
  usbbench::Options o;
  o.boards = 10;
  usbbench::Bench bench(o);
  std::string why;
  ASSERT_TRUE(bench.Ok(&why)) << why;
  const std::vector<std::string> threads = usbtest::ThreadNames();
  EXPECT_EQ(Cli(RunArgs()), 0);
  for (int i = 0; i < o.boards; ++i) {
    EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i));
    // One write is one bulk transfer: system.img's 70000 bytes in one piece.
    EXPECT_EQ(LargestWrite(bench.Sim(), i), 70000u);
  }
  // Every URB was reaped, and the bus's threads (its own and libusb's) are gone.
  EXPECT_EQ(bench.UrbsInFlight(), 0u);
  EXPECT_TRUE(usbtest::ThreadsBackTo(threads));
}

TEST(UsbRun, WithoutScatterGatherLibusbSplitsWritesAndTheImagesStillArrive) {
  usbbench::Options o;
  o.boards = 2;
  o.scatterGather = false;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  EXPECT_EQ(Cli(RunArgs()), 0);
  for (int i = 0; i < o.boards; ++i) {
    EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i));
    // Every URB is at most 16 KB: system.img (70000 bytes) came in pieces.
    EXPECT_EQ(LargestWrite(bench.Sim(), i), 16384u);
  }
}

TEST(UsbRun, AutoRunFlashesBoardsPluggedAfterTheStart) {
  usbbench::Options o;
  o.boards = 3;
  o.plugged = false;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  std::thread plugger([&] {
    for (int i = 0; i < o.boards; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      bench.Plug(i);
    }
  });
  EXPECT_EQ(Cli(RunArgs({"--auto", "--boards", "3", "--timeout", "60"})), 0);
  plugger.join();
  for (int i = 0; i < o.boards; ++i) EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i));
}

TEST(UsbRun, PolledNoticesCarryTheRunWhenHotplugIsOff) {
  ::setenv("VELASTRO_USB_HOTPLUG", "0", 1);
  usbbench::Options o;
  o.boards = 3;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  EXPECT_EQ(Cli(RunArgs()), 0);
  for (int i = 0; i < o.boards; ++i) EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i));
  ::unsetenv("VELASTRO_USB_HOTPLUG");
}

}  // namespace
