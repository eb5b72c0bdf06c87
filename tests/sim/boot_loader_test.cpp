// The boot loader stage: vendor packets, their responses, image data, hand-over.
#include <cstring>

#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;

// Drives a simulated board in its boot loader stage: a packet is written, its response is read,
// and for dnload and store the image data and a second response follow. The board then stays, goes
// on to fastboot after a store, or returns to the boot ROM after a reboot. Tests compare the
// response bytes with what the bus reports through State and Partition. Response holds one decoded
// answer; its 0xFF defaults remain when the reply is too short to decode.
struct Response {
  std::uint8_t command = 0xFF, code = 0xFF;
  std::uint32_t length = 0;
  Bytes payload;
  std::size_t size = 0;
};

class BootLoader : public SimBench {
 protected:
  // Takes the command from byte 0, the code from byte 1, the payload length from bytes 4 to 7 and
  // the payload from byte 8 on. A failed read is recorded without ending the test.
  Response ReadResponse(sys::Handle h) {
    Bytes reply;
    Io io = Read(h, &reply, 512);
    EXPECT_TRUE(io.ok) << "no response: " << io.error;
    Response r;
    r.size = reply.size();
    if (reply.size() < 8) return r;
    r.command = reply[0];
    r.code = reply[1];
    std::memcpy(&r.length, reply.data() + 4, 4);
    // 504 is what a 512-byte response has left after its 8-byte header; a larger length leaves the
    // payload empty.
    if (r.length <= 504) r.payload.assign(reply.begin() + 8, reply.begin() + 8 + r.length);
    return r;
  }
};

TEST_F(BootLoader, AnswersGetstateAndDevinfoWithWholePackets) {
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kBootLoader;
    c.devInfoPayload = "AP-7";
  });
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Packet(5)).ok);
  Response r = ReadResponse(h);
  EXPECT_EQ(r.size, 512u);
  EXPECT_EQ(r.command, 5);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.payload, Bytes{2});
  ASSERT_TRUE(Write(h, Packet(7)).ok);
  r = ReadResponse(h);
  EXPECT_EQ(r.command, 7);
  EXPECT_EQ(AsText(r.payload), "AP-7");
  bus.Close(h);
}

TEST_F(BootLoader, DnloadTakesExactlyTheAnnouncedImageInAnyNumberOfWrites) {
  const int id = AddBoard(Stage::kBootLoader);
  sys::Handle h = OpenBoard(id);
  const Bytes image = Pattern(9000, 3);
  ASSERT_TRUE(Write(h, Packet(1, 0x40000000, image.size(), 0, 1, 1)).ok);
  Response first = ReadResponse(h);
  EXPECT_EQ(first.command, 1);
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.length, 0u);
  // 4096 + 4904 bytes make up the announced 9000, so the second response is due only after the
  // second write.
  ASSERT_TRUE(Write(h, Bytes(image.begin(), image.begin() + 4096)).ok);
  ASSERT_TRUE(Write(h, Bytes(image.begin() + 4096, image.end())).ok);
  Response second = ReadResponse(h);
  EXPECT_EQ(second.command, 1);
  EXPECT_EQ(second.code, 0);
  unsigned sum = 0;
  for (auto b : image) sum += b;
  // The closing response carries the low 16 bits of the byte sum, low byte first: a sum of 0x51234
  // would give 34 12.
  EXPECT_EQ(second.payload, (Bytes{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)}));
  EXPECT_EQ(bus.Partition(id, sim::DnloadImageName(0, 1, 1, 0x40000000))->bytes, image);
  // Two bus writes still count as one write of the partition.
  EXPECT_EQ(bus.Partition(id, "dnload:0:1@40000000")->writes, 1u);
  EXPECT_TRUE(bus.State(id).present);  // a dnload does not hand over
  bus.Close(h);
}

TEST_F(BootLoader, StoreHandsOverToFastbootOnceItsLastResponseIsRead) {
  const int id = AddBoard(Stage::kBootLoader);
  sys::Handle h = OpenBoard(id);
  const Bytes image = Pattern(700, 4);
  ASSERT_TRUE(Write(h, Packet(8, sim::kLoadAddress, image.size())).ok);
  EXPECT_EQ(ReadResponse(h).code, 0);
  ASSERT_TRUE(Write(h, image).ok);
  // Gives a board that leaves too early the time to do so before its presence is checked.
  sys::Sleep(1000);
  EXPECT_TRUE(bus.State(id).present) << "left before its response was read";
  Response last = ReadResponse(h);
  EXPECT_EQ(last.command, 8);
  EXPECT_EQ(last.code, 0);
  ASSERT_TRUE(WaitStage(id, Stage::kFastboot));
  EXPECT_EQ(bus.Partition(id, sim::StoreImageName(sim::kLoadAddress))->bytes, image);
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0", "+0"}));
  bus.Close(h);
}

