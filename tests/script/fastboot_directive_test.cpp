// OXA_FASTBOOT lines and the exact texts, sizes and delays of their records.
#include <gtest/gtest.h>

#include "script/directives.h"
#include "tests/script/script_test_util.h"

namespace {

using scripttest::Parsed;
using scripttest::Rec;
using scripttest::Z;

// Record code of a command text; its data is the text that is sent.
constexpr std::uint32_t kText = 0x20;
// Record code of an image; its data is the path of the file, not its bytes.
constexpr std::uint32_t kImage = 0x30;

// Gives the flash lines an image with a known size and one of zero bytes.
class FastbootTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    // 0x1234 bytes, so the download text must read 00001234, in hex and filled up to eight digits.
    bootPath_ = fx_.Image("boot.img", std::string(0x1234, '\x5A'));
    emptyPath_ = fx_.Image("empty.img", "");
  }

  std::string bootPath_, emptyPath_;
};

TEST_F(FastbootTest, SingleTextsCarryTheirExactBytes) {
  struct Case {
    const char* line;
    Rec rec;
  };
  // Z adds the closing zero, and Z(text, 2) adds two, which only reboot has. getvar's variable is
  // put in lower case, but a partition and the word Reboot keep their letters. The delay is 10
  // except for getvar version, which has 0. A time-out that is no number becomes 0, and reboot
  // without one takes kRebootTimeoutSeconds.
  const Case cases[] = {
      {"OXA_FASTBOOT getvar version 5\n", {kText, Z("getvar:version"), 0, 5, 0, 0}},
      {"OXA_FASTBOOT GETVAR SERIALNO 5\n", {kText, Z("getvar:serialno"), 10, 5, 0, 0}},
      {"OXA_FASTBOOT getvar Product 7\r\n", {kText, Z("getvar:product"), 10, 7, 0, 0}},
      {"OXA_FASTBOOT erase System 20\n", {kText, Z("erase:System"), 10, 20, 0, 0}},
      {"OXA_FASTBOOT erase cache x\n", {kText, Z("erase:cache"), 10, 0, 0, 0}},  // 12 bytes: an erase text
      {"OXA_FASTBOOT devices 3\n", {kText, Z("devices"), 10, 3, 0, 0}},
      {"OXA_FASTBOOT Reboot\n", {kText, Z("Reboot", 2), 10, kRebootTimeoutSeconds, 0, 0}},
      {"OXA_FASTBOOT reboot 9\n", {kText, Z("reboot", 2), 10, 9, 0, 0}},
      {"OXA_FASTBOOT getvar version 0x10\n", {kText, Z("getvar:version"), 0, 16, 0, 0}},
  };
  for (const Case& c : cases) ExpectRecords(c.line, {c.rec});
  // Counted by hand as a check on Z itself: 6 letters and two zeros, then 15 and one.
  EXPECT_EQ(Z("Reboot", 2).size(), 8u);
  EXPECT_EQ(Z("getvar:serialno").size(), 16u);
}

TEST_F(FastbootTest, WipeIsUserdataThenCacheWithoutItsZero) {
  // One time-out serves both records. The second text is 11 bytes with no zero after it, and its
  // delay is 0 instead of 10.
  ExpectRecords("OXA_FASTBOOT -w 10\n", {{kText, Z("erase:userdata"), 10, 10, 0, 0},
                                         {kText, std::string("erase:cache"), 0, 10, 0, 0}});
}

TEST_F(FastbootTest, FlashIsTheWholeSequenceWithTheImageBeforeTheDownloadRecord) {
  // One line becomes five records in the order they are listed, all with the line's time-out and 1
  // in the fifth field. The delays are fixed, 1000 for the three questions, 500 for the image and
  // 300 for the flash text; the line cannot set them.
  const std::vector<Rec> five = {
      {kText, Z("getvar:partition-type:boot"), 1000, 30, 1, 0},
      {kText, Z("getvar:max-download-size"), 1000, 30, 1, 0},
      {kText, Z("download:00001234"), 1000, 30, 1, 0},
      {kImage, Z(bootPath_), 500, 30, 1, 0},
      {kText, Z("flash:boot"), 300, 30, 1, 0},
  };
  // Text and zero together: 26 + 1, then 17 + 1 for the download text and 10 + 1 for the flash
  // text.
  EXPECT_EQ(five[0].data.size(), 27u);
  EXPECT_EQ(five[2].data.size(), 18u);
  EXPECT_EQ(five[4].data.size(), 11u);
  // Blanks or tabs, either line end and the letter case of the words must not change the records.
  ExpectRecords("OXA_FASTBOOT flash boot 30 boot.img\n", five);
  ExpectRecords("OXA_FASTBOOT\tflash\tboot\t30\tboot.img\r\n", five);
  ExpectRecords("  oxa_fastboot FLASH boot 30 boot.img\n", five);
}

