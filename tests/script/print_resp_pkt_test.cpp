// The response dump, line by line, as it reaches the board's log (DeviceLog
// traces every line it posts; the traces are what is checked here).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/dialog_harness.h"
#include "transfer/print_resp_pkt.h"

namespace {

// The port name COM7 becomes the prefix of the dumped lines. Dump passes the block's own size as
// the received count, while DumpReceived takes that count separately; both go through the same
// _PrintRespPkt call and return what the capture recorded.
class ResponseDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { WStrCopy(slot_->wcComPort, 16, u"COM7"); }

  // Dumps exactly `bytes` (a heap block of that size, so a read past it is
  // caught by the address sanitizer) and returns the board's log lines.
  std::vector<std::string> Dump(const std::vector<std::uint8_t>& bytes) {
    return DumpReceived(bytes, static_cast<std::uint32_t>(bytes.size()));
  }
  // The capture has to exist before the dump runs, because the lines are read back from its log
  // afterwards. An empty `bytes` still gets a block, of one zero byte.
  std::vector<std::string> DumpReceived(const std::vector<std::uint8_t>& bytes, std::uint32_t received) {
    vxtest::TraceCapture capture;
    auto block = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), block.get());
    _PrintRespPkt(slot_.get(), reinterpret_cast<const DevicePacket*>(block.get()), received);
    std::vector<std::string> lines;
    for (const std::u16string& entry : capture.Log().Entries()) lines.push_back(vxtest::Utf8(entry));
    return lines;
  }
  // The zero padding makes fields a test leaves out read as response OK and length 0. A head
  // longer than `size` would be cut by the resize.
  static std::vector<std::uint8_t> Response(std::vector<std::uint8_t> head, std::size_t size = 512) {
    head.resize(size, 0);
    return head;
  }

  std::unique_ptr<DevInfo> slot_ = std::make_unique<DevInfo>();
};

using Lines = std::vector<std::string>;

TEST_F(ResponseDumpTest, APayloadIsListedAfterTheThreeHeaderLines) {
  // Byte 0 is the command, byte 1 the response, bytes 4 to 7 the payload length with its lowest
  // byte first, and the payload starts at byte 8. Here 02 00 00 00 is 2, so just aa and 55 are
  // listed, not the padding behind them.
  EXPECT_EQ(Dump(Response({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0x55})),
            (Lines{"[COM7]Command : OXA_DNLOAD( 01 )\n", "[COM7]Response : OK( 00 )\n",
                   "[COM7]Pay Load Length : 2( 02 )\n", "[COM7]Data : aa 55 \n"}));
}

TEST_F(ResponseDumpTest, NoPayloadGivesExactlyThreeLines) {
  EXPECT_EQ(Dump(Response({0x08, 0x03})),
            (Lines{"[COM7]Command : OXA_STORE( 08 )\n", "[COM7]Response : ERR_WRITE( 03 )\n",
                   "[COM7]Pay Load Length : 0( 00 )\n"}));
}

TEST_F(ResponseDumpTest, EveryCodeHasItsName) {
  const char* commands[] = {"OXA_DETATCH", "OXA_DNLOAD", "OXA_UPLOAD", "OXA_GETSTATUS", "OXA_CLRSTATUS",
                            "OXA_GETSTATE", "OXA_ABORT", "OXA_DEVINFO", "OXA_STORE"};
  const char* responses[] = {"OK", "ERR_TARGET", "ERR_FILE", "ERR_WRITE", "ERR_ERASE", "ERR_VERIFY",
                             "ERR_ADDRESS", "ERR_USB", "ERR_UNKNOWN"};
  for (std::uint8_t code = 0; code <= 8; ++code) {
    const Lines lines = Dump(Response({code, code}));
    ASSERT_EQ(lines.size(), 3u);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", code);
    EXPECT_EQ(lines[0], std::string("[COM7]Command : ") + commands[code] + "( " + hex + " )\n");
    EXPECT_EQ(lines[1], std::string("[COM7]Response : ") + responses[code] + "( " + hex + " )\n");
  }
  // The tables themselves: nine cells of sixteen units, each name zero-terminated inside its cell.
  EXPECT_EQ(sizeof g_wcCommandName, 9 * 16 * sizeof(char16_t));
  EXPECT_EQ(sizeof g_wcResponseName, 9 * 16 * sizeof(char16_t));
  EXPECT_EQ(std::u16string(g_wcCommandName[0]), u"OXA_DETATCH");
  EXPECT_EQ(std::u16string(g_wcResponseName[8]), u"ERR_UNKNOWN");
}

// Unlike an unnamed command code, an unnamed response code does not replace the normal dump: its
// line stays entry 1, after the command line, with the number in hex.
TEST_F(ResponseDumpTest, AResponseCodeAbove8IsUnknownWithItsNumber) {
  EXPECT_EQ(Dump(Response({0x05, 0x0C}))[1], "[COM7]Response : Unknown( 0c )\n");
  EXPECT_EQ(Dump(Response({0x05, 0xFF}))[1], "[COM7]Response : Unknown( ff )\n");
}

TEST_F(ResponseDumpTest, ACommandCodeAbove8IsOneUnknownPacketEntryOf26Bytes) {
  std::vector<std::uint8_t> bytes = Response({0x0A, 0x01, 0x02, 0x03});
  // Bytes 20 and 25 mark positions in the dump. Byte 25 is the last of the 26 shown, so 7f closes
  // the line and the ee behind it must not appear.
  bytes[20] = 0x9A;
  bytes[25] = 0x7F;
  bytes[26] = 0xEE;  // not shown
  EXPECT_EQ(Dump(bytes), (Lines{"[COM7]Unknown Packet\r\n0a 01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 "
                                "00 00 00 00 9a 00 00 00 00 7f \n"}));
  EXPECT_EQ(Dump(Response({0x09}))[0].substr(0, 22), "[COM7]Unknown Packet\r\n");  // the reboot code too
}

