// Images as a line has them, through the command line: check tells each
// image's kind, sizes and pieces; a run splits a compressed image that does
// not fit the boards' limit and leaves no decoded copy behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli_support.h"
#include "imageformat/sparse_format.h"
#include "imageformat/sparse_split.h"
#include "tests/support/compress.h"

namespace clitest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using CliImages = CliRun;

// 600 blocks, one in three data, the others zero.
Bytes SystemImage() {
  // 600 blocks of 4096 bytes make 2457600 bytes, the size that the check rows below expect.
  Bytes image(600 * 4096, 0);
  // A fixed seed gives the same bytes on each run. The multiplication wraps at 32 bits, which is
  // well defined for an unsigned type, and bits 16 to 23 are taken because the low bits of such a
  // generator repeat quickly.
  std::uint32_t x = 3;
  // Blocks 0, 3, ... 597 get data: 200 blocks, or 819200 bytes. Under a limit of 300K (307200
  // bytes) that takes at least three pieces, since two hold only 614400.
  for (std::size_t b = 0; b < 600; b += 3)
    for (std::size_t i = 0; i < 4096; ++i) image[b * 4096 + i] = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return image;
}

void Write(const fs::path& path, const Bytes& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a test starts the process that reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(CliImages, CheckShowsKindSizesAndPiecesAndRefusesMalformedSparse) {
  const Bytes image = SystemImage();
  Write(dir_ / "images" / "system.img", image);
  Write(dir_ / "images" / "system.img.gz", vxtest::Compress("gzip", image));
  WriteScript("images.cfg", "OXA_FASTBOOT flash system 30 images/system.img.gz\n"
                            "OXA_FASTBOOT flash vendor 30 images/system.img\n");
  // With a limit given, the pieces column holds 3 for both files. The gzip row shows the same two
  // sizes as the raw row, so neither is the size of the compressed file.
  Result r = RunPiped(dir_, "check images.cfg --max-download 300K");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("gzip of raw           2457600      2457600      3  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("raw                   2457600      2457600      3  "), std::string::npos) << r.out;
  // Without a limit there is nothing to divide by, so the pieces column must hold a dash instead
  // of a number.
  r = RunPiped(dir_, "check images.cfg");
  EXPECT_NE(r.out.find("gzip of raw           2457600      2457600      -  "), std::string::npos) << r.out;

  // The file is a header and nothing more, although it declares one block. The error expected
  // below is the one on the block size, so that must be reported ahead of the absent data.
  Bytes sparse(imageformat::kSparseHeaderSize);
  imageformat::SparseHeader h;
  // 4094 leaves 2 when divided by 4. The field follows the magic, two version halves and two
  // header sizes (4 + 2 + 2 + 2 + 2), hence byte 12 in the message.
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
          // Stream buffer iterators copy each byte as it is; formatted reading would drop bytes
          // that look like blanks.
          return Bytes(std::istreambuf_iterator<char>(in), {});
        }()));
  WriteScript("flash.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin.gz\n"
              "OXA_WAIT\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\n"
              "OXA_WAIT\n"
              "OXA_FASTBOOT flash system 30 images/system.img.zst\n");
  // The folder is new and empty before the run, so whatever is found in it afterwards was left by
  // the run.
  fs::create_directories(dir_ / "tmp");
  const Result r = RunPiped(dir_, "run flash.cfg --sim 2 --max-download 300K --fast-clock --reenum 200 --json s.json",
                            "VELASTRO_TMPDIR=" + (dir_ / "tmp").string());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Count(ReadFile(dir_ / "s.json"), "\"result\": \"done\""), 2) << ReadFile(dir_ / "s.json");
  // The limit applies to the decoded image: its 819200 data bytes need three pieces here too, just
  // as check counts them.
  EXPECT_NE(NewestLog(dir_).find("system: piece 3 of 3"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the decoded copy is left behind";
}

// What the host wrote to the board, in order, from a capture file: the data
// of each OUT submit (the packet header's info bit 0 clear, endpoint bit 7 clear).
Bytes HostWrites(const fs::path& pcap) {
  const std::string f = ReadFile(pcap);
  // Reads a little-endian number by starting at its highest byte: 1B 00 becomes 0x001B, 27. The
  // cast stops bytes from 0x80 up being sign-extended. It doesn't check the range, so callers must
  // make sure that the bytes exist.
  const auto u = [&f](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(f[at + static_cast<std::size_t>(i)]);
    return v;
  };
  Bytes out;
  // A pcap file starts with a 24-byte header, and each record has a 16-byte header of its own. The
  // condition guarantees that this record header can be read whole.
  for (std::size_t at = 24; at + 16 <= f.size();) {
    // The captured length is at offset 8 of the record header, after the two time fields.
    const std::size_t length = u(at + 8, 4), packet = at + 16;
    // A cut-off last record ends the walk, keeping what was gathered so far. At least 27 bytes are
    // required so that the fixed packet header, read up to offset 21 below, lies inside the
    // record.
    if (packet + length > f.size() || length < 27) break;
    const std::size_t header = u(packet, 2);
    const bool submit = (u(packet + 16, 1) & 1) == 0, toBoard = (u(packet + 21, 1) & 0x80) == 0;
    // The header's own length tells where the data starts. A record of 1051 bytes with a 27-byte
    // header yields 1024 bytes; a header longer than its record would give a reversed range, so it
    // is skipped.
    if (submit && toBoard && header <= length)
      out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(packet + header),
                 f.begin() + static_cast<std::ptrdiff_t>(packet + length));
    at = packet + length;
  }
  return out;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  // HostWrites joins the data of successive submits, so an image sent in many transfers is still
  // found, provided that no other write comes between its parts.
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The example bench's stages with every image compressed: the framed boot-ROM
// image, the loader's raw images, a raw and a sparse fastboot image all reach
// the board as their decoded bytes.
TEST_F(CliImages, CompressedImagesOfEveryStageArriveByteExact) {
  const auto read = [this](const char* name) {
    std::ifstream in(dir_ / "images" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  Bytes sparse;
  {
    const Bytes system = read("system.img");
    const imageformat::BlockLayout layout = imageformat::ScanRawLayout(system.data(), system.size());
    imageformat::FormatError error;
    // The largest 32-bit limit keeps the whole image in one piece, which makes the stream a
    // complete sparse file.
    const auto pieces = imageformat::PlanPieces(layout, 0xFFFFFFFFull, &error);
    ASSERT_TRUE(pieces && pieces->size() == 1u) << error.what;
    const imageformat::PieceStream stream(layout, pieces->front());
    sparse.resize(static_cast<std::size_t>(stream.Length()));
    ASSERT_TRUE(stream.Read(system.data(), system.size(), 0, sparse.data(), sparse.size()));
  }
  // This copy is only the expected form of the image. The list below reads boot.img again, so the
  // file that gets compressed keeps its original first four bytes.
  Bytes boot = read("boot.img");
  const std::uint8_t address[4] = {0x00, 0x14, 0x02, 0x02};  // a raw fastboot image keeps the load address
  std::copy(address, address + 4, boot.begin());
  const std::vector<std::pair<std::string, Bytes>> images = {{"bl1.bin", read("bl1.bin")},
                                                             {"bootloader.bin", read("bootloader.bin")},
                                                             {"u-boot.bin", read("u-boot.bin")},
                                                             {"boot.img", read("boot.img")},
                                                             {"system.simg", sparse}};
  for (const std::string codec : {"zstd", "gzip", "xz"}) {
    const std::string z = vxtest::CodecSuffix(codec);
    for (const auto& [name, bytes] : images) Write(dir_ / "images" / (name + z), vxtest::Compress(codec, bytes));
    WriteScript("packed.cfg", "OXA_STORE bl1 stage1 10 100 images/bl1.bin" + z + "\n"
                              "OXA_WAIT\n"
                              "OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin" + z + " 30 10\n"
                              "OXA_COMMAND store uboot stage2 images/u-boot.bin" + z + " 30\n"
                              "OXA_WAIT\n"
                              "OXA_FASTBOOT flash boot 30 images/boot.img" + z + "\n"
                              "OXA_FASTBOOT flash system 60 images/system.simg" + z + "\n");
    // Each codec captures into its own folder, so bytes from an earlier codec's run can't satisfy
    // the search.
    const Result r = RunPiped(dir_, "run packed.cfg --sim 1 --fast-clock -q --capture caps-" + codec);
    ASSERT_EQ(r.code, 0) << codec << "\n" << r.out << r.err;
    const Bytes sent = HostWrites(dir_ / ("caps-" + codec) / "COM10.pcap");
    for (const auto& [name, bytes] : images) {
      // Only boot.img is compared with its patched copy; the other four must arrive exactly as
      // they were before compression.
      EXPECT_TRUE(Contains(sent, name == "boot.img" ? boot : bytes)) << codec << ": " << name;
    }
  }
}

}  // namespace
}  // namespace clitest
