// The fastboot stage: commands ended by a zero byte or by the write, replies,
// downloads, flash, erase and reboot.
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;

class Fastboot : public SimBench {
 protected:
  void SetUp() override {
    id = AddBoard([](sim::BoardConfig& c) {
      c.startStage = Stage::kFastboot;
      c.version = "0.4";
      c.product = "simboard";
      c.serialno = "SN42";
      c.maxDownloadSize = 0x100000;
    });
    h = OpenBoard(id);
  }
  void TearDown() override { bus.Close(h); }
  int id = -1;
  sys::Handle h = nullptr;
};

struct Exchange {
  const char* command;
  int zeros;  // zero bytes the host sends after the text
  const char* reply;
};

class FastbootReplies : public Fastboot, public ::testing::WithParamInterface<Exchange> {};

TEST_P(FastbootReplies, AnswerEachCommandWithOneReply) {
  EXPECT_EQ(Ask(h, Command(GetParam().command, GetParam().zeros)), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, FastbootReplies,
    ::testing::Values(Exchange{"getvar:version", 1, "OKAY0.4"}, Exchange{"getvar:version", 0, "OKAY0.4"},
                      Exchange{"getvar:serialno", 1, "OKAYSN42"}, Exchange{"getvar:product", 1, "OKAYsimboard"},
                      Exchange{"getvar:max-download-size", 1, "OKAY0x00100000"},
                      Exchange{"getvar:partition-type:system", 1, "OKAYext4"},
                      Exchange{"getvar:partition-type:boot", 1, "OKAYraw"},
                      Exchange{"getvar:partition-type:nothere", 1, "FAILpartition does not exist"},
                      Exchange{"getvar:colour", 0, "FAILunknown variable"},
                      Exchange{"download:00100001", 1, "FAILdata too large"},
                      Exchange{"download:zz", 1, "FAILinvalid size"},
                      Exchange{"flash:boot", 1, "FAILno image downloaded"},
                      Exchange{"erase:nothere", 1, "FAILpartition does not exist"},
                      Exchange{"Reboot", 2, "FAILunknown command"},
                      Exchange{"oem unlock", 0, "FAILunknown command"}));

TEST_F(Fastboot, DownloadAnnouncesItsSizeTakesTheDataAndFlashStoresItAsItArrived) {
  Bytes image = Pattern(300000, 9);
  image[0] = 0x00;  // the host stamps the load address over the first four bytes
  image[1] = 0x14;
  image[2] = 0x02;
  image[3] = 0x02;
  EXPECT_EQ(Ask(h, Command("download:000493e0", 1)), "DATA000493e0");
  ASSERT_TRUE(Write(h, Bytes(image.begin(), image.begin() + 200000)).ok);
  ASSERT_TRUE(Write(h, Bytes(image.begin() + 200000, image.end())).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(AsText(reply), "OKAY");
  EXPECT_EQ(Ask(h, Command("flash:boot", 1)), "OKAY");
  EXPECT_EQ(bus.Partition(id, "boot")->bytes, image);
  // The download stays: a second flash takes the same bytes.
  EXPECT_EQ(Ask(h, Text("flash:recovery")), "OKAY");
  EXPECT_EQ(bus.Partition(id, "recovery")->bytes, image);
  EXPECT_EQ(Ask(h, Text("erase:boot")), "OKAY");
  EXPECT_EQ(bus.Partition(id, "boot")->size, 0u);
  EXPECT_EQ(bus.Partition(id, "boot")->erases, 1u);
}

TEST_F(Fastboot, EmptyDownloadIsAnsweredAtOnce) {
  EXPECT_EQ(Ask(h, Text("download:00000000")), "DATA00000000");
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply).ok);
  EXPECT_EQ(AsText(reply), "OKAY");
}

TEST_F(Fastboot, RebootAnswersThenReenumerates) {
  EXPECT_EQ(Ask(h, Command("reboot", 2)), "OKAY");
  ASSERT_TRUE(WaitStage(id, Stage::kBootRom));
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0", "+0"}));
}

TEST_F(Fastboot, InfoBeforeOkayWhenConfigured) {
  const int other = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kFastboot;
    c.flashInfo = "writing";
  });
  sys::Handle h2 = OpenBoard(other);
  EXPECT_EQ(Ask(h2, Text("download:00000004")), "DATA00000004");
  ASSERT_TRUE(Write(h2, Bytes{1, 2, 3, 4}).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h2, &reply).ok);
  EXPECT_EQ(Ask(h2, Text("flash:misc")), "INFOwriting");
  ASSERT_TRUE(Read(h2, &reply).ok);
  EXPECT_EQ(AsText(reply), "OKAY");
  bus.Close(h2);
}

}  // namespace
}  // namespace simtest
