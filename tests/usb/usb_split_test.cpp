// An image larger than the boards' download limit, through libusb: it goes
// as sparse pieces and every board's partition ends equal to the image.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/usb/usb_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(UsbSplit, ImageOverTheLimitArrivesInPiecesOnEveryBoard) {
  // 80 blocks of data, zeros and a repeated word, and a short last block.
  std::vector<std::uint8_t> image(80 * 4096 - 300);
  std::uint32_t x = 11;
  for (std::size_t i = 0; i < image.size(); ++i) {
    x = x * 1103515245u + 12345u;
    const std::size_t kind = i / 4096 % 3;
    image[i] = kind == 0 ? static_cast<std::uint8_t>(x >> 16) : kind == 1 ? 0 : static_cast<std::uint8_t>(i % 4 + 1);
  }
  char pattern[] = "/tmp/velastro-usb-split-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "system.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(dir / "split.cfg") << "OXA_FASTBOOT flash system 60 system.img\n";

  usbbench::Options o;
  o.boards = 2;
  o.startStage = sim::Stage::kFastboot;
  o.maxDownloadSize = 48 * 1024;
  usbbench::Bench bench(o);
  std::string why;
  ASSERT_TRUE(bench.Ok(&why)) << why;
  EXPECT_EQ(usbtest::Cli({"run", (dir / "split.cfg").string(), "--usb", usbtest::kIds, "--fast-clock", "-q",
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

}  // namespace
