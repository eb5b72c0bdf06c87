// velastro-cli: run, check and list from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/run_command.h"
#include "cli/serve_command.h"
#include "cli/udev_rule_command.h"
#if VX_RECORDS
#include "cli/records_command.h"
#endif
#include "platform/console.h"
#include "platform/sys.h"

#ifdef _WIN32
// The arguments come in UTF-16 and stay whole in UTF-8 (common/utf8_path.h); the
// output is UTF-8 too, whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(sys::WideToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  console::UseUtf8Output();
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#endif
  if (!args.empty() && args[0] == "udev-rule") return cli::UdevRule(args);
#if VX_RECORDS
  if (!args.empty() && args[0] == "records") return cli::RecordsCommand(args);
  if (args.size() == 2 && (args[0] == "help" || args[0] == "--help") && args[1] == "records") {
    std::fputs(cli::RecordsHelpText().c_str(), stdout);
    return 0;
  }
#endif
  if (!args.empty() && args[0] == "serve") return cli::Serve(args);
  std::string error;
  const auto options = cli::ParseArgs(args, &error);
  if (!options) {
    std::fprintf(stderr, "velastro-cli: %s\n%s", error.c_str(), cli::UsageText().c_str());
    return 2;
  }
  switch (options->command) {
    case cli::Command::Help: std::fputs(cli::HelpText(options->helpFor).c_str(), stdout); return 0;
    case cli::Command::Version: std::puts("velastro-cli " VX_SHORT_VERSION); return 0;
    case cli::Command::Run: {
      cli::Options run = *options;
      run.version = VX_SHORT_VERSION;
      return cli::RunScript(run);
    }
    case cli::Command::Log: return cli::ShowLog(*options);
    case cli::Command::Check: return cli::CheckScript(*options);
    case cli::Command::List: return cli::ListBoards(*options);
    case cli::Command::None: break;
  }
  std::fputs(cli::UsageText().c_str(), stderr);
  return 2;
}
