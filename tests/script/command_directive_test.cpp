// OXA_COMMAND, OXA_STORE and OXA_WAIT lines: the packets byte by byte and the
// records around them.
#include <gtest/gtest.h>

#include "tests/script/script_test_util.h"

namespace {

using scripttest::Packet;
using scripttest::Parsed;
using scripttest::Rec;
using scripttest::Z;

// Compares the records read from a line with expected ones. A Rec gives the delay before the
// time-out, the reverse of their order in a script line: "30 500" becomes 500, 30.
class CommandTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    // The three size bytes differ from each other, so a swapped byte order shows.
    img_ = fx_.Image("img.bin", std::string(0x10203, '\x11'));  // 66051 bytes: 03 02 01 in the size field
    store_ = fx_.Image("store.bin", "abc");
  }
  // The image record after a dnload or store packet.
  Rec ImageRec(const std::string& path, std::uint32_t timeout = 1000, std::uint32_t delay = 10) {
    // The presets 1000 and 10 are those of an OXA_COMMAND line without numbers. The image record
    // repeats the time-out and delay of its packet, so both are passed together.
    return {0x50, Z(path), delay, timeout, 1, 0};
  }

  std::string img_, store_;
};

TEST_F(CommandTest, PacketsAloneCarryOnlyTheirCommandCode) {
  // Packet takes pairs of offset and byte value; the command code stands at offset 0. Without
  // numbers the delay is 10 and the time-out 1000.
  ExpectRecords("OXA_COMMAND getstate\n", {{0x40, Packet({{0, 0x05}}), 10, 1000, 1, 0}});
  ExpectRecords("OXA_COMMAND GETSTATE\n", {{0x40, Packet({{0, 0x05}}), 10, 1000, 1, 0}});
  // The first number is the time-out and the second the delay; words after them are ignored.
  ExpectRecords("OXA_COMMAND devinfo 3 4 extra words\n", {{0x40, Packet({{0, 0x07}}), 4, 3, 1, 0}});
  // Reboot differs from the other commands in the fifth field, which is 0 here.
  ExpectRecords("OXA_COMMAND reboot 5 20\n", {{0x40, Packet({{0, 0x09}}), 20, 5, 0, 0}});
  // A word that is no number leaves the preset 1000, whereas the time-out of an OXA_STORE line
  // becomes 0.
  ExpectRecords("OXA_COMMAND getstate x\n", {{0x40, Packet({{0, 0x05}}), 10, 1000, 1, 0}});
}

