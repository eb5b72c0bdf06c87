// A USB 3 socket is two ports, one on each of the host's buses: a board that
// comes back at SuperSpeed on the twin of its port is the same board, found
// by its waiting worker, and list shows both sides of the pair.
#include "tests/usb/usb_fixture.h"

namespace {

struct Captured {
  int code = 0;
  std::string out, err;
};

TEST(UsbSuperSpeed, ABoardBackOnItsPortsSuperSpeedTwinIsFoundByItsWorker) {
  usbbench::Options o;
  o.boards = 10;
  std::string error;
  // Its loader enumerates at SuperSpeed: 2-1.3, the twin of 1-1.3.
  ASSERT_TRUE(usbbench::ParseFault("3:usb3@2", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  const auto json = usbtest::SmallImages().dir / "superspeed.json";
  EXPECT_EQ(usbtest::Cli({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds, "--fast-clock", "-q",
                          "--json", json.string(), "--wait-timeout", usbtest::kWaitLimit}),
            0);
  EXPECT_EQ(usbtest::ResultOf(json, "1-1.3"), "done");
  for (int i = 0; i < o.boards; ++i) EXPECT_TRUE(usbtest::Flashed(bench.Sim(), i)) << i;
  EXPECT_TRUE(usbtest::ResultOf(json, "2-1.3").empty());  // never a board of its own
}

TEST(UsbSuperSpeed, ListNamesABoardByItsHighSpeedPortAndShowsTheTwin) {
  usbbench::Options o;
  o.boards = 2;
  std::string error;
  ASSERT_TRUE(usbbench::ParseFault("2:usb3", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  Captured c;
  c.code = usbtest::Cli({"list", "--usb", usbtest::kIds}, &c.out, &c.err);
  EXPECT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("1-1.2    SIM1         Port 2 on hub 1-1, USB 3 2-1.2"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("1-1.1    SIM0         Port 1 on hub 1-1, USB 3 2-1.1"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find("\n2-1.2"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("2 board(s)"), std::string::npos) << c.out;
}

}  // namespace
