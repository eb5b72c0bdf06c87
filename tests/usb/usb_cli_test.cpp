// What list and run tell the operator about the boards' USB ids: a wrong id
// list, a busy board, a board that leaves while it is listed, no USB at all,
// and which option is missing.
#include "tests/usb/usb_fixture.h"

namespace {

using usbtest::Cli;

// One command's exit code with both of its output streams, kept together so that a failed check on
// one can print another.
struct Captured {
  int code = 0;
  std::string out, err;
};

// Goes through the capturing Cli overload, so the text a command prints lands in the result and
// not in the test log.
Captured CliRun(const std::vector<std::string>& args) {
  Captured c;
  c.code = Cli(args, &c.out, &c.err);
  return c;
}

// Builds the options for a bench of that many boards. An empty fault text means healthy boards and
// skips the parser. A text the parser rejects is recorded as a failure without ending the test,
// since gtest's ASSERT macros cannot be used in a function that returns a value.
usbbench::Options WithFault(int boards, const char* fault) {
  usbbench::Options o;
  o.boards = boards;
  std::string error;
  if (*fault != 0) {
    EXPECT_TRUE(usbbench::ParseFault(fault, boards, &o, &error)) << error;
  }
  return o;
}

TEST(UsbList, ShowsEveryBoardByItsPortPath) {
  usbbench::Bench bench(WithFault(3, ""));
  ASSERT_TRUE(bench.Ok(nullptr));
  const Captured c = CliRun({"list", "--usb", usbtest::kIds});
  EXPECT_EQ(c.code, 0) << c.err;
  // The serial is the boards' own string descriptor.
  EXPECT_NE(c.out.find("1-1.1    SIM0         Port 1 on hub 1-1"), std::string::npos) << c.out;
  // This is the location path of 1-1.3: bus 1, port 1, then port 3. It checks the last of the
  // three boards, where the line above checks the first.
  EXPECT_NE(c.out.find("USBROOT(1)#USB(1)#USB(3)"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("3 board(s)"), std::string::npos) << c.out;
}

TEST(UsbList, AWrongIdListMatchesNothingAndTouchesNothing) {
  usbbench::Bench bench(WithFault(2, ""));
  ASSERT_TRUE(bench.Ok(nullptr));
  const Captured list = CliRun({"list", "--usb", "1234:5678"});
  // An empty match is a valid answer for list, so it exits 0; run has nothing to flash and exits 1
  // below.
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.out.find("no board matched the id list 1234:5678"), std::string::npos) << list.out;
  const Captured run = CliRun({"run", usbtest::SmallImages().script.string(), "--usb", "1234:5678", "--fast-clock"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("no board matched the id list 1234:5678"), std::string::npos) << run.out;
  // Both boards match neither command, so not even a first write may have reached them.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(bench.Sim().State(i).bytesReceived, 0u);
}

TEST(UsbList, TheFastbootWordMatchesTheFastbootClassOnly) {
  usbbench::Bench bench(WithFault(2, ""));
  ASSERT_TRUE(bench.Ok(nullptr));
  // The boards are in their boot ROM: a vendor interface, not fastboot's.
  const Captured c = CliRun({"list", "--usb", "fastboot"});
  EXPECT_EQ(c.code, 0);
  EXPECT_NE(c.out.find("0 board(s)"), std::string::npos) << c.out;
}

TEST(UsbList, ABusyBoardIsNamedAsBusy) {
  // Faults count boards from 1, so "2:busy" is the board at port 1-1.2, which has index 1 in the
  // simulator.
  usbbench::Bench bench(WithFault(3, "2:busy"));
  ASSERT_TRUE(bench.Ok(nullptr));
  const Captured list = CliRun({"list", "--usb", usbtest::kIds});
  EXPECT_EQ(list.code, 1);
  EXPECT_NE(list.err.find("board 1-1.2 is busy: another program has claimed it"), std::string::npos) << list.err;
}

TEST(UsbList, ABoardThatLeavesWhileListedIsSaidToBeGone) {
  usbbench::Bench bench(WithFault(3, "2:leave"));
  ASSERT_TRUE(bench.Ok(nullptr));
  const Captured list = CliRun({"list", "--usb", usbtest::kIds});
  // A board that left does not fail the listing, unlike a busy one, which makes list exit 1. The
  // count drops from 3 to 2.
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.err.find("board 1-1.2 is gone"), std::string::npos) << list.err;
  EXPECT_NE(list.out.find("2 board(s)"), std::string::npos) << list.out;
}

TEST(UsbRunErrors, ARunOnOnlyBusyBoardsSaysWhy) {
  usbbench::Bench bench(WithFault(1, "1:busy"));
  ASSERT_TRUE(bench.Ok(nullptr));
  const Captured run = CliRun({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("board 1-1.1 is busy"), std::string::npos) << run.err;
  // The reason has to appear twice: on standard error as the board is found busy, and on standard
  // output as the reason it was not listed.
  EXPECT_NE(run.out.find("not listed: busy"), std::string::npos) << run.out;
}

TEST(UsbRunErrors, NoUsbDeviceAtAll) {
  // No bench: umockdev's empty tree is a machine without USB.
  const Captured list = CliRun({"list", "--usb", usbtest::kIds});
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.out.find("no board matched"), std::string::npos) << list.out;
  const Captured run = CliRun({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("no board matched"), std::string::npos) << run.out;
}

TEST(UsbRunErrors, WithoutIdsOrSimulatedBoardsTheOptionIsNamed) {
  ::unsetenv("VELASTRO_USB");
  for (const char* command : {"list", "run"}) {
    std::vector<std::string> args = {command};
    // run gets its script here so that the boards are the only thing its command line lacks.
    if (std::string(command) == "run") args.push_back(usbtest::SmallImages().script.string());
    const Captured c = CliRun(args);
    // Exit code 2 comes from the command itself: had ParseArgs refused the arguments, Cli would
    // have returned -1 and recorded a failure.
    EXPECT_EQ(c.code, 2) << command;
    EXPECT_NE(c.err.find("--usb VID:PID"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("--sim N"), std::string::npos) << c.err;
  }
  ::setenv("VELASTRO_USB", "1234:5678", 1);
  // With no --usb option the id list comes from the environment variable, and the message repeats
  // it. No bench exists in this test, so nothing can match.
  const Captured fromEnv = CliRun({"list"});
  EXPECT_EQ(fromEnv.code, 0);
  EXPECT_NE(fromEnv.out.find("no board matched the id list 1234:5678"), std::string::npos) << fromEnv.out;
  ::unsetenv("VELASTRO_USB");
  // The variable is unset again by now, so the error can only concern the option's own text: "zz"
  // is not hexadecimal.
  const Captured bad = CliRun({"list", "--usb", "12:zz"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("is not a USB id"), std::string::npos) << bad.err;
}

}  // namespace
