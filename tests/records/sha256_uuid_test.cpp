/*
 * Checks the SHA-256 digests, the file hash and the random ids of the records code. Each digest is
 * taken both ways, as the constructor's flag chooses: fixed digests pin the results, and seeded
 * random bytes then compare the two ways with each other. HashFile reads a file in a temporary
 * folder that is removed with the test.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "records/sha256.h"
#include "records/uuid.h"
#include "tests/records/records_test_util.h"

namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The processor's SHA instructions (where it has them) and the portable rounds.
  for (bool instructions : {true, false})
    for (const Case& c : cases) {
      records::Sha256 whole(instructions);
      whole.Update(c.input.data(), c.input.size());
      EXPECT_EQ(whole.HexDigest(), c.digest) << c.input.size() << " " << instructions;
      // Fed in uneven pieces, as a file is read.
      records::Sha256 pieces(instructions);
      // 37 does not divide 64, so the piece borders fall at shifting places in the blocks: the
      // 56-byte text goes in as 37 and 19. For the empty input the loop does not run, and the
      // digest is taken without any Update.
      for (std::size_t at = 0; at < c.input.size(); at += 37)
        pieces.Update(c.input.data() + at, std::min<std::size_t>(37, c.input.size() - at));
      EXPECT_EQ(pieces.HexDigest(), c.digest) << c.input.size() << " " << instructions;
    }
}

// Both ways agree on bytes of every kind and on lengths around the block size.
TEST(Sha256, TheInstructionsAgreeWithThePortableRounds) {
  // The fixed seed gives the same bytes on every run, so a size that fails can be run again.
  std::mt19937 random(7);
  for (std::size_t size : {63u, 64u, 65u, 127u, 128u, 129u, 4095u, 65536u + 17u}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    records::Sha256 fast(true), portable(false);
    fast.Update(bytes.data(), bytes.size());
    portable.Update(bytes.data(), bytes.size());
    EXPECT_EQ(fast.HexDigest(), portable.HexDigest()) << size;
  }
}

TEST(Sha256, FileAndMissingFile) {
  records_test::TempFolder tmp;
  records_test::WriteAll(tmp.File("f"), "abc");
  const records::FileDigest d = records::HashFile(tmp.File("f"));
  EXPECT_EQ(d.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(d.size, 3u);
  // A missing file is reported in the result: no digest, and a text in error.
  const records::FileDigest missing = records::HashFile(tmp.File("none"));
  EXPECT_TRUE(missing.sha256.empty());
  EXPECT_FALSE(missing.error.empty());
}

TEST(Uuid, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = records::NewUuid();
    ASSERT_TRUE(records::IsUuid(id)) << id;
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth, whose top bits 10 leave only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // One digit short, then the right length with a letter that is no hex digit, then a path.
  EXPECT_FALSE(records::IsUuid("0b7c2a1e-5d3f-4a8b-9c6d-1e2f3a4b5c6"));
  EXPECT_FALSE(records::IsUuid("0b7c2a1e-5d3f-4a8b-9c6d-1e2f3a4b5c6g"));
  EXPECT_FALSE(records::IsUuid("../../../../etc/passwd-aaaaaaaaaaaaaa"));
}

}  // namespace
