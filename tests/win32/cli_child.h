// velastro-cli.exe as a test's child process, started in a folder of its own
// with its standard output and error going to one file there.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32/win32_api.h"

namespace vxtest {

class CliChild {
 public:
  ~CliChild();
  // Starts velastro-cli.exe with `args` (a command line's words after the
  // program) in `dir`; its output goes to dir/out.txt.
  bool Start(const std::filesystem::path& dir, const std::wstring& args);
  bool Running() const;
  // Waits for the end; the exit code.
  DWORD Wait();
  // Ends the process at once, as the system does at the end of a session.
  void Kill();
  DWORD Id() const { return process_.dwProcessId; }
  std::string Out() const;

 private:
  std::filesystem::path dir_;
  PROCESS_INFORMATION process_{};
};

std::string ReadBytes(const std::filesystem::path& file);
int Count(const std::string& text, const std::string& what);

}  // namespace vxtest
