// Paths as UTF-8 texts: a name reaches the file calls whole on every system,
// and a text in the ANSI code page becomes UTF-8 (on POSIX, where paths are
// bytes, even bytes that are no UTF-8 pass as they are).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/utf8_path.h"
#include "platform/sys.h"

namespace {

namespace fs = std::filesystem;

TEST(Utf8Path, ANameReachesTheFileCallsWhole) {
  const fs::path folder = fs::temp_directory_path() / ("vx_utf8_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(folder);
  const std::string names[] = {"caf\xC3\xA9.bin", "\xCE\xA9mega.bin"};
  for (const std::string& name : names) {
    const std::string path = utf8::TextOf(folder) + "/" + name;
    std::FILE* f = utf8::OpenPath(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(utf8::PathOf(path))) << path;
    EXPECT_EQ(utf8::TextOf(utf8::PathOf(path)), path);
    // The folder's listing names it alike.
    bool listed = false;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      listed = listed || utf8::TextOf(e.path().filename()) == name;
    EXPECT_TRUE(listed) << name;
  }
  fs::remove_all(folder);
}

TEST(Utf8Path, AnAnsiTextBecomesUtf8) {
  EXPECT_EQ(utf8::FromAnsi("plain\\path.bin"), "plain\\path.bin");
#ifdef _WIN32
  // Only where the code page has the letter: its ANSI form is then one byte.
  const std::string ansi = sys::WideToAnsi(u"caf\u00e9");
  if (sys::AnsiToWide(ansi) == u"caf\u00e9") {
    EXPECT_EQ(ansi.size(), 4u);
    EXPECT_EQ(utf8::FromAnsi(ansi), "caf\xC3\xA9");
  }
#else
  EXPECT_EQ(utf8::FromAnsi("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8::FromAnsi("caf\xE9\xFF"), "caf\xE9\xFF");
#endif
}

}  // namespace
