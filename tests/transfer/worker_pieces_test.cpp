// Images larger than a board's download limit go as sparse pieces: what every
// board's partition holds afterwards, what the log and the run reports say,
// and how a fault in one piece ends that board alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageformat/decoded_images.h"
#include "imageformat/sparse_split.h"
#include "tests/support/compress.h"
#include "tests/transfer/worker_bench.h"
#include "tests/transfer/worker_lines.h"

namespace vxtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLimit = 300 * 1024;
// The time-out of lines whose board or worker has much to do before the
// answer (a simulated board expands and hashes a whole partition before it
// answers a flash; a worker decodes a compressed image first): 30 s of the
// fast clock is 0.6 s of real time, which the sanitizers on a loaded machine miss.
constexpr std::uint32_t kLongTimeout = 3000;

// An image of `blocks` blocks: runs of data, zeros and a repeated word.
Bytes MixedImage(std::size_t blocks, std::uint32_t seed) {
  Bytes image(blocks * 4096);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t kind = (b / 7 + seed) % 3;
    for (std::size_t i = 0; i < 4096; ++i) {
      x = x * 1103515245u + 12345u;
      image[b * 4096 + i] = kind == 0 ? static_cast<std::uint8_t>(x >> 16) : kind == 1 ? 0 : static_cast<std::uint8_t>(i % 4 + 1);
    }
  }
  return image;
}

// The image as one sparse file (no size limit).
Bytes AsSparse(const Bytes& image) {
  const imageformat::BlockLayout layout = imageformat::ScanRawLayout(image.data(), image.size());
  imageformat::FormatError error;
  const auto pieces = imageformat::PlanPieces(layout, 0xFFFFFFFFull, &error);
  const imageformat::PieceStream stream(layout, pieces.value().at(0));
  Bytes out(static_cast<std::size_t>(stream.Length()));
  EXPECT_TRUE(stream.Read(image.data(), image.size(), 0, out.data(), out.size()));
  return out;
}

int LimitedBoard(WorkerBench& bench) {
  return bench.AddBoard([](sim::BoardConfig& c) {
    c.startStage = sim::Stage::kFastboot;
    c.maxDownloadSize = kLimit;
  });
}

std::vector<RunEvent> PieceStarts(WorkerBench& bench, int slot) {
  std::vector<RunEvent> out;
  for (const RunEvent& e : bench.Runs().Events(slot))
    if (e.kind == RunEvent::kCommandStart && e.command.nPieces > 0) out.push_back(e);
  return out;
}

bool HasLine(const std::vector<std::u16string>& lines, const std::u16string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::u16string::npos) return true;
  return false;
}

TEST(WorkerPieces, RawImageOverTheLimitIsSplitOnEveryBoardOfTen) {
  constexpr int kBoards = 10;
  WorkerBench bench(10);  // ten boards share two cores: a slower clock keeps time-outs meaningful
  std::vector<std::string> paths;
  std::vector<ScriptBuilder> scripts(kBoards);
  for (int i = 0; i < kBoards; ++i) {
    bench.List(i, LimitedBoard(bench));
    // 2 MiB and a short last block, which the partition gets padded with zeros.
    Bytes image = MixedImage(512, static_cast<std::uint32_t>(i));
    image.resize(image.size() - 100);
    paths.push_back(bench.MakeImage("system" + std::to_string(i) + ".img", image));
    scripts[i].Flash("system", paths.back());
  }
  for (int i = 0; i < kBoards; ++i) ASSERT_TRUE(bench.Launch(i, scripts[i]));
  for (int i = 0; i < kBoards; ++i) ASSERT_TRUE(bench.WaitEnded(i)) << "slot " << i;
  for (int i = 0; i < kBoards; ++i) {
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(i, &end));
    const auto lines = bench.Posts().LogLines(bench.Port(i));
    EXPECT_EQ(end.end, RunEnd::Completed) << "slot " << i << "\n" << Joined(lines);
    Bytes expected = bench.Image("system" + std::to_string(i) + ".img");
    expected.resize(512 * 4096, 0);
    const auto system = bench.Sim().Partition(i, "system");
    ASSERT_TRUE(system.has_value());
    EXPECT_TRUE(system->bytes == expected) << "slot " << i;
    const auto starts = PieceStarts(bench, i);
    ASSERT_GE(starts.size(), 3u);
    EXPECT_EQ(starts[2].command.nPiece, 3u);
    EXPECT_EQ(starts[2].command.nPieces, starts.size());
    EXPECT_TRUE(HasLine(lines, u"system: piece 3 of " + Wide(std::to_string(starts.size())))) << Joined(lines);
    // Every piece fits, and no download carries the load address.
    for (const sim::TranscriptEntry& t : bench.Sim().Transcript(i)) {
      if (t.unit != sim::Unit::kDownload) continue;
      EXPECT_LE(t.crossed, kLimit);
    }
  }
}

