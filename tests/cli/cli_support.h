// Runs velastro-cli as a process: piped (standard output and error apart) or
// on a pseudo-terminal of a given size, as an operator's terminal runs it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;

struct Result {
  int code = -1;    // exit code, or 128 + signal
  std::string out;  // standard output (on a terminal: everything)
  std::string err;  // standard error (piped runs)
};

// Runs `args` (a shell word list) in `dir`, standard input closed.
Result RunPiped(const fs::path& dir, const std::string& args, const std::string& env = "");
// Runs `args` in `dir` with standard error merged into `out`, as a log captures it.
Result RunMerged(const fs::path& dir, const std::string& args);

// Runs `args` in `dir` on a pseudo-terminal of `cols` x `rows`. `onOutput` sees
// the output so far after each read and may act on the child (its pid); it
// returns false once it has done what it wanted. TERM is `term`.
Result RunOnTerminal(const fs::path& dir, const std::string& args, int cols, int rows,
                     const std::function<bool(const std::string&, int pid, int master)>& onOutput = nullptr,
                     const std::string& term = "xterm");

std::string ReadFile(const fs::path& p);
int Count(const std::string& text, const std::string& what);
// The newest log file's text, narrowed (the log files are UTF-16).
std::string NewestLog(const fs::path& dir);

// A folder with a small bench script and small images (scripts/small.cfg), so
// runs take well under a second of real time with the fast clock.
class CliRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void WriteScript(const std::string& name, const std::string& text);
  fs::path dir_;
};

}  // namespace clitest