// One packet the board turns down. With configured at 0 no code is set, so expected is what the
// board decides by itself.
struct Refusal {
  const char* name;
  std::uint8_t command;
  std::uint64_t address;
  std::uint8_t configured;  // response code configured for the packet
  std::uint8_t expected;
};

// SimBench is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class Refusals : public SimBench, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, RefusedPacketExpectsNoImageAndDoesNotHandOver) {
  const Refusal& p = GetParam();
  const int id = AddBoard([&](sim::BoardConfig& c) {
    c.startStage = Stage::kBootLoader;
    if (p.configured != 0) c.responseCodes[p.command] = p.configured;
  });
  sys::Handle h = OpenBoard(id);
  // Announces 64 bytes that are not sent. A board still waiting for them would take the getstate
  // packet below as image data and not answer it.
  ASSERT_TRUE(Write(h, Packet(p.command, p.address, 64)).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[0], p.command);
  EXPECT_EQ(reply[1], p.expected);
  // The next write is a packet again: getstate is answered as one.
  ASSERT_TRUE(Write(h, Packet(5)).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[0], 5);
  EXPECT_TRUE(bus.Partitions(id).empty());
  EXPECT_EQ(bus.State(id).reenumerations, 0u);
  bus.Close(h);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Refusals,
    ::testing::Values(Refusal{"StoreElsewhere", 8, 0x40000000, 0, 6},
                      Refusal{"StoreConfiguredError", 8, sim::kLoadAddress, 3, 3},
                      Refusal{"DnloadConfiguredError", 1, 0x1000, 2, 2},
                      Refusal{"UnknownCommand", 3, 0, 0, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootLoader, ErrorAfterTheDataKeepsTheImageOutOfThePartition) {
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kBootLoader;
    // Sets the code of the response after the data, whereas responseCodes sets that of the
    // response to the packet.
    c.dataResponseCodes[8] = 5;
  });
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Packet(8, sim::kLoadAddress, 16)).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  ASSERT_TRUE(Write(h, Pattern(16)).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[1], 5);
  EXPECT_TRUE(bus.Partitions(id).empty());
  sys::Sleep(1000);
  EXPECT_EQ(bus.State(id).reenumerations, 0u);  // a failed store does not hand over
  bus.Close(h);
}

TEST_F(BootLoader, RebootHasNoResponseAndReturnsToTheBootRom) {
  const int id = AddBoard(Stage::kBootLoader);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Packet(9)).ok);
  ASSERT_TRUE(WaitStage(id, Stage::kBootRom));
  EXPECT_EQ(bus.State(id).reenumerations, 1u);
  bus.Close(h);
}

TEST_F(BootLoader, WriteThatIsNotAPacketIsNotAnswered) {
  const int id = AddBoard(Stage::kBootLoader);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Bytes(100, 5)).ok);
  Bytes reply;
  // Not completed means that the read was still pending after 2000 ms, so the board sent not even
  // an error response.
  EXPECT_FALSE(Read(h, &reply, 512, 2000).completed);
  EXPECT_EQ(bus.State(id).protocolErrors, 1u);
  bus.Close(h);
}

TEST_F(BootLoader, MoreDataThanAnnouncedIsAnErrorAndTheSurplusIsDropped) {
  const int id = AddBoard(Stage::kBootLoader);
  sys::Handle h = OpenBoard(id);
  ASSERT_TRUE(Write(h, Packet(1, 0x100, 10)).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  // Two bytes more than the 10 announced: the second response reports the error and nothing is
  // stored, not even the first 10 bytes.
  ASSERT_TRUE(Write(h, Pattern(12)).ok);
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(reply[1], 2);  // ERR_FILE
  EXPECT_EQ(bus.State(id).protocolErrors, 1u);
  EXPECT_TRUE(bus.Partitions(id).empty());
  bus.Close(h);
}

}  // namespace
}  // namespace simtest