TEST_F(FastbootTest, AnEmptyImageDownloadsZeroBytes) {
  // Read by hand, since only records 2 and 3 of the five matter here.
  Parsed p;
  scripttest::Read("OXA_FASTBOOT flash modem 4 empty.img\n", fx_.Folder(), &p);
  ASSERT_EQ(p.result, 0) << p.Reason();
  // An empty file is no error; its size is still written with eight digits.
  scripttest::ExpectRecord(p.list[2], {kText, Z("download:00000000"), 1000, 4, 1, 0}, "download");
  scripttest::ExpectRecord(p.list[3], {kImage, Z(emptyPath_), 500, 4, 1, 0}, "image");
}

TEST_F(FastbootTest, SeveralSubcommandsFillTheirOwnRecordsInOrder) {
  // Each sub-command takes its own words and the next one starts right after them, so reboot at
  // the line's end gets its default time-out.
  ExpectRecords("OXA_FASTBOOT getvar version 5 reboot\nOXA_WAIT\n",
                {{kText, Z("getvar:version"), 0, 5, 0, 0},
                 {kText, Z("reboot", 2), 10, kRebootTimeoutSeconds, 0, 0},
                 {0x08, "", 0, 0, 0, 0}});
  // Ten records from three lines: two for -w, one for devices, five for flash, one for getvar and
  // one for the wait. Each sub-command keeps its own time-out.
  ExpectRecords("OXA_FASTBOOT -w 1 devices 2\nOXA_FASTBOOT flash boot 3 boot.img getvar product 4\nOXA_WAIT\n",
                {{kText, Z("erase:userdata"), 10, 1, 0, 0},
                 {kText, std::string("erase:cache"), 0, 1, 0, 0},
                 {kText, Z("devices"), 10, 2, 0, 0},
                 {kText, Z("getvar:partition-type:boot"), 1000, 3, 1, 0},
                 {kText, Z("getvar:max-download-size"), 1000, 3, 1, 0},
                 {kText, Z("download:00001234"), 1000, 3, 1, 0},
                 {kImage, Z(bootPath_), 500, 3, 1, 0},
                 {kText, Z("flash:boot"), 300, 3, 1, 0},
                 {kText, Z("getvar:product"), 10, 4, 0, 0},
                 {0x08, "", 0, 0, 0, 0}});
}

TEST_F(FastbootTest, AnArgumentNamedLikeASubcommandLeavesAZeroRecordAtTheEnd) {
  // Two lines give three records: "reboot" is the partition of erase, so no reboot text is made.
  // The extra record stays all zero and stands after the wait, not between the two, so code that
  // walks the list must expect it.
  ExpectRecords("OXA_FASTBOOT erase reboot 5\nOXA_WAIT\n",
                {{kText, Z("erase:reboot"), 10, 5, 0, 0}, {0x08, "", 0, 0, 0, 0}, {}});
}

TEST_F(FastbootTest, MalformedLinesAreRejectedWithTheirReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
  // The whole line is refused at its first bad word, even if a good sub-command follows, as after
  // boot. After reboot, "now" is no number and so is read as the next sub-command. A ";" starts no
  // comment here. getvar takes only three variables, although flash itself asks for others.
  const Case cases[] = {
      {"OXA_FASTBOOT getvar version\n", "the time-out is missing."},
      {"OXA_FASTBOOT getvar partition-type 5\n", "getvar needs version, serialno or product."},
      {"OXA_FASTBOOT getvar\n", "getvar needs version, serialno or product."},
      {"OXA_FASTBOOT boot 5 getvar version 1\n", "unknown sub-command boot."},
      {"OXA_FASTBOOT -i 5 reboot\n", "unknown sub-command -i."},
      {"OXA_FASTBOOT reboot now\n", "unknown sub-command now."},
      {"OXA_FASTBOOT getvar version 5 ; no comment here\n", "unknown sub-command ;."},
      {"OXA_FASTBOOT erase\n", "the partition is missing."},
      {"OXA_FASTBOOT erase system\n", "the time-out is missing."},
      {"OXA_FASTBOOT -w\n", "the time-out is missing."},
      {"OXA_FASTBOOT devices\n", "the time-out is missing."},
      {"OXA_FASTBOOT flash\n", "the partition is missing."},
      {"OXA_FASTBOOT flash boot\n", "the time-out is missing."},
      {"OXA_FASTBOOT flash boot 30\n", "the file name is missing."},
      {"OXA_FASTBOOT flash boot 30 \"boot.img\"\n", nullptr},  // quotes are part of the name here
      {"OXA_FASTBOOT \n", "no sub-command after the directive."},
      {"OXA_FASTBOOT  \t \r\n", "no sub-command after the directive."},
  };
  for (const Case& c : cases) {
    // A valid first line, so that a line that counts no record is still read.
    const std::string reason = Reject(std::string("OXA_WAIT\n") + c.line);
    // The case with a null reason is still read, but its text is not compared.
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason) << c.line;
    }
  }
}

