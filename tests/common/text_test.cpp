// Text helpers: length, copy with truncation, A-to-Z-only comparison, and the
// ANSI (UTF-8) conversion both ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "platform/sys.h"

namespace {

TEST(WStrCopyTest, CutsToFitAndAlwaysTerminates) {
  const struct {
    std::size_t capacity;
    const char16_t* src;
    const char16_t* expected;
  } cases[] = {{1, u"COM7", u""}, {3, u"COM7", u"CO"}, {5, u"COM7", u"COM7"}, {9, u"COM7", u"COM7"}, {4, nullptr, u""}};
  for (const auto& c : cases) {
    auto dst = std::make_unique<char16_t[]>(c.capacity);  // exact size: ASan sees an overrun
    for (std::size_t i = 0; i < c.capacity; ++i) dst[i] = u'#';
    WStrCopy(dst.get(), c.capacity, c.src);
    EXPECT_EQ(std::u16string(dst.get()), c.expected) << "capacity " << c.capacity;
    EXPECT_EQ(WStrLen(dst.get()), WStrLen(c.expected));
  }
  WStrCopy(nullptr, 4, u"x");  // no buffer: nothing happens
}

TEST(WStrLenTest, CountsUnitsUpToTheTerminator) {
  EXPECT_EQ(WStrLen(u""), 0u);
  EXPECT_EQ(WStrLen(u"\U0001F600a"), 3u);
  EXPECT_EQ(WStrLen(nullptr), 0u);
}

TEST(CompareNoCaseAZTest, FoldsOnlyAToZ) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  } cases[] = {
      {u"OXA_STORE", u"oxa_store", true},
      {u"\\\\?\\USB#VID_1209", u"\\\\?\\usb#vid_1209", true},
      {u"COM7", u"com7", true},
      {u"COM7", u"COM70", false},
      {u"caf\u00E9", u"CAF\u00C9", false},   // é / É are not folded
      {u"caf\u00E9", u"CAF\u00E9", true},    // the ASCII part is
      {u"\uD55C\uAE00", u"\uD55C\uAE00", true},
      {u"\uD55C", u"\uD55D", false},
      {u"[", u"{", false},                   // neighbours of the letters stay apart
      {u"@", u"`", false},
      {u"", u"", true},
  };
  for (const auto& c : cases) {
    const int r = CompareNoCaseAZ(c.a, c.b);
    EXPECT_EQ(r == 0, c.equal) << sys::WideToAnsi(c.a) << " vs " << sys::WideToAnsi(c.b);
    EXPECT_EQ(CompareNoCaseAZ(c.b, c.a) == 0, c.equal);
  }
}

TEST(CompareNoCaseAZTest, OrdersLikeTheLowerCaseText) {
  EXPECT_LT(CompareNoCaseAZ(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareNoCaseAZ(u"ABD", u"abc"), 0);
  EXPECT_LT(CompareNoCaseAZ(u"COM1", u"com10"), 0);
  EXPECT_LT(CompareNoCaseAZ(u"_", u"A"), 0);  // 'A' folds to 'a' (0x61), which sorts after '_' (0x5F)
  EXPECT_LT(CompareNoCaseAZ(nullptr, u"a"), 0);
  EXPECT_EQ(CompareNoCaseAZ(static_cast<const char16_t*>(nullptr), nullptr), 0);
}

TEST(CompareNoCaseAZTest, NarrowTextFoldsOnlyAToZ) {
  EXPECT_EQ(CompareNoCaseAZ("OXA_WAIT", "oxa_wait"), 0);
  EXPECT_NE(CompareNoCaseAZ("caf\xC3\xA9", "CAF\xC3\x89"), 0);
  EXPECT_GT(CompareNoCaseAZ("\xC3", "a"), 0);  // bytes compare unsigned
  EXPECT_NE(CompareNoCaseAZ("[", "{"), 0);
}

TEST(FoldAZTest, LowersOnlyAToZ) {
  EXPECT_EQ(FoldAZ(u'A'), u'a');
  EXPECT_EQ(FoldAZ(u'Z'), u'z');
  EXPECT_EQ(FoldAZ(u'a'), u'a');
  for (char16_t c : {u'@', u'[', u'`', u'{', u'\u00C9', u'\u0130', u'\uD55C', u'\uFF21'}) EXPECT_EQ(FoldAZ(c), c);
}

TEST(AnsiConversion, RoundTripsEveryPlane) {
  const std::u16string texts[] = {u"COM7", u"\uD55C\uAE00 \uB85C\uADF8", u"caf\u00E9", u"\U0001F600 x \U0010FFFF",
                                  u"\u007F\u0080\u07FF\u0800\uFFFD\uFFFF"};
  for (const auto& t : texts) EXPECT_EQ(sys::AnsiToWide(sys::WideToAnsi(t)), t);
  EXPECT_EQ(sys::WideToAnsi(u"\uD55C"), "\xED\x95\x9C");
  EXPECT_EQ(sys::WideToAnsi(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(AnsiConversion, InvalidBytesBecomeReplacementCharacters) {
  const struct {
    std::string in;
    std::u16string expected;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\x80", u"\uFFFD"},                          // lone continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                      // cut sequence at the end
      {"\xE2\x82" "A", u"\uFFFDA"},                 // cut sequence before a letter
      {"\xF0\x9F\x98", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::AnsiToWide(c.in), c.expected) << c.in.size() << " bytes";
}

TEST(AnsiConversion, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(sys::WideToAnsi(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");
  EXPECT_EQ(sys::WideToAnsi(u"\xDE00" u"a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(sys::WideToAnsi(u"\xD83D" u"a"), "\xEF\xBF\xBD" "a");
}

TEST(AnsiConversion, NeverReadsPastTheView) {
  // Exact-size heap buffers without a terminator: ASan catches a read past them.
  auto bytes = std::make_unique<char[]>(2);
  bytes[0] = 'o';
  bytes[1] = '\xE2';  // a sequence cut by the end of the view
  EXPECT_EQ(sys::AnsiToWide(std::string_view(bytes.get(), 2)), u"o\uFFFD");
  auto units = std::make_unique<char16_t[]>(2);
  units[0] = u'k';
  units[1] = u'\xD83D';  // a pair cut by the end of the view
  EXPECT_EQ(sys::WideToAnsi(std::u16string_view(units.get(), 2)), "k\xEF\xBF\xBD");
}

TEST(AnsiConversion, StopsAtTheFirstZero) {
  const char fixed[8] = {'C', 'O', 'M', '3', 0, 'x', 'y', 0};
  EXPECT_EQ(sys::AnsiToWide(std::string_view(fixed, sizeof(fixed))), u"COM3");
  const char16_t wide[5] = {u'a', 0, u'b', u'c', 0};
  EXPECT_EQ(sys::WideToAnsi(std::u16string_view(wide, 5)), "a");
  EXPECT_EQ(sys::AnsiToWide(std::string_view()), u"");
}

}  // namespace
