// The per-run log file: its name, folder, byte format, order and failures.
#include "app/save_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "tests/app/log_test_util.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/trace_log.h"

namespace fs = std::filesystem;
using vxtest::Utf8;

namespace {

// Drives MakeLogFileName and SaveLog directly, with no dialog, and checks what reaches the disk.
// The fixture gives each test a temporary folder, a clock it can set and a capture of the trace
// lines; what SaveLog stored is read back as raw bytes, as UTF-16 text or as entries split at CR
// LF. SaveLog finds its Logs folder through the current directory, so a test that changes the
// directory also moves the file. A failure shows as a return of -1 and a trace text naming the
// step.
constexpr char16_t kName[] = u"2015_03_04-10_07_05.log";

class SaveLogTest : public ::testing::Test {
 protected:
  fs::path LogFile(const char16_t* name = kName) const { return folder_.Path() / "Logs" / Utf8(name); }
  std::vector<std::u16string> Entries(const char16_t* name = kName) const {
    return vxtest::SplitEntries(vxtest::ReadUtf16Le(LogFile(name)));
  }

  vxtest::TempFolder folder_;
  // Until a test calls Set, the clock stands at 2015-03-04 10:07:41.005, which gives the stamp
  // 2015_03_04-10_07_05 found in kName and in several expected entries.
  vxtest::FixedLocalTime time_;
  vxtest::TraceCapture traces_;
};

struct NameCase {
  std::uint16_t hour, minute, second, ms;
  const char16_t* expected;
};

TEST_F(SaveLogTest, FileNameCarriesMillisecondsWhereSecondsWouldBe) {
  // The last field takes at least two digits and grows for larger values: 5 ms gives 05, 0 gives
  // 00, 512 stays 512. The seconds (41, 12, 59, 0) leave no mark in the name.
  const NameCase cases[] = {
      {10, 7, 41, 5, u"2015_03_04-10_07_05.log"},
      {10, 7, 12, 512, u"2015_03_04-10_07_512.log"},
      {0, 0, 59, 0, u"2015_03_04-00_00_00.log"},
      {23, 59, 0, 999, u"2015_03_04-23_59_999.log"},
  };
  for (const NameCase& c : cases) {
    time_.Set(2015, 3, 4, c.hour, c.minute, c.second, c.ms);
    char16_t name[256];
    for (char16_t& unit : name) unit = u'#';
    MakeLogFileName(name, 256);
    EXPECT_EQ(Utf8(name), Utf8(c.expected));
  }
}

TEST_F(SaveLogTest, FileNameIsCutToItsBuffer) {
  time_.Set(2015, 3, 4, 10, 7, 12, 512);
  char16_t name[12];
  for (char16_t& unit : name) unit = u'#';
  // The array has 12 units but the call is told 10, so nine characters and the terminator fit and
  // name[10] must keep its filler.
  MakeLogFileName(name, 10);
  EXPECT_EQ(Utf8(name), "2015_03_0");
  EXPECT_EQ(name[10], u'#');  // nothing written past the capacity given
}

TEST_F(SaveLogTest, StoresLineAsLittleEndianUnitsWithoutByteOrderMark) {
  time_.Set(2015, 3, 4, 10, 8, 0, 250);
  ASSERT_EQ(SaveLog(kName, u"[COM7]Write thread Start##################\uD504"), 0);

  std::vector<unsigned char> expected;
  for (char c : std::string("[COM7]Write thread Start##################")) {
    expected.push_back(static_cast<unsigned char>(c));
    expected.push_back(0);
  }
  expected.push_back(0x04);  // U+D504, low byte first
  expected.push_back(0xD5);
  for (char c : std::string("\t\t\t2015_03_04-10_08_250\r\n")) {
    expected.push_back(static_cast<unsigned char>(c));
    expected.push_back(0);
  }
  EXPECT_EQ(vxtest::ReadBytes(LogFile()), expected);
}

TEST_F(SaveLogTest, FirstLineCreatesMissingLogsFolder) {
  ASSERT_FALSE(fs::exists(folder_.Path() / "Logs"));
  ASSERT_EQ(SaveLog(kName, u"first"), 0);
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "Logs"));
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"first\t\t\t2015_03_04-10_07_05"}));
}

TEST_F(SaveLogTest, LinesOfOneMillisecondKeepTheirOrderAndStamp) {
  time_.Set(2015, 3, 4, 10, 8, 0, 250);
  ASSERT_EQ(SaveLog(kName, u"one"), 0);
  ASSERT_EQ(SaveLog(kName, u"two"), 0);
  time_.Set(2015, 3, 4, 10, 8, 1, 7);
  ASSERT_EQ(SaveLog(kName, u"three"), 0);
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"one\t\t\t2015_03_04-10_08_250", u"two\t\t\t2015_03_04-10_08_250",
                                                    u"three\t\t\t2015_03_04-10_08_07"}));
}

TEST_F(SaveLogTest, LoneLineBreakCharactersStayInTheText) {
  ASSERT_EQ(SaveLog(kName, u"up\ndown\rend"), 0);
  // Compares the whole file, since a lone LF turned into CR LF by a text-mode write would
  // otherwise just look like one more entry.
  EXPECT_EQ(Utf8(vxtest::ReadUtf16Le(LogFile())), Utf8(u"up\ndown\rend\t\t\t2015_03_04-10_07_05\r\n"));
}

