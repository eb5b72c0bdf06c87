// The page's reading of a records file it cannot use: it says why and leaves
// the file as it found it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "station/records_file_source.h"
#include "tests/cli/cli_support.h"

namespace {

namespace fs = std::filesystem;

TEST(RecordsFile, WhatCannotBeReadIsSaidAndLeftAlone) {
  const fs::path dir = fs::temp_directory_path() / ("vxstation-file-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "newer.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE flash (x); PRAGMA user_version=99;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::ofstream(dir / "text.sqlite") << "not a database at all\n";
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"missing.sqlite", "cannot be read"},
      {"newer.sqlite", "newer Velastro"},
      {"text.sqlite", "is not a records file"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.file;
    const bool existed = fs::exists(path);
    const std::string before = existed ? clitest::ReadFile(path) : "";
    const auto source = station::OpenRecordsFile(path.string());
    EXPECT_TRUE(source->Boards().empty()) << c.file;
    EXPECT_TRUE(source->Records({}).empty()) << c.file;
    EXPECT_FALSE(source->Record("0000"));
    EXPECT_NE(source->Problem().find(c.says), std::string::npos) << c.file << ": " << source->Problem();
    EXPECT_EQ(fs::exists(path), existed) << c.file;
    if (existed) {
      EXPECT_EQ(clitest::ReadFile(path), before) << c.file;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