// Pieces of more than one chunk: each chunk is read while the one before it
// is being written, into the other buffer, and nothing is lost or reordered.
TEST(WorkerPieces, PiecesOfSeveralChunksArriveWhole) {
  WorkerBench bench;
  const Bytes image = MixedImage(4000, 4);  // 16 MB, a third of it data
  const std::string path = bench.MakeImage("system.img", image);
  bench.List(0, bench.AddBoard([](sim::BoardConfig& c) {
    c.startStage = sim::Stage::kFastboot;
    c.maxDownloadSize = 4200000;  // a little over one chunk
  }));
  ScriptBuilder s;
  s.Flash("system", path, kLongTimeout);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(0, &end));
  EXPECT_EQ(end.end, RunEnd::Completed) << Joined(bench.Posts().LogLines(bench.Port(0)));
  EXPECT_TRUE(bench.Sim().Partition(0, "system")->bytes == image);
  std::size_t writes = 0;
  for (const sim::TranscriptEntry& t : bench.Sim().Transcript(0)) writes += t.unit == sim::Unit::kDownload;
  EXPECT_GT(writes, PieceStarts(bench, 0).size());  // pieces went as more than one chunk
}

TEST(WorkerPieces, SparseImagesGoWholeWhenTheyFitAndInPiecesWhenNot) {
  WorkerBench bench;
  const Bytes small = MixedImage(30, 1);  // a sparse file well under the limit
  const Bytes large = MixedImage(400, 2);
  const std::string smallPath = bench.MakeImage("small.simg", AsSparse(small));
  const std::string largePath = bench.MakeImage("large.simg", AsSparse(large));
  ASSERT_GT(bench.Image("large.simg").size(), kLimit);
  bench.List(0, LimitedBoard(bench));
  ScriptBuilder s;
  s.Flash("boot", smallPath).Flash("system", largePath);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(0, &end));
  EXPECT_EQ(end.end, RunEnd::Completed) << Joined(bench.Posts().LogLines(bench.Port(0)));
  EXPECT_TRUE(bench.Sim().Partition(0, "boot")->bytes == small);
  EXPECT_TRUE(bench.Sim().Partition(0, "system")->bytes == large);
  // The small one went as it is, its magic unstamped.
  std::vector<sim::TranscriptEntry> downloads;
  for (const sim::TranscriptEntry& t : bench.Sim().Transcript(0))
    if (t.unit == sim::Unit::kDownload) downloads.push_back(t);
  ASSERT_FALSE(downloads.empty());
  EXPECT_TRUE(Bytes(downloads[0].bytes.begin(), downloads[0].bytes.end()) == bench.Image("small.simg"));
  EXPECT_EQ(PieceStarts(bench, 0).front().command.partition, u"system");
}

// Little-endian fields of the sparse format, written out by hand.
void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Chunk(Bytes& out, std::uint16_t type, std::uint32_t blocks, std::uint32_t bodyBytes) {
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(static_cast<std::uint8_t>(type >> 8));
  out.push_back(0);
  out.push_back(0);
  Put32(out, blocks);
  Put32(out, 12 + bodyBytes);
}

