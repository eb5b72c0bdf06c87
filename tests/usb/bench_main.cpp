// velastro-usb-bench: the emulated USB bench, and any velastro-cli command line
// run against it in the same process, through libusb. For people without
// hardware and for the tests:
//   umockdev-wrapper velastro-usb-bench --boards 10 -- run examples/bench.cfg
//       --usb 1209:0001,1209:0002,1209:0003 --capture cap   (one line)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/run_command.h"
#include "cli/udev_rule_command.h"
#include "tests/usb/usb_bench.h"

namespace {

const char kUsage[] =
    "usage: umockdev-wrapper velastro-usb-bench [--boards N] [--no-sg] [--no-udev] [--rate MB/S] [--reenum MS]\n"
    "                                           [--fault BOARD:KIND]... -- VELASTRO-CLI ARGUMENTS\n"
    "Emulates N boards (default 10) on one USB hub, served by the board simulator, and\n"
    "runs the velastro-cli command line against them through libusb.\n"
    "  --no-sg        do not offer bulk scatter-gather (libusb then splits writes into 16 KB)\n"
    "  --no-udev      no udev event reaches libusb, as on a host without udev (where this\n"
    "                 host runs udev, add VELASTRO_USB_HOTPLUG=0 so the program knows)\n"
    "  --rate MB/S    link rate of each board (default 0: unlimited)\n"
    "  --reenum MS    time a board is away while it re-enumerates (default 300)\n"
    "  --fault SPEC   BOARD:KIND[=VALUE][@STEP]: the simulator's kinds (unplug=N, noreturn,\n"
    "                 otherpath, ...), noreply (a read never answered), and on USB halt[@N],\n"
    "                 shortwrite[@N], flip[@N] (the N-th bulk OUT transfer), busy, leave,\n"
    "                 usb3[@N] (on the SuperSpeed twin hub from the N-th arrival)\n";

// Turns the words after "--" into one velastro-cli call and returns its exit status; words that
// don't parse give 2.
int Command(const std::vector<std::string>& args) {
  // Taken before ParseArgs, and handed the whole list with the command word still in front.
  if (!args.empty() && args[0] == "udev-rule") return cli::UdevRule(args);
  std::string error;
  const auto options = cli::ParseArgs(args, &error);
  if (!options) {
    std::fprintf(stderr, "velastro-cli: %s\n", error.c_str());
    return 2;
  }
  switch (options->command) {
    case cli::Command::Run: return cli::RunScript(*options);
    case cli::Command::List: return cli::ListBoards(*options);
    case cli::Command::Check: return cli::CheckScript(*options);
    // Any command not named above ends in the help text and status 0.
    default: break;
  }
  std::fputs(cli::HelpText(options->helpFor).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  usbbench::Options options;
  std::vector<std::string> rest;
  std::vector<std::string> faults;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches no branch that takes one, so it ends in
    // the usage text and status 2.
    const bool hasValue = i + 1 < argc;
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--boards" && hasValue) {
      // Text that is not a number gives 0 here, which the range check after the loop turns away.
      options.boards = std::atoi(argv[++i]);
    } else if (a == "--no-sg") {
      options.scatterGather = false;
    } else if (a == "--no-udev") {
      options.udev = false;
    } else if (a == "--rate" && hasValue) {
      options.rateMBps = std::atof(argv[++i]);
    } else if (a == "--reenum" && hasValue) {
      options.reenumMs = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--fault" && hasValue) {
      // Kept as text until the loop ends, because the board number is checked against --boards,
      // which may come later on the line.
      faults.push_back(argv[++i]);
    } else {
      std::fputs(kUsage, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  // With "--boards 4 -- list", i is 4 here and rest holds just "list". Without a "--" the loop
  // runs to argc, rest stays empty and the usage is shown.
  rest.assign(argv + i, argv + argc);
  if (options.boards < 1 || options.boards > 64 || rest.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const std::string& f : faults) {
    std::string error;
    // Adds to options, so it has to run before the bench copies them: "2:halt@3" becomes a halt
    // for board index 1 at its third bulk OUT transfer.
    if (!usbbench::ParseFault(f, options.boards, &options, &error)) {
      std::fprintf(stderr, "velastro-usb-bench: %s\n", error.c_str());
      return 2;
    }
  }
  // The constructor waits up to ten seconds for the boards to arrive and keeps a failure as text
  // for Ok. The bench must outlive Command, since its destructor takes the emulated devices away.
  usbbench::Bench bench(options);
  std::string why;
  if (!bench.Ok(&why)) {
    std::fprintf(stderr, "velastro-usb-bench: %s\n", why.c_str());
    return 2;
  }
  return Command(rest);
}
