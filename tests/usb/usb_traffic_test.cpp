// What each emulated board's endpoints received, transfer by transfer, is what
// the same board receives on the simulated bus; a device that flips one byte on
// the way makes the comparison fail.
#include <filesystem>

#include "tests/usb/usb_fixture.h"

namespace {

namespace fs = std::filesystem;
using usbtest::Cli;
using usbtest::SmallImages;

fs::path FreshDir(const std::string& name) {
  const fs::path dir = SmallImages().dir / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The capture file of a board: <port>.pcap.
fs::path CaptureOf(const fs::path& dir, const std::string& port) { return dir / (port + ".pcap"); }

class UsbTraffic : public ::testing::Test {
 protected:
  static constexpr int kBoards = 2;
  // What the boards received on the simulated bus, from its capture.
  static std::vector<std::vector<std::uint8_t>> SimWrites(int board) {
    static const fs::path dir = [] {
      const fs::path d = FreshDir("sim-capture");
      EXPECT_EQ(Cli({"run", SmallImages().script.string(), "--sim", std::to_string(kBoards), "--fast-clock", "-q",
                     "--capture", d.string()}),
                0);
      return d;
    }();
    return usbtest::CapturedWrites(CaptureOf(dir, "COM" + std::to_string(10 + board)));
  }
  static std::vector<std::string> UsbRun(const fs::path& capture) {
    return {"run", SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock", "-q", "--capture",
            capture.string()};
  }
};

TEST_F(UsbTraffic, EveryBoardReceivesWhatItReceivesOnTheSimulatedBus) {
  usbbench::Options o;
  o.boards = kBoards;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  const fs::path capture = FreshDir("usb-capture");
  ASSERT_EQ(Cli(UsbRun(capture)), 0);
  for (int i = 0; i < kBoards; ++i) {
    const auto sim = SimWrites(i);
    ASSERT_GT(sim.size(), 10u);
    EXPECT_TRUE(usbtest::Received(bench.Sim(), i) == sim) << "board " << i;
    // The host's own capture says the same.
    EXPECT_TRUE(usbtest::CapturedWrites(CaptureOf(capture, "1-1." + std::to_string(i + 1))) == sim) << "board " << i;
  }
}

TEST_F(UsbTraffic, AByteFlippedOnTheWayIsSeen) {
  usbbench::Options o;
  o.boards = kBoards;
  std::string error;
  // The fourth write of board 1 is its loader image: the run goes on.
  ASSERT_TRUE(usbbench::ParseFault("1:flip@4", kBoards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  Cli(UsbRun(FreshDir("usb-capture-flip")));
  EXPECT_FALSE(usbtest::Received(bench.Sim(), 0) == SimWrites(0));
  EXPECT_TRUE(usbtest::Received(bench.Sim(), 1) == SimWrites(1));
}

}  // namespace
