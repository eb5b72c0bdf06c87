#include "cli/args.h"

#include <cerrno>
#include <cstdlib>

namespace cli {
namespace {

bool ReadInt(const std::string& text, long min, long max, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ReadDouble(const std::string& text, double min, double max, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

}  // namespace

std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error) {
  Options o;
  if (args.empty()) {
    *error = "missing command";
    return std::nullopt;
  }
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    o.command = Command::Help;
    if (args.size() > 1) o.helpFor = args[1];
    return o;
  }
  if (cmd == "--version") {
    o.command = Command::Version;
    return o;
  }
  if (cmd == "run") o.command = Command::Run;
  else if (cmd == "check") o.command = Command::Check;
  else if (cmd == "list") o.command = Command::List;
  else {
    *error = "unknown command '" + cmd + "'";
    return std::nullopt;
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    auto intValue = [&](long min, long max, long* out) {
      std::string v;
      if (!value(&v)) return false;
      if (!ReadInt(v, min, max, out)) {
        *error = a + ": '" + v + "' is not a number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
      }
      return true;
    };
    auto realValue = [&](double min, double max, double* out) {
      std::string v;
      if (!value(&v)) return false;
      if (!ReadDouble(v, min, max, out)) {
        *error = a + ": '" + v + "' is not a number in range";
        return false;
      }
      return true;
    };
    long n = 0;
    if (a == "--help" || a == "-h") {
      o.helpFor = cmd;
      o.command = Command::Help;
      return o;
    } else if (a == "--sim") {
      if (!intValue(0, 64, &n)) return std::nullopt;
      o.sim.boards = static_cast<int>(n);
    } else if (a == "--usb" && (o.command == Command::Run || o.command == Command::List)) {
      if (!value(&o.usb)) return std::nullopt;
    } else if (a == "--rate") {
      if (!realValue(0, 100000, &o.sim.rateMBps)) return std::nullopt;
    } else if (a == "--latency") {
      if (!intValue(0, 10000000, &n)) return std::nullopt;
      o.sim.latencyUs = static_cast<std::uint32_t>(n);
    } else if (a == "--reenum") {
      if (!intValue(0, 600000, &n)) return std::nullopt;
      o.sim.reenumMs = static_cast<std::uint32_t>(n);
    } else if (a == "--fault") {
      std::string v;
      if (!value(&v)) return std::nullopt;
      o.sim.faults.push_back(v);
    } else if (a == "--seed") {
      if (!intValue(0, 0x7FFFFFFF, &n)) return std::nullopt;
      o.sim.seed = static_cast<std::uint32_t>(n);
    } else if (a == "--auto" && o.command == Command::Run) {
      o.autoRun = true;
    } else if (a == "--boards" && o.command == Command::Run) {
      if (!intValue(1, 100000, &n)) return std::nullopt;
      o.boards = static_cast<int>(n);
    } else if (a == "--timeout" && o.command == Command::Run) {
      if (!realValue(0, 1e9, &o.timeoutS)) return std::nullopt;
    } else if (a == "--json" && o.command == Command::Run) {
      if (!value(&o.json)) return std::nullopt;
    } else if (a == "--capture" && o.command == Command::Run) {
      if (!value(&o.capture)) return std::nullopt;
    } else if (a == "--retry" && o.command == Command::Run) {
      if (!intValue(0, 100, &n)) return std::nullopt;
      o.retry = static_cast<int>(n);
    } else if (a == "--strict" && o.command == Command::Run) {
      o.strict = true;
    } else if (a == "--fast-clock") {
      o.fastClock = true;
    } else if (a == "-q" || a == "--quiet") {
      o.verbosity = 0;
    } else if (a == "-v" || a == "--verbose") {
      o.verbosity = 2;
    } else if (!a.empty() && a[0] == '-') {
      *error = "unknown option '" + a + "' for " + cmd;
      return std::nullopt;
    } else if (o.script.empty() && o.command != Command::List) {
      o.script = a;
    } else {
      *error = "unexpected argument '" + a + "'";
      return std::nullopt;
    }
  }
  if ((o.command == Command::Run || o.command == Command::Check) && o.script.empty()) {
    *error = cmd + " needs a script";
    return std::nullopt;
  }
  if (o.command == Command::Run && o.boards > 0 && !o.autoRun) {
    *error = "--boards needs --auto";
    return std::nullopt;
  }
  return o;
}

std::string UsageText() {
  return "usage: velastro-cli run SCRIPT [options]\n"
         "       velastro-cli check SCRIPT\n"
         "       velastro-cli list [--sim N]\n"
         "       velastro-cli --version | --help [COMMAND]\n";
}

std::string HelpText(const std::string& command) {
  if (command == "run")
    return "usage: velastro-cli run SCRIPT [--sim N] [--auto] [--boards N] [--timeout S]\n"
           "                          [--json FILE] [--capture DIR] [--retry N] [--strict] [-q|-v]\n"
           "Runs SCRIPT on every listed board, as Start does in the window.\n"
           "  --auto         keep going as boards arrive (Auto Run)\n"
           "  --boards N     with --auto: stop once N boards have finished\n"
           "  --timeout S    stop the run after S seconds\n"
           "  --json FILE    write the summary as JSON (- for standard output)\n"
           "  --capture DIR  one pcap file per board of every transfer (USB link type)\n"
           "  --retry N      run a failed board again from the first step, up to N times\n"
           "  --strict       count warnings (FAIL replies, refused packets, empty replies) as failures\n"
           "  -q, -v         quiet: summary only; verbose: trace output too\n"
           "Simulated bench (no hardware needed):\n"
           "  --sim N        attach N simulated boards\n"
           "  --rate MB/S    link rate of each simulated board (default 40, 0 = unlimited)\n"
           "  --latency US   per-transfer latency in microseconds (default 125)\n"
           "  --reenum MS    time a board is away while it re-enumerates (default 1500)\n"
           "  --fault SPEC   inject a fault: BOARD:KIND[=VALUE][@STEP], for example\n"
           "                 3:unplug=1000000 (unplug board 3 after 1000000 bytes),\n"
           "                 2:stall, 5:zero, 4:short, 4:empty, 4:garbage, 6:resp=2,\n"
           "                 7:noreturn, 8:otherpath (boards count from 1)\n"
           "  --fast-clock   run every pause and time-out 10 times faster (demos, tests)\n"
           "Exit code: 0 every board done, 1 a board failed or stopped, 2 usage or script error.\n";
  if (command == "check")
    return "usage: velastro-cli check SCRIPT\n"
           "Reads SCRIPT as Start would and prints the command records it yields, or the\n"
           "line, line number and reason of the first error. Exit code 0 or 2.\n";
  if (command == "list")
    return "usage: velastro-cli list [--sim N]\n"
           "Lists the boards present now: port, location info, location path.\n";
  return UsageText() +
         "Commands:\n"
         "  run     run a script on every attached board\n"
         "  check   read a script and show what it yields\n"
         "  list    show the boards present now\n"
         "See 'velastro-cli --help COMMAND'.\n";
}

}  // namespace cli