TEST_F(CommandTest, DnloadPacketsAddressStorageAndPartition) {
  // Image size 0x10203 at offset 16 in every dnload and store packet.
  const std::map<std::size_t, std::uint8_t> size = {{16, 0x03}, {17, 0x02}, {18, 0x01}};
  // Adds the size bytes and the dnload code to the bytes a case names. insert does not replace an
  // offset that is already there, so a case could set its own size.
  auto packet = [&](std::map<std::size_t, std::uint8_t> fields) {
    fields.insert(size.begin(), size.end());
    fields[0] = 0x01;
    return Packet(fields);
  };
  struct Case {
    const char* line;
    std::string packet;
    std::uint32_t timeout, delay;
  };
  // The address is little-endian from offset 8: 0x1000 puts 0x10 at 9, decimal 16 puts 0x10 at 8.
  // Byte 24 is the storage, with 0xFF for a word it does not know, such as sd. Only ufs and emmc
  // take a partition word and set byte 25; LUN3 gives 3 in byte 26, while LUN9 is accepted and
  // leaves that byte out.
  const Case cases[] = {
      {"OXA_COMMAND dnload ufs LUN3 0x1000 img.bin\n", packet({{9, 0x10}, {24, 2}, {25, 1}, {26, 3}}), 1000, 10},
      {"OXA_COMMAND DnLoad UFS lun7 0xFFFFFFFF \"img.bin\" 7 8\n",
       packet({{8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {24, 2}, {25, 1}, {26, 7}}), 7, 8},
      {"OXA_COMMAND dnload ufs LUN9 16 img.bin\n", packet({{8, 0x10}, {24, 2}, {25, 1}}), 1000, 10},
      {"OXA_COMMAND dnload emmc user 0 img.bin\n", packet({{24, 0}, {25, 1}, {26, 1}}), 1000, 10},
      {"OXA_COMMAND dnload emmc rpmb 0 img.bin\n", packet({{25, 1}}), 1000, 10},
      {"OXA_COMMAND dnload EMMC BOOT 0 img.bin 30\n", packet({{25, 1}}), 30, 10},
      {"OXA_COMMAND dnload mmc_card 0x100 img.bin\n", packet({{9, 0x01}, {24, 1}}), 1000, 10},
      {"OXA_COMMAND dnload sd 0x100 img.bin\n", packet({{9, 0x01}, {24, 0xFF}}), 1000, 10},
      {"OXA_COMMAND dnload emmc boot 0 img.bin ; comment\n", packet({{25, 1}}), 1000, 10},
      {"OXA_COMMAND dnload emmc boot 0 img.bin ;note 42 43\n", packet({{25, 1}}), 1000, 42},
  };
  for (const Case& c : cases) {
    // One line gives two records: the packet, with 1 in its last field, and then the image.
    ExpectRecords(c.line, {{0x41, c.packet, c.delay, c.timeout, 1, 1}, ImageRec(img_, c.timeout, c.delay)});
  }
}

// The two words after the file word are the time-out and the delay by their
// place; a word with ";" keeps its preset and its place (it does not let the
// next word move up).
TEST_F(CommandTest, TimeOutAndDelayAfterTheFileWordAreReadByPosition) {
  struct Case {
    const char* tail;
    std::uint32_t timeout, delay;
  };
  // A word that is no number holds its place as well: "x 7" keeps the time-out 1000 and sets the
  // delay 7. In "5;6 7" the whole first word is passed over, not cut at the sign. Tabs separate
  // words, 0x10 is read as 16, and a third word is dropped.
  const Case cases[] = {
      {"", 1000, 10},
      {" 30", 30, 10},
      {" 5 7", 5, 7},
      {" ; 5 7", 1000, 5},
      {" 5 ; 7", 5, 10},
      {" ;note 42 43", 1000, 42},
      {" ;5 7", 1000, 7},
      {" 5;6 7", 1000, 7},
      {" ; ;", 1000, 10},
      {" 5 7 ; 8", 5, 7},
      {" x 7", 1000, 7},
      {"\t0x10\t0x20 9", 16, 32},
  };
  const std::string dnload = Packet({{0, 0x01}, {16, 0x03}, {17, 0x02}, {18, 0x01}, {25, 1}});
  const std::string store = Packet({{0, 0x08}, {16, 3}});
  for (const Case& c : cases) {
    // The same helper checks two lines for each tail, so the trace tells which tail failed.
    SCOPED_TRACE(c.tail);
    ExpectRecords(std::string("OXA_COMMAND dnload emmc boot 0 img.bin") + c.tail + "\n",
                  {{0x41, dnload, c.delay, c.timeout, 1, 1}, ImageRec(img_, c.timeout, c.delay)});
    ExpectRecords(std::string("OXA_COMMAND store a b store.bin") + c.tail + "\n",
                  {{0x41, store, c.delay, c.timeout, 1, 1}, ImageRec(store_, c.timeout, c.delay)});
  }
}

TEST_F(CommandTest, StorePacketLeavesTheAddressToTheWorker) {
  // The size 3 stands at offset 16, but no address byte is listed: StampStoreAddress puts it in
  // later.
  ExpectRecords("OXA_COMMAND store a b store.bin 60\n",
                {{0x41, Packet({{0, 0x08}, {16, 3}}), 10, 60, 1, 1}, ImageRec(store_, 60, 10)});
}

TEST_F(CommandTest, StoreAndWaitLines) {
  // The two label words must be there but do not reach the record. Both names, bare and quoted,
  // give the same path, and what follows the name is ignored.
  ExpectRecords("OXA_STORE a b 30 500 store.bin\n", {{0x90, Z(store_), 500, 30, 0, 0}});
  ExpectRecords("OXA_STORE a b 30 500 \"store.bin\" ignored words\n", {{0x90, Z(store_), 500, 30, 0, 0}});
  ExpectRecords("OXA_STORE a b 30 500 store.bin ;comment\n", {{0x90, Z(store_), 500, 30, 0, 0}});
  // The file and the delay may be left out: the data is then empty, and a missing delay is 0, not
  // the 10 of OXA_COMMAND.
  ExpectRecords("OXA_STORE a b 30\n", {{0x90, "", 0, 30, 0, 0}});
  ExpectRecords("OXA_STORE a b 30 7\n", {{0x90, "", 7, 30, 0, 0}});
  ExpectRecords("OXA_STORE a b x\n", {{0x90, "", 0, 0, 0, 0}});
  ExpectRecords("OXA_WAIT\n", {{0x08, "", 0, 0, 0, 0}});
  // Blanks before the directive, its letter case and a CR before the line end make no difference;
  // a blank after it does, as the rejected lines below show.
  ExpectRecords("   oxa_wait\r\n", {{0x08, "", 0, 0, 0, 0}});
  ExpectRecords("\t\tOXA_Wait\n", {{0x08, "", 0, 0, 0, 0}});
}

TEST_F(CommandTest, MalformedLinesAreRejectedWithTheirReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"OXA_STORE a\n", "the label words are missing."},
      {"OXA_STORE a b\n", "the time-out is missing."},
      {"OXA_STORE a b 30 500 \"\"\n", "the file name is only double quotes."},
      {"OXA_STORE\n", "no blank after the directive."},
      {"OXA_COMMAND \n", "no sub-command after the directive."},
      {"OXA_COMMAND fly\n", "unknown sub-command fly."},
      {"OXA_COMMAND dnload\n", "the address is missing."},
      {"OXA_COMMAND dnload emmc boot\n", "the address is missing."},
      {"OXA_COMMAND dnload emmc boot 0\n", "the file name is missing."},
      {"OXA_COMMAND dnload sd 0 \"\"\n", "the file name is only double quotes."},
      {"OXA_COMMAND store\n", "the label words are missing."},
      {"OXA_COMMAND store a\n", "the second label word is missing."},
      {"OXA_COMMAND store a b\n", "the file name is missing."},
      {"OXA_COMMAND store a b \"\"\"\n", "the file name is only double quotes."},
      {"OXA_WAIT \n", "OXA_WAIT must stand alone on its line and end with a line break."},
      {"OXA_WAIT ;done\n", "OXA_WAIT must stand alone on its line and end with a line break."},
      {"OXA_WAIT", "OXA_WAIT must stand alone on its line and end with a line break."},
      {"OXA_WAITING\n", "unknown directive."},
      {"FOO bar\n", "unknown directive."},
  };
  // The OXA_WAIT line in front gives the script a valid record, so the reason comes from the bad
  // line and not from a script without records.
  for (const Case& c : cases) EXPECT_EQ(Reject(std::string("OXA_WAIT\n") + c.line), c.reason) << c.line;
}

