// Paths longer than MAX_PATH on the Win32 files layer: folders, image files
// and the log under a current directory that long. (Windows needs the
// manifest's long-path awareness for them, which resources_test checks; Wine
// takes them without it.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/save_log.h"
#include "platform/sys.h"
#include "platform/win32/win32_api.h"

namespace {

// Deletes a folder and everything in it through the wide calls.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // These two entries stand for the folder itself and its parent; following them would recurse
      // without end or delete outside the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      // A folder is emptied by the recursive call first, because RemoveDirectoryW refuses one that
      // still has entries.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// A wchar_t is 16 bits on Windows, so copying unit by unit keeps the UTF-16 text unchanged.
std::u16string U16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    // The process id keeps two runs at the same time out of each other's tree.
    root_ = std::wstring(temp) + L"velastro-long-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(sys::CreateDirectory(U16(root_).c_str())) << sys::GetLastError();
    cwd_ = sys::GetCurrentDirectory();
  }
  void TearDown() override {
    // The current directory must leave the tree first: Windows does not remove a folder that a
    // process is using as its current directory.
    sys::SetCurrentDirectory(cwd_.c_str());
    RemoveTree(root_);
  }

  // A folder under the root whose path has `length` characters, made part by part.
  std::u16string MakeFolder(std::size_t length) {
    std::u16string folder = U16(root_);
    // Each part takes a separator and up to 100 characters, which keeps single names under the
    // file system's 255 limit. With a root of 50 characters and a length of 390 the path grows to
    // 151, 252, 353 and then, with a last part of 36, to 390. The loop stops when no room is left
    // for a separator and at least one character.
    while (folder.size() + 1 < length) {
      const std::size_t part = std::min<std::size_t>(100, length - folder.size() - 1);
      folder += u'\\';
      folder += std::u16string(part, u'd');
      EXPECT_TRUE(sys::CreateDirectory(folder.c_str())) << sys::GetLastError();
    }
    return folder;
  }

  std::wstring root_;
  std::u16string cwd_;
};

TEST_F(LongPaths, FoldersAndFilesOf400CharactersAreFound) {
  const std::u16string folder = MakeFolder(390);
  const std::u16string file = folder + u"\\bl1.bin";
  ASSERT_GE(file.size(), 398u);
  std::FILE* f = sys::OpenFile(file.c_str(), "wb");
  ASSERT_NE(f, nullptr) << sys::GetLastError();
  std::fputs("image", f);
  // Closing flushes the buffered text, so the five bytes are in the file before it is measured
  // below.
  std::fclose(f);

  EXPECT_TRUE(sys::PathIsDirectory(folder.c_str()));
  EXPECT_TRUE(sys::PathFileExists(folder.c_str()));
  EXPECT_TRUE(sys::PathFileExists(file.c_str()));
  EXPECT_FALSE(sys::PathIsDirectory(file.c_str()));
  EXPECT_FALSE(sys::PathFileExists((folder + u"\\none.bin").c_str()));
  EXPECT_FALSE(sys::PathIsDirectory((folder + u"\\none").c_str()));
  std::FILE* r = sys::OpenFile(file.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sys::FileSize(r), 5);
  char got[8] = {};
  // Eight bytes are asked for from offset 1 of a five-byte file, so only the four after the "i"
  // can come.
  EXPECT_EQ(sys::ReadFileAt(r, 1, got, sizeof got), 4) << "fewer only at the end of the file";
  EXPECT_EQ(std::string(got, 4), "mage");
  EXPECT_EQ(sys::ReadFileAt(r, 5, got, 1), 0);
  EXPECT_EQ(sys::ReadFileAt(r, 5ull << 30, got, 1), 0) << "an offset past four gigabytes";
  std::fclose(r);
}

TEST_F(LongPaths, TheLogIsWrittenUnderACurrentDirectoryOf400Characters) {
  const std::u16string folder = MakeFolder(380);
  ASSERT_TRUE(sys::SetCurrentDirectory(folder.c_str())) << sys::GetLastError();
  // The folder is new and has no "Logs" in it, so SaveLog has to make that one too.
  ASSERT_EQ(SaveLog(u"2015_03_04-10_07_05.log", u"[COM7]Write thread Start"), 0);
  const std::u16string log = folder + u"\\Logs\\2015_03_04-10_07_05.log";
  // 380 characters of folder, 6 for "\Logs\" and 23 for the file name make 409.
  EXPECT_GT(log.size(), 400u);
  std::FILE* f = sys::OpenFile(log.c_str(), "rb");
  ASSERT_NE(f, nullptr) << sys::GetLastError();
  char16_t first[6] = {};
  EXPECT_EQ(std::fread(first, sizeof(char16_t), 6, f), 6u);
  std::fclose(f);
  // The text begins at the file's first unit, with no byte order mark before it.
  EXPECT_EQ(std::u16string(first, 6), u"[COM7]");
}

}  // namespace
