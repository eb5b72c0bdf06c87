/*
 * Runs the command-line program as a child process and collects its exit code and output for the
 * tests to check. Piped and merged runs go through a shared popen helper, while terminal runs fork
 * a child onto a pseudo-terminal and read its master side. All three turn the wait status into a
 * code in the same way. The fixture gives each test its own temporary folder with images and a
 * script, which the runs use as their working directory and the file helpers read afterwards.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace clitest {
namespace {

// Folds a wait status into one number, as shells do: exit code 2 stays 2, and a death by SIGKILL
// (9) becomes 137.
int Status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The bytes depend only on size and seed, so each run of a test gets the same images. The folder
// must already exist.
void WriteBytes(const fs::path& p, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) | 1);  // never zero: a first chunk's word at offset 8 must not be 0
  }
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

namespace {

// Runs a shell command; its standard output (and its exit status) come back.
Result Capture(const std::string& command) {
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  // The code stays -1 here, which no exit status can equal.
  if (pipe == nullptr) return r;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  r.code = Status(pclose(pipe));
  return r;
}

}  // namespace

Result RunPiped(const fs::path& dir, const std::string& args, const std::string& env) {
  const fs::path errFile = dir / ".stderr";
  // Standard error goes to a file, so only one pipe needs draining and neither stream can block
  // the other. The env text sits before the program as shell assignments and applies to it alone.
  Result r = Capture("cd '" + dir.string() + "' && " + env + " '" VELASTRO_CLI "' " + args + " 2>'" +
                     errFile.string() + "' </dev/null");
  r.err = ReadFile(errFile);
  return r;
}

Result RunMerged(const fs::path& dir, const std::string& args) {
  return Capture("cd '" + dir.string() + "' && '" VELASTRO_CLI "' " + args + " 2>&1");
}

Result RunOnTerminal(const fs::path& dir, const std::string& args, int cols, int rows,
                     const std::function<bool(const std::string&, int, int)>& onOutput, const std::string& term) {
  Result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slaveName = ptsname(master);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master, TIOCSWINSZ, &size);
  // With exec the shell becomes the program, so the pid given to onOutput is the program's own and
  // a signal sent there reaches it directly.
  const std::string command = "cd '" + dir.string() + "' && exec '" VELASTRO_CLI "' " + args;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only a session leader can take a controlling terminal, so this must come before TIOCSCTTY.
    // Resize signals depend on that terminal.
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    close(master);
    setenv("TERM", term.c_str(), 1);
    unsetenv("COLUMNS");
    unsetenv("LINES");
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  bool watching = static_cast<bool>(onOutput);
  std::array<char, 4096> buf{};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (std::chrono::steady_clock::now() < limit) {
    pollfd p{master, POLLIN, 0};
    // The 50 ms limit lets onOutput and the overall deadline be checked even while the program is
    // silent.
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buf.data(), buf.size());
      if (n <= 0) break;  // the child and its terminal are gone
      r.out.append(buf.data(), static_cast<std::size_t>(n));
    }
    if (watching) watching = onOutput(r.out, pid, master);
  }
  int status = 0;
  // The terminal closes a moment before the process has ended.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A result of 0 means still running after the grace period. The child is killed and reaped, so
  // the code becomes 137.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the command line did not end: " << args;
  }
  r.code = Status(status);
  close(master);
  return r;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Advances one character per match, so overlaps count: "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string NewestLog(const fs::path& dir) {
  fs::path newest;
  std::error_code ec;
  // With the error code passed in, a missing Logs folder gives an empty loop and so an empty
  // string, not an exception.
  for (const auto& entry : fs::directory_iterator(dir / "Logs", ec))
    if (newest.empty() || entry.last_write_time() > fs::last_write_time(newest)) newest = entry.path();
  if (newest.empty()) return "";
  const std::string text = ReadFile(newest);
  std::string narrow;
  // Keeps the first byte of each pair, so only ASCII text stays readable.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) narrow += text[i];
  return narrow;
}

void CliRun::SetUp() {
  // The process id and test name keep tests running in parallel processes apart.
  dir_ = fs::temp_directory_path() / ("vxclirun-" + std::to_string(::getpid()) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "images");
  WriteBytes(dir_ / "images/bl1.bin", 4096, 1);
  WriteBytes(dir_ / "images/bootloader.bin", 8192, 2);
  WriteBytes(dir_ / "images/u-boot.bin", 16384, 3);
  WriteBytes(dir_ / "images/boot.img", 65536, 4);
  WriteBytes(dir_ / "images/system.img", 200000, 5);
  // The example bench's stages, with small images.
  WriteScript("small.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\n"
              "OXA_WAIT\n"
              "OXA_COMMAND getstate 5\n"
              "OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin 30 10\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\n"
              "OXA_WAIT\n"
              "OXA_FASTBOOT getvar version 5\n"
              "OXA_FASTBOOT flash boot 30 images/boot.img\n"
              "OXA_FASTBOOT flash system 60 images/system.img\n"
              "OXA_FASTBOOT reboot\n");
}

void CliRun::TearDown() { fs::remove_all(dir_); }

void CliRun::WriteScript(const std::string& name, const std::string& text) {
  std::ofstream(dir_ / name, std::ios::binary) << text;
}

}  // namespace clitest