TEST_F(ResponseDumpTest, ANegativeLengthGivesAnEmptyLine) {
  // Read as signed, ff ff ff ff is -1, while the brackets show the same bits unsigned. The fourth
  // line then carries neither the Data label nor the 12 at byte 8.
  EXPECT_EQ(Dump(Response({0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x12})),
            (Lines{"[COM7]Command : OXA_DEVINFO( 07 )\n", "[COM7]Response : OK( 00 )\n",
                   "[COM7]Pay Load Length : -1( ffffffff )\n", "[COM7]\n"}));
}

TEST_F(ResponseDumpTest, ALengthBeyondTheReceivedBytesDumpsWhatArrivedAndSaysSo) {
  // 600 announced, 504 in a full packet.
  std::vector<std::uint8_t> full = Response({0x01, 0x00, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00});
  // Each payload byte holds the low byte of its own offset, so a dump that starts or splits at the
  // wrong place gives different text.
  for (std::size_t i = 8; i < 512; ++i) full[i] = static_cast<std::uint8_t>(i);
  const Lines lines = Dump(full);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "[COM7]Pay Load Length : 600( 258 )\n");
  std::string first = "[COM7]Data : ", second = "[COM7]Data : ";
  // A data line holds up to 256 bytes: offsets 8 to 263 go to the first line, the remaining 248,
  // offsets 264 to 511, to the second. With three header lines and the closing note that makes
  // six.
  for (std::size_t i = 8; i < 512; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned>(i & 0xFF));
    (i < 8 + 256 ? first : second) += hex;
  }
  EXPECT_EQ(lines[3], first + "\n");
  EXPECT_EQ(lines[4], second + "\n");
  EXPECT_EQ(lines[5], "[COM7]Pay Load Length is larger than the data received : 504 of 600 bytes shown\n");

  // A short reply: ten bytes arrived, 504 announced.
  EXPECT_EQ(Dump({0x05, 0x00, 0x00, 0x00, 0xF8, 0x01, 0x00, 0x00, 0xAA, 0x55}),
            (Lines{"[COM7]Command : OXA_GETSTATE( 05 )\n", "[COM7]Response : OK( 00 )\n",
                   "[COM7]Pay Load Length : 504( 1f8 )\n", "[COM7]Data : aa 55 \n",
                   "[COM7]Pay Load Length is larger than the data received : 2 of 504 bytes shown\n"}));
}

TEST_F(ResponseDumpTest, AShortReplyReadsItsMissingHeaderBytesAsZero) {
  EXPECT_EQ(Dump({0x07, 0x02, 0x00}),
            (Lines{"[COM7]Command : OXA_DEVINFO( 07 )\n", "[COM7]Response : ERR_FILE( 02 )\n",
                   "[COM7]Pay Load Length : 0( 00 )\n"}));
  // Just the lowest length byte arrived; with the other three taken as zero the length is 1. No
  // payload byte came, so the Data line is empty and the note reports 0 of 1.
  EXPECT_EQ(Dump({0x05, 0x00, 0x00, 0x00, 0x01}),
            (Lines{"[COM7]Command : OXA_GETSTATE( 05 )\n", "[COM7]Response : OK( 00 )\n",
                   "[COM7]Pay Load Length : 1( 01 )\n", "[COM7]Data : \n",
                   "[COM7]Pay Load Length is larger than the data received : 0 of 1 bytes shown\n"}));
  EXPECT_EQ(Dump({0x0B, 0x01, 0x02}), (Lines{"[COM7]Unknown Packet\r\n0b 01 02 \n"}));
  // More than a packet received: only the packet is looked at.
  std::vector<std::uint8_t> big = Response({0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10, 0x20}, 1024);
  EXPECT_EQ(DumpReceived(big, 1024).size(), 4u);
}

TEST_F(ResponseDumpTest, ALongPayloadIsSplitSoNoLineIsCut) {
  std::vector<std::uint8_t> bytes = Response({0x07, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00});  // 300
  const Lines lines = Dump(bytes);
  ASSERT_EQ(lines.size(), 5u);
  // Each byte takes three characters, two digits and a space. The 300 bytes split into 256 and 44,
  // so 768 and 132 characters are added to the 14 fixed ones.
  EXPECT_EQ(lines[3].size(), std::string("[COM7]Data : \n").size() + 256 * 3);
  EXPECT_EQ(lines[4].size(), std::string("[COM7]Data : \n").size() + 44 * 3);
}

TEST_F(ResponseDumpTest, AMissingSlotOrPacketOnlyTraces) {
  vxtest::TraceCapture capture;
  const std::vector<std::uint8_t> bytes = Response({0x01});
  // Each call leaves out one argument and gives a valid other one, so both checks are exercised
  // separately. The traces carry no port prefix.
  _PrintRespPkt(nullptr, reinterpret_cast<const DevicePacket*>(bytes.data()), 512);
  _PrintRespPkt(slot_.get(), nullptr, 512);
  EXPECT_EQ(capture.Log().Entries(),
            (std::vector<std::u16string>{u"_PrintRespPkt - invaild Parameter\n", u"_PrintRespPkt - invaild Parameter\n"}));
}

}  // namespace
