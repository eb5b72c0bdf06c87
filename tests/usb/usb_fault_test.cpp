// Each fault, on one board of ten, ends as the worker's documented outcome for
// that board; the nine others finish with every image byte-exact, and no URB,
// handle or thread is left behind.
#include "tests/usb/usb_fixture.h"

namespace {

namespace fs = std::filesystem;

struct FaultCase {
  const char* name;
  const char* fault;   // the bench's --fault text, on board 3 (port 1-1.3)
  const char* result;  // the board's result in the run's summary ("a|b": either)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class UsbFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UsbFault, EndsAsDocumentedAndTheOthersFinish) {
  const FaultCase& c = GetParam();
  usbbench::Options o;
  o.boards = 10;
  std::string error;
  ASSERT_TRUE(usbbench::ParseFault(c.fault, o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  std::string why;
  ASSERT_TRUE(bench.Ok(&why)) << why;
  const std::vector<std::string> threads = usbtest::ThreadNames();
  const fs::path json = usbtest::SmallImages().dir / (std::string("faults-") + c.name + ".json");
  // A missing board ends at the wait limit, on the run's fast clock.
  std::vector<std::string> args = {"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock",
                                   "-q", "--json", json.string(), "--wait-timeout", usbtest::kWaitLimit};
  EXPECT_EQ(usbtest::Cli(args), 1);
  const std::string result = usbtest::ResultOf(json, "1-1.3");
  EXPECT_FALSE(result.empty());
  EXPECT_NE(("|" + std::string(c.result) + "|").find("|" + result + "|"), std::string::npos) << result;
  for (int i = 0; i < o.boards; ++i) {
    if (i == 2) continue;
    EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i));
  }
  EXPECT_FALSE(usbtest::Flashed(bench.Sim(), 2));
  EXPECT_EQ(bench.UrbsInFlight(), 0u);
  EXPECT_TRUE(usbtest::ThreadsBackTo(threads));
}

const FaultCase kCases[] = {
    // Unplugged in the loader's image: the pending write ends with the device
    // gone ("Write Fail"); the removal notice may reach the run first.
    {"unplug", "3:unplug=20000", "failed|stopped"},
    // A halted endpoint fails the first write at once: a write failure, not a time-out.
    {"halt", "3:halt@1", "failed"},
    // A write of a packet that moved one byte less: the worker sends the last
    // byte as a write of its own, which the loader never takes as a packet.
    {"shortpacket", "3:shortwrite@3", "failed"},
    // A reply never given: the read times out, is cancelled and awaited.
    {"noreply", "3:noreply", "failed"},
    // Never back from its first re-enumeration: the wait limit ends it (no
    // wall-clock deadline, which a loaded machine outruns on healthy boards).
    {"noreturn", "3:noreturn", "stopped"},
    // Back on another port: another board; the waiting worker waits to its limit.
    {"otherport", "3:otherpath", "stopped"},
};

// A write of an image that moved one byte less: libusb calls it a success, the
// bus reports the count, and the worker sends the rest with the next write.
TEST(UsbShortWrite, AnImageCutShortIsCompletedByTheNextWrite) {
  usbbench::Options o;
  o.boards = 2;
  std::string error;
  ASSERT_TRUE(usbbench::ParseFault("1:shortwrite@4", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  EXPECT_EQ(usbtest::Cli({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock", "-q",
                          "--wait-timeout", usbtest::kWaitLimit}),
            0);
  EXPECT_TRUE(usbtest::Flashed(bench.Sim(), 0));
  EXPECT_TRUE(usbtest::Flashed(bench.Sim(), 1));
  // The loader image (20480 bytes) came as 20479 and 1.
  const auto writes = usbtest::Received(bench.Sim(), 0);
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(writes[3].size(), 20479u);
  EXPECT_EQ(writes[4].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
