// Files and folders in a temporary folder: UTF-16 names, folder tests, 64-bit
// positions, and the failures the log writer relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys.h"

namespace {

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "vx_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = sys::AnsiToWide(tmpl);
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + sys::WideToAnsi(root_) + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::u16string Path(const std::u16string& name) const { return root_ + sys::PathSeparator() + name; }

  std::u16string root_;
};

TEST_F(TempFolder, CreatesAndTestsFolders) {
  const std::u16string logs = Path(u"Logs");
  EXPECT_FALSE(sys::PathFileExists(logs.c_str()));
  EXPECT_FALSE(sys::PathIsDirectory(logs.c_str()));
  ASSERT_TRUE(sys::CreateDirectory(logs.c_str()));
  EXPECT_TRUE(sys::PathFileExists(logs.c_str()));
  EXPECT_TRUE(sys::PathIsDirectory(logs.c_str()));
  EXPECT_FALSE(sys::CreateDirectory(logs.c_str())) << "it exists already";
  EXPECT_FALSE(sys::CreateDirectory(Path(u"missing/Logs").c_str()));
  EXPECT_FALSE(sys::CreateDirectory(nullptr));
  EXPECT_FALSE(sys::PathFileExists(u""));
}

TEST_F(TempFolder, WritesAndReadsAFileWithAKoreanName) {
  const std::u16string file = Path(u"\uB85C\uADF8 2015.log");
  for (int i = 0; i < 2; ++i) {  // "ab" appends: the second line follows the first
    std::FILE* f = sys::OpenFile(file.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    const char16_t line[] = u"[COM7]x\r\n";
    EXPECT_EQ(std::fwrite(line, 2, 9, f), 9u);
    std::fclose(f);
  }
  EXPECT_TRUE(sys::PathFileExists(file.c_str()));
  EXPECT_FALSE(sys::PathIsDirectory(file.c_str()));
  std::FILE* f = sys::OpenFile(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(sys::FileSize(f), 36);
  char16_t second = 0;
  ASSERT_EQ(sys::ReadFileAt(f, 18, &second, sizeof second), 2);
  EXPECT_EQ(second, u'[') << "the second line starts where the first ends";
  char16_t unit = 0;
  ASSERT_EQ(std::fread(&unit, 2, 1, f), 1u);
  EXPECT_EQ(unit, u'[');
  EXPECT_EQ(sys::FileSize(f), 36) << "the size does not move the position";
  ASSERT_EQ(std::fread(&unit, 2, 1, f), 1u);
  EXPECT_EQ(unit, u'C');
  std::fclose(f);
}

TEST_F(TempFolder, ReadsAtAnOffsetWithoutTheStreamsPosition) {
  const std::u16string file = Path(u"image.bin");
  std::FILE* w = sys::OpenFile(file.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  ASSERT_GE(std::fputs("0123456789", w), 0);
  std::fclose(w);
  std::FILE* f = sys::OpenFile(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char first = 0;
  ASSERT_EQ(std::fread(&first, 1, 1, f), 1u);  // the stream now holds the file in its buffer
  char got[16] = {};
  EXPECT_EQ(sys::ReadFileAt(f, 6, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "678");
  EXPECT_EQ(sys::ReadFileAt(f, 8, got, sizeof got), 2) << "fewer only at the end of the file";
  EXPECT_EQ(std::string(got, 2), "89");
  EXPECT_EQ(sys::ReadFileAt(f, 10, got, 4), 0);
  EXPECT_EQ(sys::ReadFileAt(f, 1ull << 40, got, 4), 0);
  EXPECT_EQ(sys::ReadFileAt(f, 0, got, 0), 0);
  ASSERT_EQ(std::fread(&first, 1, 1, f), 1u);
  EXPECT_EQ(first, '1') << "the stream's own position is untouched";
  std::fclose(f);
}

TEST_F(TempFolder, PositionsPastFourGigabytes) {
  const std::u16string file = Path(u"big.bin");
  std::FILE* f = sys::OpenFile(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::uint64_t far = 5ull << 30;  // sparse: nothing is written before it
#ifdef _WIN32
  ASSERT_EQ(::_fseeki64(f, static_cast<__int64>(far), SEEK_SET), 0);
#else
  ASSERT_EQ(::fseeko(f, static_cast<off_t>(far), SEEK_SET), 0);
#endif
  ASSERT_EQ(std::fputc('z', f), 'z');
  EXPECT_EQ(sys::FileSize(f), static_cast<std::int64_t>(far + 1));
  std::fclose(f);
  f = sys::OpenFile(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char got[2] = {'x', 'x'};
  EXPECT_EQ(sys::ReadFileAt(f, far - 1, got, sizeof got), 2);
  EXPECT_EQ(got[0], '\0');
  EXPECT_EQ(got[1], 'z');
  std::fclose(f);
}

TEST_F(TempFolder, OpenFailuresReturnNullWithAnError) {
  sys::SetLastError(0);
  EXPECT_EQ(sys::OpenFile(Path(u"none.cfg").c_str(), "rb"), nullptr);
  EXPECT_EQ(sys::GetLastError(), sys::kErrorFileNotFound);
  EXPECT_EQ(sys::OpenFile(root_.c_str(), "rb"), nullptr) << "a folder is not a file";
  EXPECT_EQ(sys::OpenFile(nullptr, "rb"), nullptr);
  EXPECT_EQ(sys::OpenFile(Path(u"x").c_str(), nullptr), nullptr);
  EXPECT_EQ(sys::FileSize(nullptr), -1);
  char byte = 0;
  EXPECT_EQ(sys::ReadFileAt(nullptr, 0, &byte, 1), -1);
}

TEST_F(TempFolder, CurrentDirectoryFollowsChanges) {
  const std::u16string before = sys::GetCurrentDirectory();
  ASSERT_FALSE(before.empty());
  const std::u16string sub = Path(u"\uD55C");
  ASSERT_TRUE(sys::CreateDirectory(sub.c_str()));
  ASSERT_TRUE(sys::SetCurrentDirectory(sub.c_str()));
  char real[4096];
  ASSERT_NE(realpath(sys::WideToAnsi(sub).c_str(), real), nullptr);
  EXPECT_EQ(sys::GetCurrentDirectory(), sys::AnsiToWide(real));
  ASSERT_TRUE(sys::SetCurrentDirectory(before.c_str()));
  EXPECT_EQ(sys::GetCurrentDirectory(), before);
  EXPECT_FALSE(sys::SetCurrentDirectory(Path(u"gone").c_str()));
  EXPECT_EQ(sys::GetCurrentDirectory(), before);
}

TEST(LocalTimeSource, TestsCanReplaceAndRestoreIt) {
  sys::SetLocalTimeSource([] { return sys::LocalTime{2015, 3, 3, 4, 10, 7, 41, 5}; });
  const sys::LocalTime fake = sys::GetLocalTime();
  EXPECT_EQ(fake.wYear, 2015);
  EXPECT_EQ(fake.wMilliseconds, 5);
  sys::SetLocalTimeSource(nullptr);
  const sys::LocalTime now = sys::GetLocalTime();
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
  EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
  EXPECT_LE(now.wDayOfWeek, 6);
  EXPECT_LE(now.wHour, 23);
  EXPECT_LE(now.wMinute, 59);
  EXPECT_LE(now.wSecond, 59);
  EXPECT_LE(now.wMilliseconds, 999);
}

}  // namespace
