// A host that runs no udev (containers, minimal systems): no hot-plug event
// reaches libusb, whose list of devices stays as its first scan found it. The
// bus then reads the boards present from sysfs and opens each from a scan of
// its own, so boards that re-enumerate into their next stage are found, and
// one that is present is never taken for gone.
#include <unistd.h>

#include <cstdlib>

#include "tests/usb/usb_fixture.h"

namespace {

namespace fs = std::filesystem;

struct NoUdevCase {
  const char* name;
  const char* hotplugEnv;  // VELASTRO_USB_HOTPLUG, or null: the bus finds out itself
  const char* fault;       // on board 3 ("" none)
};

void PrintTo(const NoUdevCase& c, std::ostream* os) { *os << c.name; }

class UsbNoUdev : public ::testing::TestWithParam<NoUdevCase> {};

TEST_P(UsbNoUdev, BoardsComeBackThroughEveryStageAndNoneIsLeftBehind) {
  const NoUdevCase& c = GetParam();
  if (c.hotplugEnv == nullptr && access("/run/udev/control", F_OK) == 0)
    GTEST_SKIP() << "this host runs udev: the bus cannot find out that the emulated one does not";
  if (c.hotplugEnv != nullptr) ::setenv("VELASTRO_USB_HOTPLUG", c.hotplugEnv, 1);
  usbbench::Options o;
  o.boards = 10;
  o.udev = false;
  std::string error;
  if (*c.fault != 0) {
    ASSERT_TRUE(usbbench::ParseFault(c.fault, o.boards, &o, &error)) << error;
  }
  {
    usbbench::Bench bench(o);
    std::string why;
    ASSERT_TRUE(bench.Ok(&why)) << why;
    const std::vector<std::string> threads = usbtest::ThreadNames();
    const fs::path json = usbtest::SmallImages().dir / (std::string("no-udev-") + c.name + ".json");
    EXPECT_EQ(usbtest::Cli({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock",
                            "-q", "--json", json.string(), "--wait-timeout", usbtest::kWaitLimit}),
              *c.fault != 0 ? 1 : 0);
    for (int i = 0; i < o.boards; ++i) {
      if (*c.fault != 0 && i == 2) {
        EXPECT_FALSE(usbtest::Flashed(bench.Sim(), i));
        const std::string result = usbtest::ResultOf(json, "1-1.3");
        EXPECT_TRUE(result == "failed" || result == "stopped") << result;
      } else {
        EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i)) << i;
        EXPECT_EQ(usbtest::ResultOf(json, "1-1." + std::to_string(i + 1)), "done") << i;
      }
    }
    EXPECT_EQ(bench.UrbsInFlight(), 0u);
    // The handles' own contexts and their event threads are gone too.
    EXPECT_TRUE(usbtest::ThreadsBackTo(threads));
  }
  ::unsetenv("VELASTRO_USB_HOTPLUG");
}

const NoUdevCase kCases[] = {
    // No udev control socket: polling, without being told.
    {"found", nullptr, ""},
    // Told: polling, whatever the host has.
    {"told", "0", ""},
    // A board pulled in its loader's image: the others finish.
    {"unplugged", "0", "3:unplug=20000"},
};

INSTANTIATE_TEST_SUITE_P(Usb, UsbNoUdev, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NoUdevCase>& info) { return std::string(info.param.name); });

// list reads the boards and their interface class from sysfs.
TEST(UsbNoUdevList, TheFastbootWordMatchesTheFastbootClassReadFromSysfs) {
  ::setenv("VELASTRO_USB_HOTPLUG", "0", 1);
  for (const auto& [stage, listed] : {std::pair{sim::Stage::kBootRom, "0 board(s)"},
                                      std::pair{sim::Stage::kFastboot, "2 board(s)"}}) {
    usbbench::Options o;
    o.boards = 2;
    o.udev = false;
    o.startStage = stage;
    usbbench::Bench bench(o);
    ASSERT_TRUE(bench.Ok(nullptr));
    std::string out, err;
    EXPECT_EQ(usbtest::Cli({"list", "--usb", "fastboot"}, &out, &err), 0) << err;
    EXPECT_NE(out.find(listed), std::string::npos) << out;
  }
  ::unsetenv("VELASTRO_USB_HOTPLUG");
}

}  // namespace