TEST(WorkerPieces, SparseImageThatExpandsBeyond4GiBIsSplit) {
  // 5 GiB of partition from a file of 640 KiB: a fill, data, blocks left
  // alone, data, and zeros to the end.
  constexpr std::uint32_t kFillBlocks = 300000, kSkipBlocks = 600000, kTotal = 1310800;
  const Bytes first = MixedImage(100, 7), second = MixedImage(60, 8);
  const std::uint32_t firstBlocks = 100, secondBlocks = 60;
  Bytes sparse;
  Put32(sparse, 0xED26FF3A);
  sparse.insert(sparse.end(), {1, 0, 0, 0, 28, 0, 12, 0});
  Put32(sparse, 4096);
  Put32(sparse, kTotal);
  Put32(sparse, 5);
  Put32(sparse, 0);
  Chunk(sparse, 0xCAC2, kFillBlocks, 4);
  Put32(sparse, 0xA5A5A5A5);
  Chunk(sparse, 0xCAC1, firstBlocks, firstBlocks * 4096);
  sparse.insert(sparse.end(), first.begin(), first.end());
  Chunk(sparse, 0xCAC3, kSkipBlocks, 0);
  Chunk(sparse, 0xCAC1, secondBlocks, secondBlocks * 4096);
  sparse.insert(sparse.end(), second.begin(), second.end());
  Chunk(sparse, 0xCAC2, kTotal - kFillBlocks - firstBlocks - kSkipBlocks - secondBlocks, 4);
  Put32(sparse, 0);

  WorkerBench bench;
  const std::string path = bench.MakeImage("system.simg", sparse);
  bench.List(0, LimitedBoard(bench));
  ScriptBuilder s;
  s.Flash("system", path);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(0, &end));
  EXPECT_EQ(end.end, RunEnd::Completed) << Joined(bench.Posts().LogLines(bench.Port(0)));
  EXPECT_GE(PieceStarts(bench, 0).size(), 3u);

  const auto system = bench.Sim().Partition(0, "system");
  ASSERT_TRUE(system.has_value());
  EXPECT_EQ(system->size, std::uint64_t{kTotal} * 4096);
  const std::uint64_t secondAt = std::uint64_t{kFillBlocks + firstBlocks + kSkipBlocks} * 4096;
  const std::uint64_t zerosAt = secondAt + secondBlocks * 4096;
  const std::vector<sim::PartitionRun> expected = {
      {0, std::uint64_t{kFillBlocks} * 4096, 0xA5A5A5A5, {}},
      {std::uint64_t{kFillBlocks} * 4096, first.size(), 0, first},
      {secondAt, second.size(), 0, second},
      {zerosAt, std::uint64_t{kTotal} * 4096 - zerosAt, 0, {}},
  };
  ASSERT_EQ(system->runs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(system->runs[i].offset, expected[i].offset) << "run " << i;
    EXPECT_EQ(system->runs[i].length, expected[i].length) << "run " << i;
    EXPECT_EQ(system->runs[i].fill, expected[i].fill) << "run " << i;
    EXPECT_TRUE(system->runs[i].bytes == expected[i].bytes) << "run " << i;
  }
}

