// velastro-cli run as a process, as an operator or a factory script runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;

using clitest::Result;
using clitest::RunMerged;

using clitest::Count;
using clitest::ReadFile;

// Gives each test a scratch folder with its own copy of the examples, so scripts, logs and
// summaries of one test don't reach another.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart even when several test processes run at
    // once.
    dir_ = fs::temp_directory_path() / ("vxcli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a killed run could bear the same name; its old
    // logs would upset the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // This has to come before the copy, so that images made under examples are carried along. If
    // it fails, the assertion ends SetUp and the test body is not run.
    ASSERT_EQ(std::system("python3 '" VELASTRO_SOURCE_DIR "/examples/make-images.py'"), 0);
    fs::copy(VELASTRO_SOURCE_DIR "/examples", dir_ / "examples", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteScript(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "examples" / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(CliTest, VersionHelpAndUsageErrors) {
  Result r = RunMerged(dir_, "--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("1.4.1"), std::string::npos);
  for (const char* help : {"--help", "run --help", "check --help", "list --help"}) {
    r = RunMerged(dir_, help);
    EXPECT_EQ(r.code, 0) << help;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << help;
  }
  // Among these, --boards comes without --auto, and the last case puts a fault on board 9 of a
  // bench of two.
  for (const char* bad : {"", "frobnicate", "run", "run x.cfg --sim", "run x.cfg --sim abc", "run x.cfg --bogus",
                          "run x.cfg --boards 3", "run x.cfg --sim 2 --fault 9:stall"}) {
    r = RunMerged(dir_, bad);
    EXPECT_EQ(r.code, 2) << bad << "\n" << r.out;
  }
}

TEST_F(CliTest, RunWithoutDriverPointsToSim) {
  const Result r = RunMerged(dir_, "run examples/bench.cfg");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("--sim"), std::string::npos);
}

TEST_F(CliTest, TenBoardsSucceedWithJsonSummaryAndPlainOutput) {
  // Ten boards fill the bench: an eleventh would find no slot.
  const Result r = RunMerged(dir_, "run examples/bench.cfg --sim 10 --fast-clock --json summary.json");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("10 of 10 flashes done"), std::string::npos) << r.out;
  // Not a terminal: plain lines only, no control sequences.
  for (char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  const std::string json = ReadFile(dir_ / "summary.json");
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 10) << json;
  EXPECT_NE(json.find("\"exit_code\": 0"), std::string::npos);
  // The dialog's own log file holds every board's end line.
  int exits = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "Logs")) {
    std::string text = ReadFile(entry.path());
    std::string narrow;
    // The log has two bytes per character, low byte first, so keeping every second byte gives
    // searchable text: 57 00 72 00 becomes "Wr". The bound drops an odd last byte.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) narrow += text[i];
    exits += Count(narrow, "Write thread Exit");
  }
  EXPECT_EQ(exits, 10);
}

TEST_F(CliTest, OneFailedBoardGivesExitOne) {
  // Board 2 is unplugged during its flash. The other two must still finish, and one failure is
  // enough for exit code 1.
  const Result r =
      RunMerged(dir_, "run examples/bench.cfg --sim 3 --fast-clock --fault 2:unplug=5000 --json summary.json");
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string json = ReadFile(dir_ / "summary.json");
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 2) << json;
  EXPECT_NE(json.find("\"exit_code\": 1"), std::string::npos);
}

TEST_F(CliTest, RetryRunsAFailedBoardAgain) {
  // The stall hits board 1 once, so its second attempt can succeed. The exit code is then 0, and
  // just one row shows two attempts.
  const Result r = RunMerged(dir_,
                          "run examples/bench.cfg --sim 2 --fast-clock --fault 1:stall@1 --retry 1 --json s.json");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string json = ReadFile(dir_ / "s.json");
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 2) << json;
  EXPECT_EQ(Count(json, "\"attempts\": 2"), 1) << json;
}

TEST_F(CliTest, BrokenScriptGivesExitTwo) {
  WriteScript("broken.cfg", "OXA_COMMAND getstate 5\nOXA_BOGUS 1 2 3\n");
  Result r = RunMerged(dir_, "run examples/broken.cfg --sim 2 --fast-clock");
  EXPECT_EQ(r.code, 2) << r.out;
  r = RunMerged(dir_, "check examples/broken.cfg");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("line 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OXA_BOGUS"), std::string::npos) << r.out;
}

TEST_F(CliTest, CheckPrintsTheRecords) {
  // Besides file names, the output must hold the fastboot commands that the script's lines turn
  // into.
  const Result r = RunMerged(dir_, "check examples/bench.cfg");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("getvar:partition-type:system"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("download:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bl1.bin"), std::string::npos) << r.out;
}

TEST_F(CliTest, ListShowsEverySimulatedBoard) {
  const Result r = RunMerged(dir_, "list --sim 4");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("4 board(s)"), std::string::npos) << r.out;
  // Each board contributes one port name, so a fifth "COM" anywhere in the output, even in a
  // heading, would fail this.
  EXPECT_EQ(Count(r.out, "COM"), 4) << r.out;
}

}  // namespace
