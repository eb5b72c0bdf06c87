// The fastboot stage: commands ended by a zero byte or by the write, replies,
// downloads, flash, erase and reboot.
#include <cstring>

#include "imageformat/sparse_split.h"
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;

// Runs host commands against one simulated board that starts in the fastboot stage, and checks the
// replies, the notices and what the partitions hold afterwards. SetUp adds and opens the board, so
// the tests share its index and handle, and TearDown closes that handle. A short exchange is one
// Ask: a write followed by the reply as text. A download takes more steps: Ask for the DATA reply,
// Write the payload, then Read the closing OKAY before the next command. Flash then takes the
// downloaded bytes, and the sparse tests repeat that round once for every piece.
class Fastboot : public SimBench {
 protected:
  void SetUp() override {
    // The reply table expects these values word for word. The limit 0x100000 reads back as
    // 0x00100000, and a download of 00100001 is one byte over it.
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

// Each case gets a fresh board from SetUp, so no download or flash is carried over from another
// case.
TEST_P(FastbootReplies, AnswerEachCommandWithOneReply) {
  EXPECT_EQ(Ask(h, Command(GetParam().command, GetParam().zeros)), GetParam().reply);
}

// The version is asked with and without a closing zero byte and must get the same answer. Flashing
// boot fails here because the fresh board has had no download, and "Reboot" fails because command
// names are case-sensitive: the lower-case form is accepted further down.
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

// The size travels as eight hex digits: 000493e0 is 300000. The board echoes it after DATA.
TEST_F(Fastboot, DownloadAnnouncesItsSizeTakesTheDataAndFlashStoresItAsItArrived) {
  Bytes image = Pattern(300000, 9);
  image[0] = 0x00;  // the host stamps the load address over the first four bytes
  image[1] = 0x14;
  image[2] = 0x02;
  image[3] = 0x02;
  EXPECT_EQ(Ask(h, Command("download:000493e0", 1)), "DATA000493e0");
  // The payload may come in several writes: 200000 and then 100000 bytes reach the announced
  // 300000, and one OKAY answers them together.
  ASSERT_TRUE(Write(h, Bytes(image.begin(), image.begin() + 200000)).ok);
  ASSERT_TRUE(Write(h, Bytes(image.begin() + 200000, image.end())).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply, 512).ok);
  EXPECT_EQ(AsText(reply), "OKAY");
  EXPECT_EQ(Ask(h, Command("flash:boot", 1)), "OKAY");
  // The stamped first four bytes must be stored like the rest; nothing is restored or stripped.
  EXPECT_EQ(bus.Partition(id, "boot")->bytes, image);
  // The download stays: a second flash takes the same bytes.
  EXPECT_EQ(Ask(h, Text("flash:recovery")), "OKAY");
  EXPECT_EQ(bus.Partition(id, "recovery")->bytes, image);
  // Erasing leaves the partition in place with size 0 and one erase counted, so it can still be
  // looked up.
  EXPECT_EQ(Ask(h, Text("erase:boot")), "OKAY");
  EXPECT_EQ(bus.Partition(id, "boot")->size, 0u);
  EXPECT_EQ(bus.Partition(id, "boot")->erases, 1u);
}

// With no bytes to wait for, the OKAY follows the DATA reply without any write. They are two
// separate replies, hence the extra read after Ask.
TEST_F(Fastboot, EmptyDownloadIsAnsweredAtOnce) {
  EXPECT_EQ(Ask(h, Text("download:00000000")), "DATA00000000");
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply).ok);
  EXPECT_EQ(AsText(reply), "OKAY");
}

// The trail is the arrival when the board was added, its removal on reboot, and its arrival again
// in the boot ROM stage.
TEST_F(Fastboot, RebootAnswersThenReenumerates) {
  EXPECT_EQ(Ask(h, Command("reboot", 2)), "OKAY");
  ASSERT_TRUE(WaitStage(id, Stage::kBootRom));
  EXPECT_EQ(NoticeTrail(), (std::vector<std::string>{"+0", "-0", "+0"}));
}

// Uses a second board beside the fixture's. TearDown closes only the fixture's handle, so this one
// is closed here.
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
  // Ask returns just the first reply, the INFO line; the OKAY that ends the flash needs a read of
  // its own.
  EXPECT_EQ(Ask(h2, Text("flash:misc")), "INFOwriting");
  ASSERT_TRUE(Read(h2, &reply).ok);
  EXPECT_EQ(AsText(reply), "OKAY");
  bus.Close(h2);
}

