// Where velastro-cli's run keeps its log file, said on standard error: the
// file's path as the run starts (not with -q), and once, when the file cannot
// be written, the path and the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sys.h"
#include "tests/cli/cli_support.h"

namespace clitest {
namespace {

class CliLogFile : public CliRun {
 protected:
  // One simulated board runs the small bench script.
  Result Run(const std::string& extra) { return RunPiped(dir_, "run small.cfg --sim 1 --fast-clock --reenum 200 " + extra); }
  fs::path Logs() const { return fs::canonical(dir_) / "Logs"; }
};

TEST_F(CliLogFile, TheRunSaysWhereItsLogFileIs) {
  const Result r = Run("");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_TRUE(fs::is_directory(Logs()));
  fs::path file;
  for (const auto& entry : fs::directory_iterator(Logs())) file = entry.path();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(Count(r.err, "log file: " + file.string() + "\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "cannot be written"), 0) << r.err;
  EXPECT_EQ(Count(r.out, "log file: "), 0);
}

TEST_F(CliLogFile, QuietRunsDoNotSayWhere) {
  const Result r = Run("-q");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Count(r.err, "log file: "), 0) << r.err;
}

// "Logs" is taken by a file: the run goes on, and says once which path it
// cannot write and why, also when quiet.
TEST_F(CliLogFile, ALogFileThatCannotBeWrittenIsSaidOnce) {
  std::ofstream(dir_ / "Logs") << "not a folder";
  const std::string said = "velastro-cli: the log file cannot be written: " + Logs().string() + " (" +
                           sys::WideToAnsi(sys::ErrorText(183)) + ")\n";  // ERROR_ALREADY_EXISTS
  for (const char* quiet : {"", "-q"}) {
    SCOPED_TRACE(quiet);
    const Result r = Run(quiet);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.err, said), 1) << r.err;
    EXPECT_EQ(Count(r.err, "cannot be written"), 1) << r.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "Logs"), "not a folder");
}

}  // namespace
}  // namespace clitest
