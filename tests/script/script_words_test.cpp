// Number words, file-name words, storage words and the record count of a line.
#include <gtest/gtest.h>

#include "script/directives.h"
#include "script/script_words.h"
#include "tests/script/script_test_util.h"
#include "transfer/device_packet.h"

namespace {

using scripttest::U;

// Checks the word helpers of the script parser: numbers, quoted tokens, storage words, splitting,
// case folding and the number of records a line yields. Number and count cases are table rows fed
// to parameterized tests, so a new case is one more row. The number tests set the output to
// kPreset before each call, which tells a word that leaves the output alone from one that writes a
// value.
struct NumberCase {
  const char* word;
  std::uint32_t expected;  // kPreset: the preset stays
};
// No row expects 77 as a parsed value, so finding it after the call means that nothing was
// written.
constexpr std::uint32_t kPreset = 77;

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, ReadsLikeTheCLibraryIn32Bits) {
  std::uint32_t value = kPreset;
  // The result is 0 even for a word without digits or out of range, so a caller learns of those
  // only from the unchanged value.
  EXPECT_EQ(ParseNumber(U(GetParam().word), &value), 0);
  EXPECT_EQ(value, GetParam().expected) << GetParam().word;
}

// A minus wraps modulo 2^32: "-0x10" gives 4294967296 - 16 = 0xFFFFFFF0. Reading stops at the
// first character that is no digit, so "12ab" gives 12, and leading zeros do not mean octal. A
// bare "0x" writes 0, while "-" writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Words, ParseNumberTest,
    ::testing::Values(NumberCase{"0x10", 16}, NumberCase{"0X10", 16}, NumberCase{"10", 10},
                      NumberCase{"-1", 4294967295u}, NumberCase{"+7", 7}, NumberCase{"00012", 12},
                      NumberCase{"12ab", 12}, NumberCase{"0x1Fz", 31}, NumberCase{"0x1f", 31},
                      NumberCase{"-0x10", 0xFFFFFFF0u}, NumberCase{"0x", 0}, NumberCase{"0xg", 0},
                      NumberCase{"5x0x1", 5},  // "0x" anywhere makes it hexadecimal
                      NumberCase{"0xFFFFFFFF", 0xFFFFFFFFu}, NumberCase{"4294967295", 4294967295u},
                      NumberCase{"4294967296", kPreset}, NumberCase{"0x100000000", kPreset},
                      NumberCase{"-4294967296", kPreset}, NumberCase{"abc", kPreset}, NumberCase{"x10", kPreset},
                      NumberCase{"-", kPreset}, NumberCase{"", kPreset}, NumberCase{";5", kPreset}));

TEST(ParseNumber, AWordOfMoreThan255BytesIsRefusedAndLeavesTheValue) {
  std::uint32_t value = kPreset;
  EXPECT_EQ(ParseNumber(U(std::string(255, '0')), &value), 0);
  EXPECT_EQ(value, 0u);
  value = kPreset;
  // 255 bytes is the longest word taken; the 9 in last place shows that the whole word is read.
  EXPECT_EQ(ParseNumber(U(std::string(254, '0') + "9"), &value), 0);
  EXPECT_EQ(value, 9u);
  value = kPreset;
  EXPECT_EQ(ParseNumber(U(std::string(256, '1')), &value), -1);
  EXPECT_EQ(value, kPreset);
}

TEST(GetQuotedToken, TakesTheFirstRunBetweenQuotes) {
  struct Case {
    const char* word;
    bool ok;
    const char* token;
  };
  // Leading quotes are skipped and the token ends at the next quote or at the end of the word, so
  // x"y" gives x. A word of nothing but quotes has no token and fails.
  for (const Case& c : {Case{"\"boot.img\"", true, "boot.img"}, Case{"boot.img", true, "boot.img"},
                        Case{"x\"y\"", true, "x"}, Case{"\"a\"b\"", true, "a"}, Case{"\"open", true, "open"},
                        Case{"\"\"", false, ""}, Case{"\"", false, ""}}) {
    std::u16string token = u"unchanged";
    EXPECT_EQ(GetQuotedToken(U(c.word), &token), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(token, U(c.token)) << c.word;
    }
  }
}