TEST_F(CommandTest, ANumberWordLongerThan255BytesRejectsTheLine) {
  // 256 digits are one too many. The rule holds for time-out, delay and address alike.
  EXPECT_EQ(Reject("OXA_COMMAND getstate " + std::string(256, '1') + "\n"), "a number is longer than 255 bytes.");
  EXPECT_EQ(Reject("OXA_STORE a b 1 " + std::string(300, '2') + "\n"), "a number is longer than 255 bytes.");
  EXPECT_EQ(Reject("OXA_COMMAND dnload sd " + std::string(256, '3') + " img.bin\n"),
            "a number is longer than 255 bytes.");
  Parsed p;
  // 250 zeros and "12" make 252 bytes, within the limit. The value is 12, so leading zeros neither
  // overflow it nor turn it into octal, which would give 10.
  scripttest::Read("OXA_COMMAND getstate " + std::string(250, '0') + "12\n", fx_.Folder(), &p);
  ASSERT_EQ(p.result, 0) << p.Reason();
  EXPECT_EQ(p.list[0].dwTimeout, 12u);
}

TEST_F(CommandTest, StoreImagesMustFitTheFrameLengthField) {
  // 4294967285 + 10 = 4294967295, the largest 32-bit value, so the limit leaves ten bytes beside
  // the image; one byte more is refused.
  const std::string largest = fx_.SparseImage("largest.bin", 4294967285ull);
  const std::string over = fx_.SparseImage("over.bin", 4294967286ull);
  // An empty path means that the file could not be made, which says nothing about the script
  // reader.
  if (largest.empty() || over.empty()) GTEST_SKIP() << "no sparse files here";
  ExpectRecords("OXA_STORE a b 1 0 largest.bin\n", {{0x90, Z(largest), 0, 1, 0, 0}});

  Parsed big;
  scripttest::Read("OXA_STORE a b 1 0 over.bin\n", fx_.Folder(), &big);
  EXPECT_EQ(big.result, -1);
  ASSERT_EQ(big.report.messages.size(), 1u);
  // The same fault is told twice: the message breaks the line before the path, while the reason is
  // one sentence around it.
  EXPECT_EQ(scripttest::Utf8(big.report.messages[0].text), "the file is too large.\n" + over);
  EXPECT_EQ(big.Reason(), "the file " + over + " is too large.");

  // A raw image after a packet carries a 64-bit size: any size goes.
  const std::string huge = fx_.SparseImage("huge.bin", 0x123456789ull);
  ASSERT_FALSE(huge.empty());
  // 0x123456789 needs a fifth byte: little-endian from offset 16 it is 89 67 45 23 01.
  ExpectRecords("OXA_COMMAND store a b huge.bin\n",
                {{0x41, Packet({{0, 0x08}, {16, 0x89}, {17, 0x67}, {18, 0x45}, {19, 0x23}, {20, 0x01}}), 10, 1000, 1, 1},
                 ImageRec(huge)});
}

}  // namespace