TEST_F(FastbootTest, PartitionAndTextLengthsAreBoundedNotCut) {
  // 127 bytes is the longest partition name for flash, and it reaches the text whole. One letter
  // more refuses the line instead of shortening the name, which could address another partition.
  const std::string p127(127, 'p');
  Parsed ok;
  scripttest::Read("OXA_FASTBOOT flash " + p127 + " 1 boot.img\n", fx_.Folder(), &ok);
  ASSERT_EQ(ok.result, 0) << ok.Reason();
  scripttest::ExpectRecord(ok.list[4], {kText, Z("flash:" + p127), 300, 1, 1, 0}, "flash");

  EXPECT_EQ(Reject("OXA_FASTBOOT flash " + p127 + "q 1 boot.img\n"), "the partition name is longer than 127 bytes.");

  // Multi-byte characters make a text of more than 511 bytes from a short line.
  if (sys::WideToAnsi(u"\u00E9").size() != 2) GTEST_SKIP() << "needs a UTF-8 ANSI code page";
  std::string wide;
  // 253 characters of two bytes are 506; with the 6 of "erase:" that makes 512, one over the
  // limit.
  for (int i = 0; i < 253; ++i) wide += "\xC3\xA9";
  Parsed fits;
  scripttest::Read("OXA_FASTBOOT erase " + wide + " 1\n", fx_.Folder(), &fits);  // "erase:" + 506 bytes
  EXPECT_EQ(fits.result, -1);
  EXPECT_EQ(fits.Reason(), "the command text is longer than 511 bytes.");
  Parsed exact;
  // One character less and an "a" make 505 bytes, so the text has 6 + 505 = 511. The closing zero
  // is not part of the limit, and the record's data size is therefore 512.
  scripttest::Read("OXA_FASTBOOT erase " + wide.substr(2) + "a 1\n", fx_.Folder(), &exact);  // 511 bytes
  ASSERT_EQ(exact.result, 0) << exact.Reason();
  EXPECT_EQ(exact.list[0].dwDataSize, 512u);
}

TEST_F(FastbootTest, AMissingImageShowsItsBoxAndRejectsTheLine) {
  Parsed p;
  scripttest::Read("OXA_FASTBOOT flash boot 30 none.img\n", fx_.Folder(), &p);
  EXPECT_EQ(p.result, -1);
  const std::string path = scripttest::Utf8(fx_.Folder()) + static_cast<char>(sys::PathSeparator()) + "none.img";
  // Exactly one message, without an owner; the file is looked for while the script is read, so the
  // line fails before any board is touched.
  ASSERT_EQ(p.report.messages.size(), 1u);
  EXPECT_EQ(scripttest::Utf8(p.report.messages[0].text), "can not find the file.\n" + path);
  EXPECT_EQ(p.report.messages[0].caption, u"ERROR!!");
  EXPECT_FALSE(p.report.messages[0].bOwned);
  EXPECT_EQ(p.Reason(), "can not find the file " + path + ".");
}

// An image of 4 GiB or more is read: its download text shows the real size,
// which the worker never sends (it cuts the image to the board's limit, or
// refuses it).
TEST_F(FastbootTest, AnImageOf4GiBOrMoreIsReadForTheWorkerToSplit) {
  // The last size that fits in eight hex digits, and the first that needs nine.
  const std::string largest = fx_.SparseImage("largest.img", 0xFFFFFFFFull);
  const std::string over = fx_.SparseImage("over.img", 0x100000000ull);
  if (largest.empty() || over.empty()) GTEST_SKIP() << "no sparse files here";
  Parsed ok;
  scripttest::Read("OXA_FASTBOOT flash system 60 largest.img\n", fx_.Folder(), &ok);
  ASSERT_EQ(ok.result, 0) << ok.Reason();
  scripttest::ExpectRecord(ok.list[2], {kText, Z("download:ffffffff"), 1000, 60, 1, 0}, "download");

  Parsed big;
  scripttest::Read("OXA_FASTBOOT flash system 60 over.img\n", fx_.Folder(), &big);
  ASSERT_EQ(big.result, 0) << big.Reason();
  // No box for the larger file either, whereas OXA_STORE refuses an image of this size.
  EXPECT_TRUE(big.report.messages.empty());
  // Nine digits: the width of eight is a minimum, and a longer size is not cut to it.
  scripttest::ExpectRecord(big.list[2], {kText, Z("download:100000000"), 1000, 60, 1, 0}, "download");
  scripttest::ExpectRecord(big.list[3], {kImage, Z(over), 500, 60, 1, 0}, "image");
}

}  // namespace
