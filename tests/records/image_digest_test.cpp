// A record's image hash is of the bytes a board is sent: a compressed image
// is hashed as it decodes, and a damaged one is told, not hashed.
#include "records/image_digest.h"

#include <gtest/gtest.h>

#include "tests/records/records_test_util.h"
#include "tests/support/compress.h"

namespace {

using namespace records_test;

TEST(ImageDigest, CompressedImagesHashAsTheirDecodedBytes) {
  TempFolder tmp;
  std::vector<std::uint8_t> raw(3 << 20);
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    x = x * 1103515245u + 12345u;
    raw[i] = i % 8192 < 4096 ? 0 : static_cast<std::uint8_t>(x >> 16);  // zero blocks and data
  }
  const std::string rawPath = tmp.File("system.img");
  WriteAll(rawPath, std::string(raw.begin(), raw.end()));
  const std::string expected = Shell("sha256sum '" + rawPath + "' | cut -c1-64");
  ASSERT_EQ(expected.size(), 64u);

  const records::FileDigest plain = records::HashImage(rawPath);
  EXPECT_EQ(plain.sha256, expected);
  EXPECT_EQ(plain.size, raw.size());
  for (const std::string codec : {"zstd", "gzip", "xz"}) {
    const std::vector<std::uint8_t> packed = vxtest::Compress(codec, raw);
    const std::string path = tmp.File("system.img" + std::string(vxtest::CodecSuffix(codec)));
    WriteAll(path, std::string(packed.begin(), packed.end()));
    const records::FileDigest d = records::HashImage(path);
    EXPECT_EQ(d.sha256, expected) << codec << ": " << d.error;
    EXPECT_EQ(d.size, raw.size()) << codec;

    const std::string cutPath = tmp.File("cut" + std::string(vxtest::CodecSuffix(codec)));
    WriteAll(cutPath, std::string(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2)));
    const records::FileDigest cut = records::HashImage(cutPath);
    EXPECT_TRUE(cut.sha256.empty()) << codec;
    EXPECT_EQ(cut.size, 0u) << codec;
    EXPECT_NE(cut.error.find("truncated " + codec + " data at byte "), std::string::npos) << codec << ": " << cut.error;
  }
}

}  // namespace
