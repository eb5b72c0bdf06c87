/*
 * Runs velastro-cli.exe for a test and reads back what it printed. Start sends both output streams
 * to one file and keeps the process handle that Running, Wait and Kill work on. Out rereads the
 * file on each call, so it also shows the output of a child still running.
 */
#include "tests/win32/cli_child.h"

#include <fstream>
#include <iterator>

#include "tests/win32/program_file.h"

namespace vxtest {

CliChild::~CliChild() {
  if (process_.hProcess == nullptr) return;
  Kill();
  ::CloseHandle(process_.hProcess);
  ::CloseHandle(process_.hThread);
}

bool CliChild::Start(const std::filesystem::path& dir, const std::wstring& args) {
  dir_ = dir;
  // The child can use the file only if its handle is inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE out = ::CreateFileW((dir / "out.txt").c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW start;
  ZeroMemory(&start, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = out;
  start.hStdError = out;
  // CreateProcessW may write into the command line, so it needs a mutable buffer.
  std::wstring line = L"\"" + ProgramPath(VELASTRO_CLI_EXE) + L"\" " + args;
  const BOOL made = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                     dir.c_str(), &start, &process_);
  ::CloseHandle(out);
  return made != FALSE;
}

bool CliChild::Running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

DWORD CliChild::Wait() {
  ::WaitForSingleObject(process_.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

// Termination is asynchronous, hence the wait. Calling it again, or after the child has ended, is
// harmless.
void CliChild::Kill() {
  if (process_.hProcess == nullptr) return;
  ::TerminateProcess(process_.hProcess, 1);
  ::WaitForSingleObject(process_.hProcess, INFINITE);
}

std::string CliChild::Out() const { return ReadBytes(dir_ / "out.txt"); }

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Matches don't overlap: "aa" is found twice in "aaaa". `what` must not be empty, or the search
// would never advance.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace vxtest
