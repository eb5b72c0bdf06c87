// Compressed images: told by their magic, decoded whole (concatenated frames
// and members too), damage reported with the byte where it shows, and one
// decoded copy per file shared by every reader and gone at the release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imageformat/decoded_images.h"
#include "imageformat/image_codec.h"
#include "platform/sys.h"
#include "tests/support/compress.h"
#include "tests/support/dialog_harness.h"

namespace {

using namespace imageformat;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Data(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 5;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (i / 5000) % 2 == 0 ? static_cast<std::uint8_t>(x >> 16) : 0;
  }
  return b;
}

fs::path Write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
  return p;
}

Bytes ReadAll(const ImageSource& src) {
  Bytes out(static_cast<std::size_t>(src.size));
  EXPECT_EQ(sys::ReadFileAt(src.file, 0, out.data(), out.size()), static_cast<std::int64_t>(out.size()));
  return out;
}

class Codecs : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { setenv("VELASTRO_TMPDIR", tmp_.Path().string().c_str(), 1); }
  void TearDown() override {
    ReleaseDecodedImages();
    unsetenv("VELASTRO_TMPDIR");
  }
  vxtest::TempFolder dir_;
  vxtest::TempFolder tmp_;
};

TEST_P(Codecs, DecodedCopyIsTheImageSharedAndRemovedAtTheRelease) {
  const Bytes data = Data(1 << 20);
  // Two frames, members or streams one after the other decode as one image.
  Bytes twice = vxtest::Compress(GetParam(), data);
  const Bytes again = vxtest::Compress(GetParam(), data);
  twice.insert(twice.end(), again.begin(), again.end());
  const fs::path path = Write(dir_.Path(), "system.img" + std::string(vxtest::CodecSuffix(GetParam())), twice);
  const ImageSource a = OpenImageSource(path.u16string());
  ASSERT_NE(a.file, nullptr) << a.error;
  EXPECT_EQ(CodecName(a.codec), GetParam());
  EXPECT_FALSE(a.owned);
  Bytes expected = data;
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(a.size, expected.size());
  EXPECT_TRUE(ReadAll(a) == expected);
  const ImageSource b = OpenImageSource(path.u16string());
  EXPECT_EQ(b.file, a.file) << "a second reader decoded again";
  ReleaseDecodedImages();
  EXPECT_TRUE(fs::is_empty(tmp_.Path())) << "a decoded copy is left behind";
}

TEST_P(Codecs, DamagedDataFailsWithTheByteWhereItShows) {
  const Bytes packed = vxtest::Compress(GetParam(), Data(1 << 20));
  Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  Bytes corrupt = packed;
  for (std::size_t i = 40; i < 80; ++i) corrupt[corrupt.size() / 2 + i] ^= 0x5A;
  for (const auto& [name, bytes, what] : {std::tuple{"cut", cut, "truncated "}, std::tuple{"bad", corrupt, "corrupt "}}) {
    const fs::path path = Write(dir_.Path(), std::string(name) + vxtest::CodecSuffix(GetParam()), bytes);
    const ImageSource src = OpenImageSource(path.u16string());
    EXPECT_EQ(src.file, nullptr) << name;
    EXPECT_NE(src.error.find(path.string() + ": " + what + GetParam() + " data at byte "), std::string::npos)
        << name << ": " << src.error;
  }
  EXPECT_TRUE(fs::is_empty(tmp_.Path())) << "a failed copy is left behind";
}

INSTANTIATE_TEST_SUITE_P(ImageFormat, Codecs, ::testing::Values("zstd", "gzip", "xz"));

TEST(CodecMagic, CodecsAreToldByTheirMagicNotTheirName) {
  vxtest::TempFolder dir;
  const Bytes raw = Data(10000);
  // A raw image named .zst is read as it is; an xz file named .img is decoded.
  const ImageSource plain = OpenImageSource(Write(dir.Path(), "raw.zst", raw).u16string());
  ASSERT_NE(plain.file, nullptr);
  EXPECT_TRUE(plain.owned);
  EXPECT_EQ(plain.codec, Codec::kNone);
  EXPECT_EQ(plain.size, raw.size());
  std::fclose(plain.file);
  const ImageSource xz = OpenImageSource(Write(dir.Path(), "x.img", vxtest::Compress("xz", raw)).u16string());
  EXPECT_EQ(xz.codec, Codec::kXz);
  EXPECT_EQ(xz.size, raw.size());
  const struct {
    const char* name;
    Bytes head;
  } refused[] = {{"lz4", {0x04, 0x22, 0x4D, 0x18, 0x64, 0x40}}, {"bzip2", {'B', 'Z', 'h', '9', 0x31, 0x41}}};
  for (const auto& r : refused) {
    const fs::path p = Write(dir.Path(), std::string("image.") + r.name, r.head);
    const ImageSource src = OpenImageSource(p.u16string());
    EXPECT_EQ(src.file, nullptr) << r.name;
    EXPECT_NE(src.error.find(std::string(r.name) + " images cannot be read"), std::string::npos) << src.error;
  }
  ReleaseDecodedImages();
}

}  // namespace
