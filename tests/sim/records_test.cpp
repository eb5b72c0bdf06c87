// What boards keep: the running hash, the benchmark's hash-only mode, the
// transcript, and clearing for long runs.
#include "tests/sim/sim_test_util.h"

namespace simtest {
namespace {

using sim::Stage;
using sim::StreamHash;

// Checks what a board remembers and how it can be compared. The stream hash must depend on the
// bytes, their order and their number, but not on how they were cut into pieces, because a board
// is fed in whatever writes the host chooses. The later tests rely on that: they compare hashes
// kept by the board with one computed over the whole buffer. They also check the transcript with
// and without stored bytes, and that it can be cleared.
TEST(StreamHashTest, IsTheSameHoweverTheStreamIsCut) {
  const Bytes data = Pattern(1000, 2);
  const std::uint64_t whole = StreamHash::Of(data.data(), data.size());
  for (std::size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 64u, 999u}) {
    StreamHash h;
    for (std::size_t at = 0; at < data.size(); at += piece) h.Add(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(h.Value(), whole) << "pieces of " << piece;
    EXPECT_EQ(h.Size(), data.size());
  }
}

// An empty partition hands its hash no buffer at all.
TEST(StreamHashTest, EmptyPiecesWithoutABufferChangeNothing) {
  // 40 bytes cut as 33 and 7, with an empty piece before and between them, must hash like one
  // piece.
  const Bytes data = Pattern(40, 4);
  StreamHash h;
  h.Add(nullptr, 0);
  h.Add(data.data(), 33);  // leaves a tail
  h.Add(nullptr, 0);
  h.Add(data.data() + 33, 7);
  EXPECT_EQ(h.Value(), StreamHash::Of(data.data(), data.size()));
  EXPECT_EQ(StreamHash::Of(nullptr, 0), StreamHash().Value());
}

TEST(StreamHashTest, TellsStreamsApart) {
  const Bytes data = Pattern(100, 3);
  const std::uint64_t base = StreamHash::Of(data.data(), data.size());
  // The first and last byte and both sides of offset 32; one changed bit in any of them must show.
  for (std::size_t i : {0u, 31u, 32u, 99u}) {
    Bytes flipped = data;
    flipped[i] ^= 1;
    EXPECT_NE(StreamHash::Of(flipped.data(), flipped.size()), base) << "byte " << i;
  }
  Bytes swapped = data;
  // The same bytes in another order must hash differently. This needs a pattern whose bytes 0 and
  // 8 differ.
  std::swap(swapped[0], swapped[8]);
  EXPECT_NE(StreamHash::Of(swapped.data(), swapped.size()), base);
  const Bytes zeros(64, 0);
  EXPECT_NE(StreamHash::Of(zeros.data(), 63), StreamHash::Of(zeros.data(), 64));  // the length counts
}

class Records : public SimBench {};

// For long runs the contents can be dropped, and a partition is then verified by size and hash
// alone.
TEST_F(Records, HashOnlyBoardsKeepSizesAndHashesButNoBytes) {
  const int id = AddBoard([](sim::BoardConfig& c) {
    c.startStage = Stage::kFastboot;
    c.keepBytes = false;
  });
  sys::Handle h = OpenBoard(id);
  const Bytes image = Pattern(200000, 8);
  EXPECT_EQ(Ask(h, Text("download:00030d40")), "DATA00030d40");
  ASSERT_TRUE(Write(h, image).ok);
  Bytes reply;
  ASSERT_TRUE(Read(h, &reply).ok);
  EXPECT_EQ(Ask(h, Text("flash:system")), "OKAY");
  const auto stored = bus.Partition(id, "system");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->bytes.empty());
  EXPECT_EQ(stored->size, image.size());
  EXPECT_EQ(stored->hash, StreamHash::Of(image.data(), image.size()));
  // Transfers are still listed in this mode, but without bytes, and their hash is left at 0; only
  // the partition has a real one.
  for (const auto& e : bus.Transcript(id)) {
    EXPECT_TRUE(e.bytes.empty());
    EXPECT_EQ(e.hash, 0u);
  }
  bus.Close(h);
}

TEST_F(Records, TranscriptKeepsEveryTransferInOrderBothWays) {
  const int id = AddBoard(Stage::kFastboot);
  sys::Handle h = OpenBoard(id);
  EXPECT_EQ(Ask(h, Command("getvar:version", 1)), "OKAY0.4");
  const auto t = bus.Transcript(id);
  // One Ask is one write and one read.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].direction, sim::Direction::kToBoard);
  EXPECT_EQ(t[0].unit, sim::Unit::kFastbootCommand);
  EXPECT_EQ(t[0].stage, Stage::kFastboot);
  EXPECT_EQ(t[0].bytes, Command("getvar:version", 1));
  // 14 characters and the closing zero byte.
  EXPECT_EQ(t[0].requested, 15u);
  EXPECT_EQ(t[0].crossed, 15u);
  EXPECT_EQ(t[0].transferred, 15u);
  EXPECT_EQ(t[1].direction, sim::Direction::kFromBoard);
  EXPECT_EQ(t[1].unit, sim::Unit::kReply);
  // This is the room the host offered for the read, not the length of the reply.
  EXPECT_EQ(t[1].requested, 1024u);
  EXPECT_EQ(AsText(t[1].bytes), "OKAY0.4");
  EXPECT_EQ(t[1].hash, StreamHash::Of(t[1].bytes.data(), t[1].bytes.size()));
  // Counts only what the host sent; the reply is not included.
  EXPECT_EQ(bus.State(id).bytesReceived, 15u);

  // The transcript is cleared for one board, the notices for the whole bus.
  bus.ClearRecords(id);
  bus.ClearNotices();
  EXPECT_TRUE(bus.Transcript(id).empty());
  EXPECT_TRUE(bus.Notices().empty());
  // Clearing must not leave the bus waiting for notices that no longer exist.
  EXPECT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  bus.Close(h);
}

}  // namespace
}  // namespace simtest
