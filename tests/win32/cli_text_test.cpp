// velastro-cli.exe's arguments and output beyond the ANSI code page: a path is
// taken whole from the command line to the file calls, and what the program
// prints (paths among it) is UTF-8, on a console and in a file alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/win32/cli_child.h"

namespace {

namespace fs = std::filesystem;

class CliText : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velastro-text-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / L"\u03a9mega");
    fs::create_directories(dir_ / L"caf\u00e9");
    // Ω is in no Western code page, é in no Eastern one. A script names its
    // images in the ANSI code page, so the one beside Ωmega is outside it.
    std::ofstream(dir_ / "bl1.bin", std::ios::binary) << std::string(4096, '\x5a');
    std::ofstream(dir_ / L"\u03a9mega" / "s.cfg", std::ios::binary)
        << "OXA_STORE bl1 stage1 10 0 " << (dir_ / "bl1.bin").string() << "\r\n";
    std::ofstream(dir_ / L"caf\u00e9" / "bl1.bin", std::ios::binary) << std::string(4096, '\x5a');
    std::ofstream(dir_ / L"caf\u00e9" / "s.cfg", std::ios::binary) << "OXA_STORE bl1 stage1 10 0 bl1.bin\r\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs velastro-cli.exe to its end; its exit code, and its output in `out`.
  DWORD Run(const fs::path& where, const std::wstring& args, std::string* out) {
    vxtest::CliChild cli;
    if (!cli.Start(where, args)) return 0xFFFFFFFF;
    const DWORD code = cli.Wait();
    *out = cli.Out();
    return code;
  }

  fs::path dir_;
};

TEST_F(CliText, APathOutsideTheCodePageReachesTheFileAndIsPrintedInUtf8) {
  std::string out;
  EXPECT_EQ(Run(dir_, L"check \"\u03a9mega\\s.cfg\"", &out), 0u) << out;
  EXPECT_EQ(out.find("cannot read script"), std::string::npos) << out;

  EXPECT_EQ(Run(dir_, L"check \"\u03a9mega\\none.cfg\"", &out), 2u) << out;
  EXPECT_NE(out.find("cannot read script \xCE\xA9mega\\none.cfg: no such file"), std::string::npos) << out;
}

TEST_F(CliText, ARunInAFolderOutsideTheCodePageNamesItsLogAndWritesItsJsonThere) {
  const fs::path folder = dir_ / L"caf\u00e9";
  std::string out;
  EXPECT_EQ(Run(folder, L"run s.cfg --sim 1 --fast-clock --json \"\u03a9.json\"", &out), 0u) << out;
  EXPECT_NE(out.find("log file: "), std::string::npos) << out;
  EXPECT_NE(out.find("caf\xC3\xA9\\Logs\\"), std::string::npos) << "the log's path is not UTF-8: " << out;
  const std::string json = vxtest::ReadBytes(folder / L"\u03a9.json");
  EXPECT_NE(json.find("caf\xC3\xA9"), std::string::npos) << json;
  EXPECT_NE(json.find("\"exit_code\": 0"), std::string::npos) << json;
}

#if VX_RECORDS
// The records file's text is UTF-8: the paths a run in a folder outside the
// code page keeps are whole, and the files behind them were read (hashed).
TEST_F(CliText, ARunInAFolderOutsideTheCodePageKeepsItsPathsInUtf8InTheRecords) {
  const fs::path folder = dir_ / L"caf\u00e9";
  std::string out;
  ASSERT_EQ(Run(folder, L"run s.cfg --sim 1 --fast-clock --records \"\u03a9.sqlite\"", &out), 0u) << out;
  ASSERT_EQ(Run(folder, L"records --records \"\u03a9.sqlite\" --json", &out), 0u) << out;
  EXPECT_NE(out.find("caf\xC3\xA9\\\\s.cfg\", \"script_sha256\": \""), std::string::npos) << out;
  EXPECT_NE(out.find("caf\xC3\xA9\\\\Logs\\\\"), std::string::npos) << "the log's path is not UTF-8: " << out;
  const std::size_t id = out.find("\"flash_id\": \"");
  ASSERT_NE(id, std::string::npos) << out;
  const std::string flash = out.substr(id + 13, 36);
  ASSERT_EQ(Run(folder, L"records --records \"\u03a9.sqlite\" --json --show " + std::wstring(flash.begin(), flash.end()),
                &out), 0u) << out;
  EXPECT_NE(out.find("caf\xC3\xA9\\\\bl1.bin\", \"sha256\": \""), std::string::npos) << out;
  EXPECT_NE(out.find("\"size\": 4096"), std::string::npos) << out;
}
#endif

}  // namespace
