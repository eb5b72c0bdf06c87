// The boot ROM stage: framed images, the checks a ROM makes, the hand-over.
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;

// Feeds framed images to a simulated boot ROM and checks which frames move the board on to its
// boot loader stage. The ROM sends no verdict, so the tests wait on the bus state and then look at
// the stored image and the notice trail. A hand-over re-enumerates the board: the path stays the
// same, but the handle opened before it stops working.
class BootRom : public SimBench {};

TEST_F(BootRom, GoodFrameInSeveralWritesIsLoadedAndHandsOverOnTheSamePath) {
  const int id = AddBoard(Stage::kBootRom);
  const std::u16string path = bus.State(id).path;
  sys::Handle h = OpenBoard(id);
  const Bytes image = Pattern(10000);
  const Bytes frame = Frame(image);
  // Cut where the host would never cut, header and checksum included.
  const std::size_t cuts[] = {0, 5, 4000, frame.size() - 1, frame.size()};
  // Writes four pieces; the last is a single byte, so the frame is incomplete until the final
  // write.
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    const Bytes piece(frame.begin() + static_cast<long>(cuts[i]), frame.begin() + static_cast<long>(cuts[i + 1]));
    ASSERT_TRUE(Write(h, piece).ok) << "piece " << i;
  }
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  EXPECT_EQ(bus.State(id).path, path);
  EXPECT_EQ(bus.State(id).reenumerations, 1u);
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0", "+0"}));
  const auto stored = bus.Partition(id, sim::RomImageName(sim::kLoadAddress));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes, image);
  EXPECT_EQ(stored->hash, sim::StreamHash::Of(image.data(), image.size()));
  // The old handle belongs to the board that left.
  EXPECT_EQ(Write(h, Packet(5)).error, sys::kErrorDeviceNotConnected);
  bus.Close(h);
}

TEST_F(BootRom, EmptyImageFrameIsGood) {
  const int id = AddBoard(Stage::kBootRom);
  sys::Handle h = OpenBoard(id);
  // The frame has no image bytes, yet a partition of size 0 must exist afterwards.
  ASSERT_TRUE(Write(h, Frame({})).ok);
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  EXPECT_EQ(bus.Partition(id, "rom@02021400")->size, 0u);
  bus.Close(h);
}

// The deltas go to Frame to falsify the length and the checksum; 0 leaves them right.
struct BadFrame {
  const char* name;
  std::uint32_t loadAddress;
  std::int64_t lengthDelta;
  int sumDelta;
};

class BadFrames : public SimBench, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFrames, AreRefusedWithoutHandOverAndTheRomTakesTheNextFrame) {
  const BadFrame& bad = GetParam();
  const int id = AddBoard(Stage::kBootRom);
  sys::Handle h = OpenBoard(id);
  const Bytes image = Pattern(3000, 7);
  Bytes frame = Frame(image, bad.loadAddress, bad.lengthDelta, bad.sumDelta);
  // The write itself completes: USB took the bytes, the ROM just ignores them.
  ASSERT_TRUE(Write(h, frame).ok);
  // A completed write does not show that the ROM has judged the frame, so the counter is awaited
  // before the other state is checked.
  ASSERT_TRUE(bus.WaitFor(id, [](const sim::BoardState& s) { return s.framesRefused == 1; }, kRealMs));
  // The ROM says nothing and stays on the bus.
  Bytes reply;
  EXPECT_FALSE(Read(h, &reply, 512, 2000).completed);
  EXPECT_TRUE(bus.State(id).present);
  EXPECT_EQ(bus.State(id).stage, Stage::kBootRom);
  EXPECT_EQ(bus.State(id).reenumerations, 0u);
  EXPECT_FALSE(bus.Partition(id, "rom@02021400").has_value());
  EXPECT_EQ(NoticeTrail(), std::vector<std::string>{"+0"});
  // A good frame afterwards is taken.
  ASSERT_TRUE(Write(h, Frame(image)).ok);
  ASSERT_TRUE(WaitStage(id, Stage::kBootLoader));
  EXPECT_EQ(bus.Partition(id, "rom@02021400")->bytes, image);
  bus.Close(h);
}

// Each row spoils one thing. -3002 takes off more than the whole 3000-byte image, and the last two
// rows keep both deltas at 0, so only the load address can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Sim, BadFrames,
    ::testing::Values(BadFrame{"WrongChecksum", sim::kLoadAddress, 0, 1},
                      BadFrame{"LengthShorterThanTheFrame", sim::kLoadAddress, -1, 0},
                      BadFrame{"LengthBelowTheHeader", sim::kLoadAddress, -3002, 0},
                      BadFrame{"LoadAddressNotStamped", 0, 0, 0},
                      BadFrame{"OtherLoadAddress", 0x40000000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootRom, LengthLongerThanTheDataKeepsTheRomWaitingForMore) {
  const int id = AddBoard(Stage::kBootRom);
  sys::Handle h = OpenBoard(id);
  const Bytes image = Pattern(100);
  // The length claims 4 bytes more than are sent. Unlike the too short lengths above, this cannot
  // be judged yet, so the ROM neither hands over nor leaves.
  ASSERT_TRUE(Write(h, Frame(image, sim::kLoadAddress, +4)).ok);
  sys::Sleep(2000);
  EXPECT_TRUE(bus.State(id).present);
  EXPECT_EQ(bus.State(id).stage, Stage::kBootRom);
  EXPECT_EQ(bus.State(id).reenumerations, 0u);
  bus.Close(h);
}

}  // namespace
}  // namespace simtest