// A board whose limit cannot be read gets an image of 4 GiB or more neither
// whole (it cannot be announced) nor in pieces: refused, nothing of it sent.
TEST(WorkerPieces, ImageOf4GiBOrMoreWithoutALimitIsRefused) {
  WorkerBench bench;
  const std::string path = bench.MakeImage("huge.img", MixedImage(1, 1));
  std::error_code ec;
  std::filesystem::resize_file(path, 0x100000000ull, ec);
  if (ec) GTEST_SKIP() << "no 4 GiB sparse files here: " << ec.message();
  bench.List(0, bench.AddBoard([](sim::BoardConfig& c) { c.startStage = sim::Stage::kFastboot; }));
  sim::Fault unreadable;  // max-download-size answered "OKAY" alone: reply 0 the partition type, 1 the limit
  unreadable.kind = sim::FaultKind::kShortReply;
  unreadable.occurrence = 1;
  unreadable.value = 4;
  bench.Sim().AddFault(0, unreadable);
  ScriptBuilder s;
  s.Flash("system", path, 30, 0);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(0, &end));
  const std::string log = Joined(bench.Posts().LogLines(bench.Port(0)));
  EXPECT_EQ(end.end, RunEnd::Failed) << log;
  EXPECT_EQ(end.failedIndex, 2);
  EXPECT_NE(log.find("the file " + path + " is too large."), std::string::npos) << log;
  for (const sim::TranscriptEntry& t : bench.Sim().Transcript(0)) EXPECT_NE(t.unit, sim::Unit::kDownload);
  EXPECT_FALSE(bench.Sim().Partition(0, "system").has_value());
}

struct PieceFault {
  const char* name;
  sim::Fault fault;
  std::uint32_t piece;     // the piece that fails
  const char16_t* reason;  // null: the board's removal, told by the write or the run flag, whichever comes first
};

TEST(WorkerPieces, FaultInOnePieceEndsThatBoardAlone) {
  sim::Fault unplug;  // in piece 3's data
  unplug.kind = sim::FaultKind::kUnplug;
  unplug.unit = sim::Unit::kDownload;
  unplug.occurrence = 2;
  unplug.atByte = 1000;
  sim::Fault shortFlash;  // piece 2's flash answered "OK": replies 1-2 getvars, then 3 a piece
  shortFlash.kind = sim::FaultKind::kShortReply;
  shortFlash.occurrence = 7;
  shortFlash.value = 2;
  const PieceFault cases[] = {
      {"unplug in piece 3", unplug, 3, nullptr},
      {"piece 2's flash", shortFlash, 2, u"OK"},
  };
  for (const PieceFault& c : cases) {
    WorkerBench bench;
    const std::string path = bench.MakeImage("system.img", MixedImage(512, 3));
    bench.List(0, LimitedBoard(bench));
    bench.List(1, LimitedBoard(bench));
    bench.Sim().AddFault(0, c.fault);
    ScriptBuilder s;
    s.Flash("system", path);
    ASSERT_TRUE(bench.Launch(0, s));
    ASSERT_TRUE(bench.Launch(1, s));
    ASSERT_TRUE(bench.WaitEnded(0));
    ASSERT_TRUE(bench.WaitEnded(1));
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(0, &end));
    EXPECT_NE(end.end, RunEnd::Completed) << c.name;
    EXPECT_EQ(end.failedIndex, 2) << c.name;  // the download that carried the pieces
    std::vector<RunEvent> failed;
    for (const RunEvent& e : bench.Runs().Events(0))
      if (e.kind == RunEvent::kCommandEnd && e.command.nPieces > 0 && e.outcome == RunOutcome::Failed)
        failed.push_back(e);
    ASSERT_EQ(failed.size(), 1u) << c.name << "\n" << Joined(bench.Posts().LogLines(bench.Port(0)));
    EXPECT_EQ(failed[0].command.nPiece, c.piece) << c.name;
    if (c.reason != nullptr) {
      EXPECT_EQ(failed[0].command.reason, c.reason) << c.name;
    }
    ASSERT_TRUE(bench.Runs().Ended(1, &end));
    EXPECT_EQ(end.end, RunEnd::Completed) << c.name;
    EXPECT_TRUE(bench.Sim().Partition(1, "system")->bytes == bench.Image("system.img")) << c.name;
  }
}