TEST_F(SaveLogTest, FollowsTheCurrentDirectoryAtEveryLine) {
  ASSERT_EQ(SaveLog(kName, u"before"), 0);
  fs::create_directory(folder_.Path() / "other");
  ASSERT_TRUE(sys::SetCurrentDirectory((folder_.Path() / "other").u16string().c_str()));
  ASSERT_EQ(SaveLog(kName, u"after"), 0);
  // The first file still holds its one entry: the second line went to a file of the same name
  // under other/Logs, a folder that SaveLog had to create there.
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(vxtest::SplitEntries(vxtest::ReadUtf16Le(folder_.Path() / "other" / "Logs" / Utf8(kName))),
            (std::vector<std::u16string>{u"after\t\t\t2015_03_04-10_07_05"}));
}

// The formatter's limit is 1023 units; the stamp here is 19 units, so the tail
// "\t\t\t<stamp>\r\n" is 24 and a text of 999 units fills a line exactly.
TEST_F(SaveLogTest, OverlongTextIsCutSoTheStampAndLineEndStay) {
  const std::u16string stamp = u"2015_03_04-10_07_05";
  struct Case {
    std::u16string text;
    std::u16string stored;
  };
  const std::u16string fits(999, u'a');
  // 1001 units, with the surrogate pair as units 999 and 1000. Only 999 fit, so a plain cut would
  // keep half the pair; the stored text stops at 998 and the line takes 998 + 24 = 1022 units.
  const std::u16string withPairAtCut = std::u16string(998, u'b') + u"\U0001F600" + u"c";
  const Case cases[] = {
      {fits, fits},
      {fits + u"x", fits},
      {std::u16string(5000, u'z'), std::u16string(999, u'z')},
      {withPairAtCut, std::u16string(998, u'b')},  // the pair is not split
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::u16string name = u"cut" + std::u16string(1, static_cast<char16_t>(u'0' + index++)) + u".log";
    ASSERT_EQ(SaveLog(name.c_str(), c.text.c_str()), 0);
    const std::u16string file = vxtest::ReadUtf16Le(LogFile(name.c_str()));
    const std::u16string expected = c.stored + u"\t\t\t" + stamp + u"\r\n";
    EXPECT_TRUE(file == expected) << "case " << index << ": " << file.size() << " units stored, " << expected.size()
                                  << " expected";
    EXPECT_LE(file.size(), 1023u);
  }
}

TEST_F(SaveLogTest, MissingArgumentIsRefused) {
  EXPECT_EQ(SaveLog(nullptr, u"text"), -1);
  EXPECT_EQ(SaveLog(kName, nullptr), -1);
  EXPECT_EQ(traces_.Log().Count(u"SaveLog - Invalid Parameter!!\n"), 2);
  // The arguments are checked before the folder is made, so a refused call leaves no Logs folder
  // behind.
  EXPECT_FALSE(fs::exists(folder_.Path() / "Logs"));
}

TEST_F(SaveLogTest, LogsThatIsNoFolderFailsTheLine) {
  { std::ofstream(folder_.Path() / "Logs") << "x"; }
  EXPECT_EQ(SaveLog(kName, u"lost"), -1);
  EXPECT_EQ(traces_.Log().Count(u"SaveLog - PathIsDirectory Fail\n"), 1);
}

TEST_F(SaveLogTest, FileThatCannotBeOpenedFailsTheLine) {
  fs::create_directories(LogFile());  // a folder where the file should be
  EXPECT_EQ(SaveLog(kName, u"lost"), -1);
  EXPECT_EQ(traces_.Log().Count(u"SaveLog - _wfopen_s Fail\n"), 1);
}

#if !defined(_WIN32)
// A folder or path that does not fit the formatter is refused rather than cut
// into the name of some other folder or file.
TEST_F(SaveLogTest, PathTooLongForItsBufferIsRefusedNotCut) {
  struct Case {
    int depth;  // nested folders of 200 characters below the test folder
    std::u16string fileName;
    const char16_t* trace;
  };
  // Each nested level adds 201 characters with its separator. Depth 11 gives 2211, past 2047
  // before the test folder's own path is counted; depth 1 leaves the folder short enough, but a
  // 900-unit name takes the full path past 1023.
  const Case cases[] = {
      {5, kName, u"SaveLog - PathIsDirectory Fail\n"},       // folder over 1023 units
      {11, kName, u"SaveLog - GetCurrentDirectory Fail\n"},  // over 2047 units
      {1, std::u16string(900, u'n'), u"SaveLog - _wfopen_s Fail\n"},
  };
  for (const Case& c : cases) {
    fs::path deep = folder_.Path();
    for (int i = 0; i < c.depth; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    ASSERT_TRUE(sys::SetCurrentDirectory(deep.u16string().c_str()));
    traces_.Log().Clear();
    EXPECT_EQ(SaveLog(c.fileName.c_str(), u"lost"), -1);
    EXPECT_EQ(traces_.Log().Count(c.trace), 1) << traces_.Log().Dump();
    // With depth 1 the folder was made before the file name failed, so an empty Logs remains. In
    // the other cases nothing at all may appear, not even a folder under a shortened name.
    if (c.depth == 1) {
      EXPECT_TRUE(fs::is_empty(deep / "Logs"));
    } else {
      EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 0);
    }
  }
  ASSERT_TRUE(sys::SetCurrentDirectory(folder_.Path().u16string().c_str()));
}
#endif

}  // namespace
