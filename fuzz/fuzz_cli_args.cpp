// The command line's parser over any argument vector: the input is split at
// zero bytes into arguments. A parse either fails with a message or yields
// options that keep the parser's own promises; every --fault text it accepts
// goes through the simulator's fault parser as the run would pass it on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"
#include "sim/sim_board.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> SplitArgs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  return args;
}

void CheckOptions(const cli::Options& o) {
  using cli::Command;
  Check(o.command != Command::None);
  if (o.command == Command::Help) {
    Check(!cli::HelpText(o.helpFor).empty());
    return;
  }
  if (o.command == Command::Run || o.command == Command::Check) Check(!o.script.empty());
  if (o.command == Command::List) Check(o.script.empty());
  if (o.command != Command::Run) Check(!o.autoRun && o.boards == 0 && o.json.empty() && o.retry == 0);
  if (o.boards > 0) Check(o.autoRun);
  Check(o.sim.boards >= 0 && o.sim.boards <= 64);
  Check(o.sim.rateMBps >= 0 && o.sim.rateMBps <= 100000);
  Check(o.timeoutS >= 0);
  Check(o.retry >= 0 && o.retry <= 100);
  Check(o.verbosity >= 0 && o.verbosity <= 2);
  for (const std::string& spec : o.sim.faults) {
    const std::size_t colon = spec.find(':');
    sim::Fault fault;
    std::string error;
    if (!sim::ParseFault(colon == std::string::npos ? spec : spec.substr(colon + 1), &fault, &error))
      Check(!error.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // a command line, not a file
  const std::vector<std::string> args = SplitArgs(data, size);
  std::string error;
  const std::optional<cli::Options> options = cli::ParseArgs(args, &error);
  if (!options) {
    Check(!error.empty());
    return 0;
  }
  CheckOptions(*options);
  return 0;
}