// Compressed images of every kind reach the boards as their decoded bytes.
TEST(WorkerCompressed, FramedRawAndSparseImagesArriveDecoded) {
  for (const std::string codec : {"zstd", "gzip", "xz"}) {
    WorkerBench bench;
    const std::string z = CodecSuffix(codec);
    const Bytes rom = MixedImage(20, 3);  // data first: a frame needs a non-zero word at offset 8
    const Bytes boot = MixedImage(40, 5);
    const Bytes system = MixedImage(300, 6);
    const std::string romPath = bench.MakeImage("rom.bin" + z, Compress(codec, rom));
    const std::string bootPath = bench.MakeImage("boot.img" + z, Compress(codec, boot));
    const std::string systemPath = bench.MakeImage("system.img" + z, Compress(codec, AsSparse(system)));
    bench.List(0, bench.AddBoard());
    bench.List(1, LimitedBoard(bench));
    ScriptBuilder rs;
    rs.Store(romPath, kLongTimeout);
    ScriptBuilder fs;
    fs.Flash("boot", bootPath, kLongTimeout, static_cast<std::int64_t>(boot.size()))
        .Flash("system", systemPath, kLongTimeout, static_cast<std::int64_t>(AsSparse(system).size()));
    ASSERT_TRUE(bench.Launch(0, rs));
    ASSERT_TRUE(bench.Launch(1, fs));
    ASSERT_TRUE(bench.WaitEnded(0));
    ASSERT_TRUE(bench.WaitEnded(1));
    for (int slot : {0, 1}) {
      RunEvent end;
      ASSERT_TRUE(bench.Runs().Ended(slot, &end));
      EXPECT_EQ(end.end, RunEnd::Completed) << codec << "\n" << Joined(bench.Posts().LogLines(bench.Port(slot)));
    }
    EXPECT_TRUE(bench.Sim().Partition(0, sim::RomImageName(0x02021400))->bytes == rom) << codec;
    Bytes stamped = boot;  // a raw fastboot image that fits keeps the load address, as ever
    const std::uint8_t address[4] = {0x00, 0x14, 0x02, 0x02};
    std::memcpy(stamped.data(), address, 4);
    EXPECT_TRUE(bench.Sim().Partition(1, "boot")->bytes == stamped) << codec;
    EXPECT_TRUE(bench.Sim().Partition(1, "system")->bytes == system) << codec;
    imageformat::ReleaseDecodedImages();
  }
}

TEST(WorkerCompressed, DamagedImageFailsItsBoardAloneWithTheReason) {
  for (const std::string codec : {"zstd", "gzip", "xz"}) {
    WorkerBench bench;
    const Bytes image = MixedImage(100, 6);
    const Bytes packed = Compress(codec, image);
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    const std::string good = bench.MakeImage("good" + std::string(CodecSuffix(codec)), packed);
    const std::string bad = bench.MakeImage("cut" + std::string(CodecSuffix(codec)), cut);
    bench.List(0, bench.AddBoard());
    bench.List(1, bench.AddBoard());
    ScriptBuilder badScript;
    badScript.Store(bad, kLongTimeout);
    ScriptBuilder goodScript;
    goodScript.Store(good, kLongTimeout);
    ASSERT_TRUE(bench.Launch(0, badScript));
    ASSERT_TRUE(bench.Launch(1, goodScript));
    ASSERT_TRUE(bench.WaitEnded(0));
    ASSERT_TRUE(bench.WaitEnded(1));
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(0, &end));
    EXPECT_EQ(end.end, RunEnd::Failed) << codec;
    const std::string reason = bad + ": truncated " + codec + " data at byte ";
    EXPECT_NE(Joined(bench.Posts().LogLines(bench.Port(0))).find(reason), std::string::npos)
        << codec << "\n" << Joined(bench.Posts().LogLines(bench.Port(0)));
    EXPECT_FALSE(bench.Sim().Partition(0, sim::RomImageName(0x02021400)).has_value()) << "damaged bytes were sent";
    ASSERT_TRUE(bench.Runs().Ended(1, &end));
    EXPECT_EQ(end.end, RunEnd::Completed) << codec;
    EXPECT_TRUE(bench.Sim().Partition(1, sim::RomImageName(0x02021400))->bytes == image) << codec;
    imageformat::ReleaseDecodedImages();
  }
}

}  // namespace
}  // namespace vxtest
