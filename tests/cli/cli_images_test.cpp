// Images as a line has them, through the command line: check tells each
// image's kind, sizes and pieces; a run splits a compressed image that does
// not fit the boards' limit and leaves no decoded copy behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli_support.h"
#include "imageformat/sparse_format.h"
#include "tests/support/compress.h"

namespace clitest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using CliImages = CliRun;

// 600 blocks, one in three data, the others zero.
Bytes SystemImage() {
  Bytes image(600 * 4096, 0);
  std::uint32_t x = 3;
  for (std::size_t b = 0; b < 600; b += 3)
    for (std::size_t i = 0; i < 4096; ++i) image[b * 4096 + i] = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return image;
}

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(CliImages, CheckShowsKindSizesAndPiecesAndRefusesMalformedSparse) {
  const Bytes image = SystemImage();
  Write(dir_ / "images" / "system.img", image);
  Write(dir_ / "images" / "system.img.gz", vxtest::Compress("gzip", image));
  WriteScript("images.cfg", "OXA_FASTBOOT flash system 30 images/system.img.gz\n"
                            "OXA_FASTBOOT flash vendor 30 images/system.img\n");
  Result r = RunPiped(dir_, "check images.cfg --max-download 300K");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("gzip of raw           2457600      2457600      3  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("raw                   2457600      2457600      3  "), std::string::npos) << r.out;
  r = RunPiped(dir_, "check images.cfg");
  EXPECT_NE(r.out.find("gzip of raw           2457600      2457600      -  "), std::string::npos) << r.out;

  Bytes sparse(imageformat::kSparseHeaderSize);
  imageformat::SparseHeader h;
  h.blockSize = 4094;
  h.totalBlocks = 1;
  imageformat::WriteSparseHeader(h, sparse.data());
  Write(dir_ / "images" / "bad.simg", sparse);
  WriteScript("bad.cfg", "OXA_FASTBOOT flash system 30 images/bad.simg\n");
  r = RunPiped(dir_, "check bad.cfg");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.err.find("bad.simg: sparse image: block size 4094 is not a multiple of 4 at byte 12"), std::string::npos)
      << r.err;
}

TEST_F(CliImages, CompressedImageOverTheLimitIsSplitAndItsCopyRemoved) {
  Write(dir_ / "images" / "system.img.zst", vxtest::Compress("zstd", SystemImage()));
  // The boards' stages as small.cfg drives them; the boot ROM's image as .gz.
  Write(dir_ / "images" / "bl1.bin.gz", vxtest::Compress("gzip", [&] {
          std::ifstream in(dir_ / "images" / "bl1.bin", std::ios::binary);
          return Bytes(std::istreambuf_iterator<char>(in), {});
        }()));
  WriteScript("flash.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin.gz\n"
              "OXA_WAIT\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\n"
              "OXA_WAIT\n"
              "OXA_FASTBOOT flash system 30 images/system.img.zst\n");
  fs::create_directories(dir_ / "tmp");
  const Result r = RunPiped(dir_, "run flash.cfg --sim 2 --max-download 300K --fast-clock --reenum 200 --json s.json",
                            "VELASTRO_TMPDIR=" + (dir_ / "tmp").string());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Count(ReadFile(dir_ / "s.json"), "\"result\": \"done\""), 2) << ReadFile(dir_ / "s.json");
  EXPECT_NE(NewestLog(dir_).find("system: piece 3 of 3"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the decoded copy is left behind";
}

}  // namespace
}  // namespace clitest
