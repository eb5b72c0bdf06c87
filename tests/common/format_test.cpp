// The Windows-style formatter: the program's own format strings, number forms,
// text forms, and the 1023-character limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

struct FormatCase {
  const char* name;
  std::u16string expected;
  std::function<std::u16string()> format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, FormatsAsWindowsWould) {
  EXPECT_EQ(GetParam().format(), GetParam().expected);
}

const char16_t kCom7[] = u"COM7";

// The format strings the program traces and logs with.
INSTANTIATE_TEST_SUITE_P(
    ProgramFormats, FormatTable,
    ::testing::Values(
        FormatCase{"log_file_name", u"2015_03_04-10_07_05.log",
                   [] { return FormatWString(u"%04d_%02d_%02d-%02d_%02d_%02d.log", 2015, 3, 4, 10, 7, 5); }},
        FormatCase{"log_file_name_3digit_ms", u"2015_03_04-10_07_512.log",
                   [] { return FormatWString(u"%04d_%02d_%02d-%02d_%02d_%02d.log", 2015, 3, 4, 10, 7, 512); }},
        FormatCase{"log_line", u"[COM7]Start\t\t\t2015_03_04-10_08_250\r\n",
                   [] { return FormatWString(u"%s\t\t\t%s\r\n", u"[COM7]Start", u"2015_03_04-10_08_250"); }},
        FormatCase{"device_log", u"[COM7]Write : abc",
                   [] { return FormatWString(u"[%s]%s", kCom7, u"Write : abc"); }},
        FormatCase{"folder", u"/tmp/x\\Logs", [] { return FormatWString(u"%s\\Logs", u"/tmp/x"); }},
        FormatCase{"hex_byte", u"0a ", [] { return FormatWString(u"%02x ", 0x0A); }},
        FormatCase{"hex_byte_full", u"ff ", [] { return FormatWString(u"%02x ", 0xFF); }},
        FormatCase{"pay_load", u"Pay Load Length : 508( 1fc )",
                   [] { return FormatWString(u"Pay Load Length : %d( %02x )", 508, 508); }},
        FormatCase{"command", u"Command : OXA_CMD( 05 )",
                   [] { return FormatWString(u"Command : %s( %02x )", u"OXA_CMD", 5); }},
        FormatCase{"download", u"download:003e8000", [] { return FormatWString(u"download:%08x", 0x3E8000u); }},
        FormatCase{"download_max", u"download:ffffffff", [] { return FormatWString(u"download:%08x", 0xFFFFFFFFu); }},
        FormatCase{"delete_row", u"Delete Comport 3 , COM12\n",
                   [] { return FormatWString(u"Delete Comport %d , %s\n", 3, u"COM12"); }},
        FormatCase{"last_error", u"CompareDevPath - Driver CreateFile Fail GetLastEror( 32 )",
                   [] { return FormatWString(u"CompareDevPath - Driver CreateFile Fail GetLastEror( %d )", 32); }},
        FormatCase{"indexed_path", u"pDevDict->hHandleInfo[9].DevPath : \\\\?\\usb#1",
                   [] { return FormatWString(u"pDevDict->hHandleInfo[%d].DevPath : %s", 9, u"\\\\?\\usb#1"); }},
        FormatCase{"two_spaces", u"dwRt of GetOverlappedResult :  0\n",
                   [] { return FormatWString(u"dwRt of GetOverlappedResult :  %d\n", 0); }},
        FormatCase{"percent_sign", u"100%", [] { return FormatWString(u"%d%%", 100); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers: sizes, signs, widths, flags and precision.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FormatTable,
    ::testing::Values(
        FormatCase{"negative", u"-42", [] { return FormatWString(u"%d", -42); }},
        FormatCase{"int_min", u"-2147483648", [] { return FormatWString(u"%d", INT32_MIN); }},
        FormatCase{"i_is_d", u"-7", [] { return FormatWString(u"%i", -7); }},
        FormatCase{"zero_pad_negative", u"-005", [] { return FormatWString(u"%04d", -5); }},
        FormatCase{"space_pad", u"  -5", [] { return FormatWString(u"%4d", -5); }},
        FormatCase{"left", u"-5  |", [] { return FormatWString(u"%-4d|", -5); }},
        FormatCase{"left_beats_zero", u"7   |", [] { return FormatWString(u"%-04d|", 7); }},
        FormatCase{"unsigned_as_dword", u"4294967295", [] { return FormatWString(u"%u", 0xFFFFFFFFu); }},
        FormatCase{"l_is_32_bits", u"4294967295 -1", [] { return FormatWString(u"%lu %ld", 0xFFFFFFFFu, -1); }},
        FormatCase{"upper_hex", u"DEADBEEF", [] { return FormatWString(u"%X", 0xDEADBEEFu); }},
        FormatCase{"lower_hex", u"deadbeef", [] { return FormatWString(u"%lx", 0xDEADBEEFu); }},
        FormatCase{"alt_hex", u"0x001f", [] { return FormatWString(u"%#06x", 0x1F); }},
        FormatCase{"alt_hex_upper", u"0X1F", [] { return FormatWString(u"%#X", 0x1F); }},
        FormatCase{"alt_hex_zero", u"0", [] { return FormatWString(u"%#x", 0); }},
        FormatCase{"i64u_max", u"18446744073709551615",
                   [] { return FormatWString(u"%I64u", UINT64_MAX); }},
        FormatCase{"i64d_min", u"-9223372036854775808",
                   [] { return FormatWString(u"%I64d", INT64_MIN); }},
        FormatCase{"llu", u"5000000000", [] { return FormatWString(u"%llu", 5000000000ull); }},
        FormatCase{"i64x", u"00000001ffffffff", [] { return FormatWString(u"%016I64x", 0x1FFFFFFFFull); }},
        FormatCase{"64_then_32", u"5000000000 7",
                   [] { return FormatWString(u"%I64u %d", 5000000000ull, 7); }},
        FormatCase{"short", u"-1 65535", [] { return FormatWString(u"%hd %hu", 0xFFFF, 0xFFFF); }},
        FormatCase{"precision_digits", u"  007", [] { return FormatWString(u"%5.3d", 7); }},
        FormatCase{"precision_ignores_zero_flag", u"  007", [] { return FormatWString(u"%05.3d", 7); }},
        FormatCase{"star_width", u"   42", [] { return FormatWString(u"%*d", 5, 42); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts: UTF-16 and ANSI forms, null, precision and padding.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormatTable,
    ::testing::Values(
        FormatCase{"wide", u"\uD55C\uAE00 COM7", [] { return FormatWString(u"%s COM7", u"\uD55C\uAE00"); }},
        FormatCase{"ls_wide", u"ab", [] { return FormatWString(u"%ls", u"ab"); }},
        FormatCase{"S_ansi", u"OKAY", [] { return FormatWString(u"%S", "OKAY"); }},
        FormatCase{"hs_ansi", u"OKAY", [] { return FormatWString(u"%hs", "OKAY"); }},
        FormatCase{"hs_utf8", u"\uD55C", [] { return FormatWString(u"%hs", "\xED\x95\x9C"); }},
        FormatCase{"hs_invalid_byte", u"a\uFFFDb", [] { return FormatWString(u"%hs", "a\xFF" "b"); }},
        FormatCase{"null_wide", u"(null)", [] { return FormatWString(u"%s", static_cast<const char16_t*>(nullptr)); }},
        FormatCase{"null_ansi", u"(null)", [] { return FormatWString(u"%S", static_cast<const char*>(nullptr)); }},
        FormatCase{"precision_cuts", u"abc|", [] { return FormatWString(u"%.3s|", u"abcdef"); }},
        FormatCase{"precision_cuts_ansi", u"abc|", [] { return FormatWString(u"%.3hs|", "abcdef"); }},
        FormatCase{"width_right", u"  ab|", [] { return FormatWString(u"%4s|", u"ab"); }},
        FormatCase{"width_left", u"ab  |", [] { return FormatWString(u"%-4s|", u"ab"); }},
        FormatCase{"char", u"[A]", [] { return FormatWString(u"[%c]", u'A'); }},
        FormatCase{"char_wide", u"\uD55C", [] { return FormatWString(u"%c", 0xD55C); }},
        FormatCase{"char_ansi", u"z", [] { return FormatWString(u"%C", 'z'); }},
        FormatCase{"unknown_conversion", u"y1", [] { return FormatWString(u"%y%d", 1); }},
        FormatCase{"lone_percent_at_end", u"x", [] { return FormatWString(u"x%"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatLimit, OutputStopsAt1023EvenInALargerBuffer) {
  const std::u16string text(1500, u'a');
  std::vector<char16_t> buf(2048, u'#');
  const int n = FormatW(buf.data(), buf.size(), u"%s", text.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::u16string(buf.data()), text.substr(0, 1023));
  EXPECT_EQ(buf[1024], u'#') << "wrote past the terminator";
}

TEST(FormatLimit, ExactlyFittingTextIsKeptWhole) {
  const std::u16string text(1022, u'b');
  EXPECT_EQ(FormatWString(u"%sZ", text.c_str()), text + u"Z");
  EXPECT_EQ(FormatWString(u"%sZY", text.c_str()), text + u"Z");
}

TEST(FormatLimit, LongLineLosesItsEnd) {
  // A log line whose text fills the limit lacks its stamp and line end.
  const std::u16string text(1020, u'c');
  const std::u16string line = FormatWString(u"%s\t\t\t%s\r\n", text.c_str(), u"2015_03_04-10_08_250");
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(1020), u"\t\t\t");
}

TEST(FormatLimit, HugeWidthIsCapped) {
  const std::u16string s = FormatWString(u"%99999999999d|", 5);
  EXPECT_EQ(s.size(), 1023u);
  EXPECT_EQ(s.find(u'5'), std::u16string::npos);
}

// Each buffer is exactly `capacity` units on the heap, so a write past it is an
// AddressSanitizer error.
TEST(FormatCapacity, SmallBuffersAreNeverOverrun) {
  for (std::size_t capacity = 1; capacity <= 12; ++capacity) {
    auto buf = std::make_unique<char16_t[]>(capacity);
    const int n = FormatW(buf.get(), capacity, u"[%s]%08x %I64d", u"COM10", 0xABCu, -12345678901ll);
    const std::u16string full = u"[COM10]00000abc -12345678901";
    ASSERT_EQ(static_cast<std::size_t>(n), capacity - 1) << "capacity " << capacity;
    EXPECT_EQ(std::u16string(buf.get()), full.substr(0, capacity - 1));
  }
}

TEST(FormatCapacity, ZeroCapacityAndNullBufferWriteNothing) {
  char16_t sentinel = u'#';
  EXPECT_EQ(FormatW(&sentinel, 0, u"abc"), 0);
  EXPECT_EQ(sentinel, u'#');
  EXPECT_EQ(FormatW(nullptr, 10, u"abc"), 0);
  char16_t buf[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(FormatW(buf, 4, nullptr), 0);
  EXPECT_EQ(buf[0], u'\0');
}

TEST(FormatCapacity, PrecisionReadsNoFurtherThanItAllows) {
  // Unterminated texts: precision alone bounds the read (ASan proves it).
  auto wide = std::make_unique<char16_t[]>(3);
  wide[0] = u'x'; wide[1] = u'y'; wide[2] = u'z';
  auto narrow = std::make_unique<char[]>(3);
  narrow[0] = 'p'; narrow[1] = 'q'; narrow[2] = 'r';
  EXPECT_EQ(FormatWString(u"%.3s-%.3S", wide.get(), narrow.get()), u"xyz-pqr");
}

TEST(FormatPercentText, UsesTheCLibraryForm) {
  const struct {
    double value;
    const char16_t* expected;
  } cases[] = {{0.0, u"0.00 %"}, {100.0, u"100.00 %"}, {12.345678, u"12.35 %"}, {99.999, u"100.00 %"}, {3.1, u"3.10 %"}};
  for (const auto& c : cases) EXPECT_EQ(FormatPercent(c.value), c.expected) << c.value;
}

}  // namespace