// A sparse download: what the board does with it shows in the partition.
class FastbootSparse : public Fastboot {
 protected:
  // Runs one whole download and returns its closing reply, leaving the image ready for a flash
  // command.
  std::string Send(const Bytes& image) {
    char text[32];
    std::snprintf(text, sizeof text, "download:%08x", static_cast<unsigned>(image.size()));
    // Skips the nine characters of "download:" so that the same eight digits are expected back:
    // 50000 bytes give DATA0000c350.
    EXPECT_EQ(Ask(h, Text(text)), std::string("DATA") + (text + 9));
    EXPECT_TRUE(Write(h, image).ok);
    Bytes reply;
    EXPECT_TRUE(Read(h, &reply).ok);
    return AsText(reply);
  }
  // The pieces of `image` cut for a limit of `limit` bytes, as sparse files.
  static std::vector<Bytes> Pieces(const Bytes& image, std::uint64_t limit) {
    const imageformat::BlockLayout layout = imageformat::ScanRawLayout(image.data(), image.size());
    imageformat::FormatError error;
    const auto pieces = imageformat::PlanPieces(layout, limit, &error);
    std::vector<Bytes> out;
    for (const imageformat::Piece& p : pieces.value()) {
      const imageformat::PieceStream stream(layout, p);
      // One read from offset 0 over the full length yields the piece as a complete sparse file.
      Bytes bytes(static_cast<std::size_t>(stream.Length()));
      EXPECT_TRUE(stream.Read(image.data(), image.size(), 0, bytes.data(), bytes.size()));
      out.push_back(std::move(bytes));
    }
    return out;
  }
};

// The image is ten blocks of 4096 bytes, and blocks 2 to 4 are zero. A limit of 12000 has room for
// two data blocks (8192) but not three (12288).
TEST_F(FastbootSparse, PiecesExpandOverThePartitionAndLeaveItsOtherBlocks) {
  Bytes image = Pattern(40960, 3);
  std::memset(image.data() + 8192, 0, 12288);  // three zero blocks become one fill
  // The partition held other bytes, longer than the image.
  EXPECT_EQ(Send(Pattern(50000, 5)), "OKAY");
  EXPECT_EQ(Ask(h, Text("flash:boot")), "OKAY");
  const std::vector<Bytes> pieces = Pieces(image, 12000);
  ASSERT_EQ(pieces.size(), 4u);  // 7 data blocks, 2 a piece
  // The first piece alone (two data blocks and the fill): its blocks written,
  // every other block as it was.
  EXPECT_EQ(Send(pieces[0]), "OKAY");
  EXPECT_EQ(Ask(h, Text("flash:boot")), "OKAY");
  Bytes expected = Pattern(50000, 5);
  // A sparse flash sets the partition to the expanded size of the image, so the old 50000 bytes
  // are cut to 40960.
  expected.resize(40960);
  // 20480 bytes are blocks 0 to 4: the two data blocks and the three-block fill.
  std::memcpy(expected.data(), image.data(), 20480);
  EXPECT_EQ(bus.Partition(id, "boot")->bytes, expected);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_EQ(Send(pieces[i]), "OKAY");
    EXPECT_EQ(Ask(h, Text("flash:boot")), "OKAY");
  }
  const auto boot = bus.Partition(id, "boot");
  EXPECT_EQ(boot->bytes, image);
  EXPECT_EQ(boot->hash, sim::StreamHash::Of(image.data(), image.size()));
  // One write for the raw image and one for each of the four pieces.
  EXPECT_EQ(boot->writes, 5u);
}

TEST_F(FastbootSparse, MalformedImageIsRefusedWithTheReason) {
  // The limit of 1 MiB is far above the two blocks, so the whole image is in the first piece.
  Bytes piece = Pieces(Pattern(8192, 1), 1 << 20).at(0);
  // The field is little-endian and its low byte is 0 in 4096, so setting it to 2 adds 2.
  piece[12] = 2;  // block size 4098
  // The download itself succeeds, since the content is examined only when it is flashed.
  EXPECT_EQ(Send(piece), "OKAY");
  EXPECT_EQ(Ask(h, Text("flash:boot")), "FAILsparse image: block size 4098 is not a multiple of 4 at byte 12");
  // The refused flash must not even create the partition.
  EXPECT_FALSE(bus.Partition(id, "boot"));
  // Puts the block size right again, so that the missing last byte is the one thing wrong. The
  // reason then names byte 28, where the first chunk starts after the 28-byte file header.
  piece[12] = 0;
  piece.resize(piece.size() - 1);
  EXPECT_EQ(Send(piece), "OKAY");
  EXPECT_EQ(Ask(h, Text("flash:boot")), "FAILsparse image: chunk body cut short at byte 28");
}

}  // namespace
}  // namespace simtest
