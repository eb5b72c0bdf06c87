/*
 * Runs a program with its output on a pipe, reads the pipe to its end, then reaps the child
 * together with its resource usage and parses the lines into named figures. Report and ReportError
 * print those lines on the child's side. Reading comes before waiting because a child blocked on a
 * full pipe would never exit.
 */
#include "bench/e2e/child_process.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>

extern char** environ;

namespace bench {

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, bool reports) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.error = "no pipe";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // When figures are expected, standard error stays where the parent's goes, so stray messages are
  // not parsed as values.
  if (!reports) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or read would never see end of file after the child
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.error = "cannot start " + program;
    return result;
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  result.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Linux gives ru_maxrss in KiB: 204800 becomes 209.7152.
  result.maxRssMB = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;

  result.output = out;
  // Without reports the stream is empty and no line is parsed.
  std::istringstream lines(reports ? out : std::string());
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string name = line.substr(0, space);
    if (name == "error") {
      result.error = line.substr(space + 1);
      continue;
    }
    try {
      result.values[name] = std::stod(line.substr(space + 1));
    } catch (...) {
      result.error = "unreadable line: " + line;
    }
  }
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The child's own error text takes precedence over its exit status. An error line also makes ran
  // false when the exit code is 0.
  if (!clean && result.error.empty())
    result.error = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                       : "exit code " + std::to_string(WEXITSTATUS(status));
  result.ran = clean && result.error.empty();
  return result;
}

void Report(const std::string& name, double value) {
  std::printf("%s %.6f\n", name.c_str(), value);
  // Output to a pipe is buffered, so flushing gets this figure to the parent even if the child
  // crashes later.
  std::fflush(stdout);
}

void ReportError(const std::string& text) {
  std::printf("error %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace bench
