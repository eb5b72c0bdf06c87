// Large images through libusb: one larger than the boards' download limit goes
// as sparse pieces, and every board's partition ends equal to the image; one
// of several chunks, whose next chunk is read while the previous is written,
// arrives whole also when the board takes one byte less of a chunk.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/usb/usb_fixture.h"

namespace {

namespace fs = std::filesystem;

// A new folder with `image` as <partition>.img and flash.cfg flashing it.
fs::path FlashFolder(const std::string& partition, const std::vector<std::uint8_t>& image) {
  char pattern[] = "/tmp/velastro-usb-split-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / (partition + ".img"), std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(dir / "flash.cfg") << "OXA_FASTBOOT flash " << partition << " 60 " << partition << ".img\n";
  return dir;
}

TEST(UsbSplit, ImageOverTheLimitArrivesInPiecesOnEveryBoard) {
  // 80 blocks of data, zeros and a repeated word, and a short last block.
  std::vector<std::uint8_t> image(80 * 4096 - 300);
  std::uint32_t x = 11;
  for (std::size_t i = 0; i < image.size(); ++i) {
    x = x * 1103515245u + 12345u;
    const std::size_t kind = i / 4096 % 3;
    image[i] = kind == 0 ? static_cast<std::uint8_t>(x >> 16) : kind == 1 ? 0 : static_cast<std::uint8_t>(i % 4 + 1);
  }
  const fs::path dir = FlashFolder("system", image);

  usbbench::Options o;
  o.boards = 2;
  o.startStage = sim::Stage::kFastboot;
  o.maxDownloadSize = 48 * 1024;
  usbbench::Bench bench(o);
  std::string why;
  ASSERT_TRUE(bench.Ok(&why)) << why;
  EXPECT_EQ(usbtest::Cli({"run", (dir / "flash.cfg").string(), "--usb", usbtest::kIds, "--fast-clock", "-q",
                          "--json", (dir / "s.json").string()}),
            0);
  std::vector<std::uint8_t> expected = image;
  expected.resize(80 * 4096, 0);  // the last block is padded on the partition
  for (int i = 0; i < o.boards; ++i) {
    const auto system = bench.Sim().Partition(i, "system");
    ASSERT_TRUE(system.has_value()) << "board " << i;
    EXPECT_TRUE(system->bytes == expected) << "board " << i;
    std::size_t downloads = 0;
    for (const sim::TranscriptEntry& t : bench.Sim().Transcript(i)) {
      if (t.unit != sim::Unit::kDownload) continue;
      ++downloads;
      EXPECT_LE(t.crossed, o.maxDownloadSize) << "board " << i;
    }
    EXPECT_GE(downloads, 3u) << "board " << i;
  }
  EXPECT_EQ(bench.UrbsInFlight(), 0u);
  fs::remove_all(dir);
}

TEST(UsbSplit, ChunksReadAheadSurviveAChunkTakenShort) {
  std::vector<std::uint8_t> image(9 * 1024 * 1024 + 5);
  std::uint32_t x = 5;
  for (auto& b : image) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  image[8] = 1;  // the first chunk's word at offset 8 is not 0
  const fs::path dir = FlashFolder("boot", image);

  usbbench::Options o;
  o.boards = 1;
  o.startStage = sim::Stage::kFastboot;
  std::string error;
  // URBs 1-3 are texts; each chunk goes as four URBs: the first as 4-7, the second as 8-11.
  ASSERT_TRUE(usbbench::ParseFault("1:shortwrite@11", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  EXPECT_EQ(usbtest::Cli({"run", (dir / "flash.cfg").string(), "--usb", usbtest::kIds, "--fast-clock", "-q",
                          "--plain-fastboot"}),
            0);
  const auto boot = bench.Sim().Partition(0, "boot");
  ASSERT_TRUE(boot.has_value());
  EXPECT_TRUE(boot->bytes == image);
  // The fault fired: the second chunk's last URB moved one byte less
  // (950272 - 1), and the worker's next write started at that byte, not where
  // its read-ahead had begun.
  std::size_t shortUrbs = 0;
  for (const auto& w : usbtest::Received(bench.Sim(), 0)) shortUrbs += w.size() == 950271u;
  EXPECT_EQ(shortUrbs, 1u);
  fs::remove_all(dir);
}

}  // namespace