TEST(GetStorageType, KnowsThreeWordsIgnoringCase) {
  EXPECT_EQ(GetStorageType(u"emmc"), STORAGE_EMMC);
  EXPECT_EQ(GetStorageType(u"eMmC"), STORAGE_EMMC);
  EXPECT_EQ(GetStorageType(u"MMC_CARD"), STORAGE_MMC_CARD);
  EXPECT_EQ(GetStorageType(u"ufs"), STORAGE_UFS);
  EXPECT_EQ(GetStorageType(u"sd"), STORAGE_UNKNOWN);
  EXPECT_EQ(GetStorageType(u"emmc1"), STORAGE_UNKNOWN);
  EXPECT_EQ(GetStorageType(u""), STORAGE_UNKNOWN);
  EXPECT_EQ(GetStorageType(nullptr), STORAGE_UNKNOWN);
  EXPECT_EQ(STORAGE_UNKNOWN, 255);
}

TEST(WordReader, SplitsAtSpaceTabCrAndLf) {
  const std::u16string text = u"  a\tbb\r\n c \r\n";
  WordReader words(text);
  std::u16string_view word;
  // Peek does not consume: the Next below returns the same word.
  ASSERT_TRUE(words.Peek(&word));
  EXPECT_EQ(word, u"a");
  ASSERT_TRUE(words.Next(&word));
  EXPECT_EQ(word, u"a");
  ASSERT_TRUE(words.Next(&word));
  EXPECT_EQ(word, u"bb");
  ASSERT_TRUE(words.Next(&word));
  EXPECT_EQ(word, u"c");
  EXPECT_FALSE(words.Next(&word));
  EXPECT_FALSE(words.Peek(&word));
}

TEST(WordIs, FoldsOnlyTheLettersAToZ) {
  EXPECT_TRUE(WordIs(u"OXA_Fastboot", u"oxa_fastboot"));
  EXPECT_FALSE(WordIs(u"\u00C9", u"\u00E9"));  // É is not folded
  EXPECT_FALSE(WordIs(u"flash", u"flas"));
}

struct CountCase {
  const char* line;
  int count;
};

class CommandCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CommandCountTest, CountsTheRecordsALineYields) {
  EXPECT_EQ(GetCommandCount(GetParam().line), GetParam().count) << GetParam().line;
}

// Counts add up over a fastboot line: devices 1, getvar 1, -w 2 and flash 5 make the 9 of the
// longest row. An unknown word, a comment or a byte order mark before the first word gives 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandCountTest,
    ::testing::Values(CountCase{"OXA_WAIT\n", 1}, CountCase{"oxa_wait", 1}, CountCase{"OXA_STORE a b 1\n", 1},
                      CountCase{"OXA_FASTBOOT flash boot 30 boot.img\r\n", 5},
                      CountCase{"OXA_FASTBOOT\tflash\tboot\t30\tboot.img\n", 5}, CountCase{"OXA_FASTBOOT -w 10\n", 2},
                      CountCase{"OXA_FASTBOOT erase reboot 5\n", 2},  // the partition word counts too
                      CountCase{"OXA_FASTBOOT getvar version 5 REBOOT\n", 2},
                      CountCase{"OXA_FASTBOOT devices 1 getvar serialno 2 -w 3 flash a 4 f\n", 9},
                      CountCase{"OXA_FASTBOOT\n", 0}, CountCase{"OXA_FASTBOOT foo\n", 0},
                      CountCase{"OXA_COMMAND getstate\n", 1}, CountCase{"OXA_COMMAND DEVINFO 1 2\n", 1},
                      CountCase{"OXA_COMMAND reboot\n", 1}, CountCase{"OXA_COMMAND dnload ufs LUN0 0 x\n", 2},
                      CountCase{"OXA_COMMAND Store a b x\n", 2}, CountCase{"OXA_COMMAND\n", 0},
                      CountCase{"OXA_COMMAND fly\n", 0}, CountCase{";OXA_STORE a b 1\n", 0},
                      CountCase{"; OXA_WAIT\n", 0}, CountCase{"FOO bar\n", 0}, CountCase{"\n", 0}, CountCase{"", 0},
                      CountCase{"\xEF\xBB\xBFOXA_WAIT\n", 0}));

}  // namespace
