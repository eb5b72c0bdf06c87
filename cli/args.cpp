/*
 * Turns the words of a command line into an Options value or a one-line error, and holds the help
 * texts. ParseArgs settles the command from the first word, has SplitJoined bring joined forms
 * into separate words, then walks them with one branch per option and checks combinations last. A
 * list per command decides which options are accepted, and DidYouMean adds a near spelling to
 * errors about unknown words. A new option needs an entry in its command's list, one in TakesValue
 * if it has a value, a branch in ParseArgs and a line of help.
 */
#include "cli/args.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>

#include "cli/serve_command.h"

namespace cli {
namespace {

// The whole text must be one decimal number from min to max, both included. *out is written only
// on success, so a caller's old value survives a refusal.
bool ReadInt(const std::string& text, long min, long max, long* out) {
  // strtol would turn an empty text into 0 with end already at the terminator, which the test
  // below would accept.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Follows the same contract as ReadInt: the full text, an inclusive range, and *out untouched on
// failure.
bool ReadDouble(const std::string& text, double min, double max, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The range test is written as a negated "inside" because strtod also reads "nan": every
  // comparison with NaN is false, so v < min || v > max would let it through.
  if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

// Bytes, or with a K, M or G suffix 1024-based units.
bool ReadSize(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  // strtoull skips leading blanks and takes a minus sign, wrapping "-1" round to its largest
  // value; requiring a digit first keeps both out.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  unsigned shift = 0;
  // Whatever follows the digits must be exactly one known letter or nothing, so "4KB" and "4 K"
  // are refused.
  const std::string unit = end;
  if (unit == "K" || unit == "k") shift = 10;
  else if (unit == "M" || unit == "m") shift = 20;
  else if (unit == "G" || unit == "g") shift = 30;
  else if (!unit.empty()) return false;
  // Comparing with the shifted-down limit before shifting avoids overflow. With max 0xFFFFFFFF,
  // max >> 30 is 3, so "3G" passes and "4G" is refused.
  if (v > (max >> shift)) return false;
  *out = static_cast<std::uint64_t>(v) << shift;
  return true;
}

// The options each command takes; anything else is an error, never ignored.
const std::vector<std::string>& OptionsOf(Command c) {
  // The lists are function-local statics so that the returned references stay valid for the rest
  // of the program. This one also holds every option of the other three, so ParseArgs can use it
  // to tell an option of another command from an unknown one.
  static const std::vector<std::string> run = {
      "--sim",  "--rate",    "--latency", "--reenum", "--fault",  "--seed", "--max-download", "--auto", "--boards",
      "--timeout", "--wait-timeout", "--json", "--capture", "--retry", "--strict", "--board", "--fast-clock", "--plain-fastboot",
      "--quiet", "-q", "--verbose", "-v", "--usb", "--serve", "--token-file", "--help", "-h",
      "--records", "--no-records", "--station", "--operator", "--records-to"};
  static const std::vector<std::string> check = {"--max-download", "--help", "-h"};
  static const std::vector<std::string> list = {"--sim", "--usb", "--json", "--help", "-h"};
  static const std::vector<std::string> log = {"--board", "--help", "-h"};
  // ParseArgs returns for help and version before it looks up any options, so this empty list only
  // covers the remaining enum values.
  static const std::vector<std::string> none;
  switch (c) {
    case Command::Run: return run;
    case Command::Check: return check;
    case Command::List: return list;
    case Command::Log: return log;
    default: return none;
  }
}

// Edit distance: the fewest single-character insertions, deletions and replacements that turn a
// into b. One row of the usual table is enough, since each cell needs only its left, upper and
// upper-left neighbours. "log" and "lag" are 1 apart; a swapped pair of letters counts 2.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  // Row zero: making the first j characters of b out of nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diag holds the previous row's cell one column to the left, which row[j - 1] no longer has
    // once it is overwritten.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The three candidates are dropping a's character, inserting b's, and replacing one by the
      // other, which is free when they are equal. row[j] is still the previous row's value here,
      // and row[j - 1] already this row's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// The result starts with "; " so that callers can append it straight to a message, and it is empty
// when nothing is near enough.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  // One more than the largest distance accepted, since the test below is strict. The limit is 2
  // edits for words of up to 8 characters and a third of the length beyond that: 7 characters
  // allow 2, 12 allow 4. "--retyr" is 2 edits from "--retry" and so still finds it.
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const std::string& k : known) {
    // Names such as "-q" lie within two edits of any other two-character word, so they would be
    // suggested for nearly every short typo.
    if (k.size() < 3) continue;
    const std::size_t d = Distance(word, k);
    // Being strict, this keeps the earliest of equally near names, so the order of the list
    // decides ties.
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best.empty() ? "" : "; did you mean " + best + "?";
}

namespace {

// The help topics and the pool for suggestions. Adding a name here does not make ParseArgs accept
// it as a command; its own chain of comparisons does that.
const std::vector<std::string> kCommands = {"run", "check", "list", "log", "serve", "version", "help", "udev-rule"};

// The options that take a value (list's --json takes none).
bool TakesValue(Command c, const std::string& option) {
  // This must agree with the branches of ParseArgs that call value(). Were "--capture" left out,
  // the directory in "--capture -ab" would be split into "-a" and "-b" before ParseArgs saw it.
  static const std::vector<std::string> valued = {
      "--sim",   "--rate",  "--latency", "--reenum", "--fault", "--seed",       "--max-download", "--boards",
      "--timeout", "--wait-timeout", "--json", "--capture", "--retry", "--board", "--usb", "--serve",
      "--token-file", "--records", "--station", "--operator", "--records-to"};
  // Without this, "list --json=x" would get past the check in SplitJoined and fail later with a
  // less helpful complaint about x.
  if (option == "--json" && c == Command::List) return false;
  return std::find(valued.begin(), valued.end(), option) != valued.end();
}

// As common tools take them: "--retry=2" is "--retry 2", "-qv" is "-q -v".
// A word after "--" stays as it is, and so does "-" and a negative number.
bool SplitJoined(Command c, const std::vector<std::string>& in, std::vector<std::string>* out, std::string* error) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::string& a = in[i];
    // The first '=' is the divider, so a value may hold more of them: "--fault=1:unplug=4096"
    // becomes "--fault" and "1:unplug=4096".
    const std::size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && a.size() > 2 && eq != std::string::npos) {
      const std::string name = a.substr(0, eq);
      // The check belongs here because the link between name and value is lost after the split:
      // "--strict=no" would turn into "--strict" and a script called "no". An unknown name passes
      // through, and ParseArgs reports it.
      if (!TakesValue(c, name) && std::find(OptionsOf(c).begin(), OptionsOf(c).end(), name) != OptionsOf(c).end()) {
        *error = name + " takes no value";
        return false;
      }
      // Name and value go out as neighbours and the value is not looked at again, so one like
      // "-ab" stays whole.
      out->push_back(name);
      out->push_back(a.substr(eq + 1));
      continue;
    }
    // Only a single dash followed by two or more letters is a cluster; "-5" and "-q5" stay whole.
    // The cast matters because isalpha is undefined for a negative char, which bytes above 127 can
    // be.
    const bool letters = a.size() > 2 && a[0] == '-' && a[1] != '-' &&
                         std::all_of(a.begin() + 1, a.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; });
    if (letters) {
      // The letters are not checked here: "-qx" becomes "-q" and "-x", and ParseArgs then rejects
      // "-x" by name.
      for (std::size_t k = 1; k < a.size(); ++k) out->push_back(std::string("-") + a[k]);
      continue;
    }
    out->push_back(a);
    // When the value is missing, the option goes out alone and ParseArgs reports that it needs
    // one.
    if (TakesValue(c, a) && i + 1 < in.size()) out->push_back(in[++i]);  // a value is never split
  }
  return true;
}

}  // namespace

// Works in stages, and whichever fails first returns nullopt with *error set: help and version
// return early, then the command is matched, its words are split, each is handled in turn, and
// rules between options are checked at the end, when their order no longer matters.
std::optional<Options> ParseArgs(const std::vector<std::string>& given, std::string* error) {
  Options o;
  if (given.empty()) {
    *error = "missing command";
    return std::nullopt;
  }
  const std::string& cmd = given[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    o.command = Command::Help;
    // Help takes at most one topic, so "help run check" is refused with "check" as the unexpected
    // argument.
    if (given.size() > 2) {
      *error = "unexpected argument '" + given[2] + "'";
      return std::nullopt;
    }
    if (given.size() > 1) {
      // The topic is checked against kCommands, so a misspelt one gives an error with a
      // suggestion, not the general help.
      o.helpFor = given[1];
      if (std::find(kCommands.begin(), kCommands.end(), o.helpFor) == kCommands.end()) {
        *error = "no help for '" + o.helpFor + "': not a command" + DidYouMean(o.helpFor, kCommands);
        return std::nullopt;
      }
    }
    return o;
  }
  if (cmd == "--version" || cmd == "-V" || cmd == "version") {
    if (given.size() > 1) {
      *error = "unexpected argument '" + given[1] + "'";
      return std::nullopt;
    }
    o.command = Command::Version;
    return o;
  }
  if (cmd == "run") o.command = Command::Run;
  else if (cmd == "check") o.command = Command::Check;
  else if (cmd == "list") o.command = Command::List;
  else if (cmd == "log") o.command = Command::Log;
  else {
    *error = "unknown command '" + cmd + "'" + DidYouMean(cmd, kCommands);
    return std::nullopt;
  }
  const std::vector<std::string>& known = OptionsOf(o.command);
  // The command stays at index 0, which is why the loop below starts at 1.
  std::vector<std::string> args{cmd};
  if (!SplitJoined(o.command, std::vector<std::string>(given.begin() + 1, given.end()), &args, error))
    return std::nullopt;

  for (std::size_t i = 1; i < args.size(); ++i) {
    // args no longer changes once the loop starts, so this reference holds. It still names the
    // option after value() has moved i on, which the error messages rely on.
    const std::string& a = args[i];
    // Takes the next word whatever it looks like and moves i past it, so the loop does not read it
    // as an option. That is how "--json -" works, and why "--retry --auto" complains that '--auto'
    // is not a number.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Its callers store the result in a narrower type, so the range they pass also keeps their
    // casts free of loss.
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
    // Refuses what this command does not list, so most branches below need not test the command. A
    // lone "-" is let through as an ordinary word. A listed option without a branch would fall
    // down to the positional cases and be taken as a script name.
    if (!a.empty() && a[0] == '-' && a != "-" && std::find(known.begin(), known.end(), a) == known.end()) {
      // Two different mistakes get two messages: "check --sim 2" says that --sim is not an option
      // of check, while a misspelling gets a suggestion from this command's own list.
      std::vector<std::string> all = OptionsOf(Command::Run);
      const bool elsewhere = std::find(all.begin(), all.end(), a) != all.end() ||
                             a == "--json" || a == "--board";
      *error = elsewhere ? a + " is not an option of " + cmd
                         : "unknown option '" + a + "'" + DidYouMean(a, known);
      return std::nullopt;
    }
    long n = 0;
    if (a == "--help" || a == "-h") {
      // Help wins at once: later words are not examined and a missing script does not matter. A
      // bad word before it is still reported, as is a joined value that SplitJoined refused.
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
      // Specs are kept as raw text in command-line order and are not checked here; the order
      // counts for gather faults.
      o.sim.faults.push_back(v);
    } else if (a == "--seed") {
      // The upper bound is the largest value a 32-bit long can hold, so the range means the same
      // where long is that narrow.
      if (!intValue(0, 0x7FFFFFFF, &n)) return std::nullopt;
      o.sim.seed = static_cast<std::uint32_t>(n);
    } else if (a == "--max-download") {
      std::string v;
      if (!value(&v)) return std::nullopt;
      std::uint64_t size = 0;
      // The limit makes the cast to 32 bits lossless: "4194303K" fits, while "4194304K" is exactly
      // 4 GiB and is refused. Zero parses as a size but is rejected here.
      if (!ReadSize(v, 0xFFFFFFFFull, &size) || size == 0) {
        *error = a + ": '" + v + "' is not a size from 1 byte to 4294967295 (K, M, G: 1024-based)";
        return std::nullopt;
      }
      o.sim.maxDownload = static_cast<std::uint32_t>(size);
      // maxDownload has a nonzero default, so its value alone cannot show whether the option was
      // given.
      o.sim.maxDownloadGiven = true;
    } else if (a == "--auto") {
      o.autoRun = true;
    } else if (a == "--boards") {
      if (!intValue(1, 100000, &n)) return std::nullopt;
      o.boards = static_cast<int>(n);
    } else if (a == "--timeout") {
      if (!realValue(0, 1e9, &o.timeoutS)) return std::nullopt;
    } else if (a == "--wait-timeout") {
      if (!realValue(0, 1e9, &o.waitTimeoutS)) return std::nullopt;
    } else if (a == "--json") {
      // For list the option is a bare switch, recorded as "-", the name that stands for standard
      // output; for run it must be followed by a file name.
      if (o.command == Command::List) {
        o.json = "-";
      } else if (!value(&o.json)) {
        return std::nullopt;
      }
    } else if (a == "--capture") {
      if (!value(&o.capture)) return std::nullopt;
    } else if (a == "--retry") {
      if (!intValue(0, 100, &n)) return std::nullopt;
      o.retry = static_cast<int>(n);
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--board") {
      std::string v;
      if (!value(&v)) return std::nullopt;
      // Repeats add up here, as they do for --fault; for other options with a value the last one
      // given replaces the earlier ones.
      o.only.push_back(v);
    } else if (a == "--plain-fastboot") {
      o.plainFastboot = true;
    } else if (a == "--serve") {
      if (!value(&o.serve)) return std::nullopt;
    } else if (a == "--token-file") {
      if (!value(&o.tokenFile)) return std::nullopt;
    } else if (a == "--fast-clock") {
      o.fastClock = true;
    } else if (a == "--records") {
      if (!value(&o.records)) return std::nullopt;
    } else if (a == "--no-records") {
      o.noRecords = true;
    } else if (a == "--station") {
      if (!value(&o.station)) return std::nullopt;
    } else if (a == "--operator") {
      if (!value(&o.operatorName)) return std::nullopt;
    } else if (a == "--records-to") {
      if (!value(&o.recordsTo)) return std::nullopt;
    } else if (a == "-q" || a == "--quiet") {
      // Quiet and verbose write the same field, so the later one wins: "-qv" ends at 2 and "-vq"
      // at 0.
      o.verbosity = 0;
    } else if (a == "-v" || a == "--verbose") {
      o.verbosity = 2;
    } else if (o.command == Command::Log && o.logFile.empty()) {
      // Only the first plain word is taken; a second finds logFile filled and ends in the error
      // below. list has no positional case, so any plain word is an error there.
      o.logFile = a;
    } else if (o.script.empty() && (o.command == Command::Run || o.command == Command::Check)) {
      o.script = a;
    } else {
      *error = "unexpected argument '" + a + "'";
      return std::nullopt;
    }
  }
  // Tested after the loop because the script may stand anywhere among the options.
  if ((o.command == Command::Run || o.command == Command::Check) && o.script.empty()) {
    *error = cmd + " needs a script";
    return std::nullopt;
  }
  // With all three options given, the message names --records.
  if (o.noRecords && (!o.records.empty() || !o.recordsTo.empty())) {
    *error = "--no-records with " + std::string(o.records.empty() ? "--records-to" : "--records");
    return std::nullopt;
  }
  // --boards accepts nothing below 1, so 0 here means that it was not given.
  if (o.command == Command::Run && o.boards > 0 && !o.autoRun) {
    *error = "--boards needs --auto";
    return std::nullopt;
  }
  return o;
}

std::string UsageText() {
  // Serves alone as the short usage message and also as the head of the general help in HelpText.
  return "Usage: velastro-cli run SCRIPT [OPTION]...\n"
         "  or:  velastro-cli check SCRIPT [--max-download SIZE]\n"
         "  or:  velastro-cli list [--usb IDS | --sim N] [--json]\n"
         "  or:  velastro-cli udev-rule --usb IDS\n"
         "  or:  velastro-cli log [FILE] [--board PORT]\n"
         "  or:  velastro-cli records [FILTER]... [--json | --csv] | --show ID\n"
         "  or:  velastro-cli records sync | init-db URL\n"
         "  or:  velastro-cli serve [--listen ADDR:PORT] [--records FILE]\n"
         "                          [--token-file FILE]\n"
         "  or:  velastro-cli --version | -V | version\n"
         "  or:  velastro-cli --help [COMMAND]\n";
}

namespace {

// Shared by run's help and the general help. The 60 seconds quoted for --wait-timeout repeats the
// initial value in Options, so the two must change together.
const char* kRunOptions =
    "Run options:\n"
    "  --auto              keep going as boards arrive (Auto Run); a board that\n"
    "                      comes back in download mode after its final reboot is\n"
    "                      flashed again\n"
    "  --boards N          with --auto: end once N flashes have succeeded; no flash\n"
    "                      starts while N are done or running\n"
    "  --board NAME        run only the board whose port (COM11, 1-2.3), serial or\n"
    "                      location path is NAME; may be given more than once; a\n"
    "                      NAME that chooses no board is an error (exit 1)\n"
    "  --timeout S         end the run after S seconds\n"
    "  --wait-timeout S    stop a board that has not come back S seconds after it\n"
    "                      left to re-enumerate (default 60, 0 = wait for ever)\n"
    "  --json FILE         write the summary as JSON (- for standard output; then\n"
    "                      every other text goes to standard error)\n"
    "  --capture DIR       one pcap file per board of every transfer (USB link type)\n"
    "  --retry N           run a failed board again (that board alone) from the\n"
    "                      first step, up to N times; it helps a board back in the\n"
    "                      script's first stage\n"
    "                      (after a stall there, or a power cycle)\n"
    "  --strict            count warnings (FAIL replies to getvar, refused packets,\n"
    "                      empty fastboot replies) as failures; a FAIL reply to\n"
    "                      download, flash or erase always fails the board\n"
    "  --serve ADDR:PORT   serve the station's page during the run (as serve does;\n"
    "                      port 0 picks one; the address is printed)\n"
    "  --token-file FILE   the page's token, needed to serve beyond loopback\n"
    "  -q, --quiet         print only the summary and errors\n"
    "  -v, --verbose       plain lines, and the program's traces on standard error\n"
    "  --plain-fastboot    send fastboot images byte for byte: boot loaders that\n"
    "                      follow the public protocol want a raw image's own first\n"
    "                      four bytes, not the load address (see the README)\n"
    "  --fast-clock        run every pause, time-out and wait limit and the\n"
    "                      simulated links 10 times faster (demos, tests)\n"
    "  --records FILE      keep the record of every flash in FILE (also from\n"
    "                      VELASTRO_RECORDS; default ~/.local/share/velastro/\n"
    "                      records.sqlite); see 'velastro-cli records'\n"
    "  --no-records        keep no record of this run\n"
    "  --station NAME      the station the records name (default: the host name)\n"
    "  --operator NAME     the operator the records name\n"
    "  --records-to URL    also send each completed record to a line's PostgreSQL\n"
    "                      database, postgresql://USER@HOST/DB (also from\n"
    "                      VELASTRO_RECORDS_URL); the password comes from ~/.pgpass\n"
    "                      or PGPASSWORD, never from the command line\n";

const char* kUsbOptions =
    "Real boards on Linux (libusb):\n"
    "  --usb IDS           the boards' USB ids, VID:PID[,VID:PID...] for every stage\n"
    "                      (also from VELASTRO_USB, which --sim overrides; --usb\n"
    "                      with --sim is an error); the word fastboot adds any\n"
    "                      interface of the fastboot class. Boards are named by\n"
    "                      their USB port path (1-2.3).\n"
    "                      'velastro-cli udev-rule --usb IDS' prints the udev rule\n"
    "                      that lets a user open them.\n";

// The defaults quoted here repeat the initial values in SimOptions, where 512M is written
// 0x20000000; a change there needs one here.
const char* kSimOptions =
    "Simulated bench (no hardware needed):\n"
    "  --sim N             attach N simulated boards (ports COM10 and up)\n"
    "  --rate MB/S         link rate of each simulated board (default 40,\n"
    "                      0 = unlimited)\n"
    "  --latency US        per-transfer latency in microseconds (default 125)\n"
    "  --reenum MS         time a board is away while it re-enumerates\n"
    "                      (default 1500)\n"
    "  --seed N            picks the bytes of garbage replies (default 1); the same\n"
    "                      seed gives the same bytes\n"
    "  --max-download SIZE the fastboot stage's max-download-size: bytes, or with\n"
    "                      K, M or G (1024-based; default 512M)\n"
    "  --fault SPEC        inject a fault: BOARD:KIND[=VALUE][@STEP], BOARD counted\n"
    "                      from 1; KIND is one of\n"
    "                        unplug=BYTES  leave the bus after BYTES bytes\n"
    "                        stall         a write never completes (it times out)\n"
    "                        zero          a write completes with zero bytes\n"
    "                        short[=N]     a reply cut to N bytes (default 3)\n"
    "                        garbage[=N]   a reply of N bytes of noise (default 64)\n"
    "                        empty         an empty reply\n"
    "                        resp=N        a packet answered with response code N\n"
    "                        noreturn      never back after a re-enumeration\n"
    "                        otherpath     back under another interface path\n"
    "                        late=MS       away MS ms when it re-enumerates\n"
    "                        slowopen=MS   an open that takes MS ms\n"
    "                        latenotice=MS on the bus MS ms before its arrival\n"
    "                                      is told (later notices wait behind)\n"
    "                        busy          claimed by another program (opens fail)\n"
    "                        leave         gone as it is first opened (being listed)\n"
    "                        held@N        its N-th open finds it still held (once\n"
    "                                      the gathering boards are back, if any)\n"
    "                        gather@N      away after its N-th re-enumeration until\n"
    "                                      every gathering board is; then all come\n"
    "                                      back, in --fault order\n"
    "                      @STEP counts from 1 what the fault hits (default: the\n"
    "                      first): what the board receives (a packet, an image, a\n"
    "                      fastboot command) for unplug, stall and zero; replies\n"
    "                      for short, garbage and empty; packets and raw images\n"
    "                      for resp; re-enumerations for noreturn, otherpath and\n"
    "                      late; opens for slowopen; arrivals for latenotice (the\n"
    "                      first plug is the first)\n";

// Used for run and the general help; check states its own two codes in its text.
const char* kExitStatus =
    "Exit status:\n"
    "  0    every flash done\n"
    "  1    a flash failed or was stopped, or no board was listed\n"
    "  2    usage, script or output-file error\n"
    "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP, or standard output or error\n"
    "       closed); the summary is still written\n";

}  // namespace

std::string HelpText(const std::string& command) {
  // The first piece is wrapped in std::string because two char pointers cannot be added; from
  // there on each + appends to a string.
  if (command == "run")
    return std::string("Usage: velastro-cli run SCRIPT [OPTION]...\n"
                       "Run SCRIPT on every listed board, as Start does in the window.\n\n") +
           kRunOptions + "\n" + kUsbOptions + "\n" + kSimOptions + "\n" + kExitStatus;
  if (command == "check")
    return "Usage: velastro-cli check SCRIPT [--max-download SIZE]\n"
           "Read SCRIPT as Start would and print the command records it yields, each with\n"
           "its script line, or the line, line number and reason of the first error.\n"
           "Then each image: its kind (raw, sparse, zstd/gzip/xz of either), its decoded\n"
           "size and the bytes it writes; with --max-download SIZE (a board's limit,\n"
           "K/M/G 1024-based) the pieces each fastboot flash of it becomes.\n"
           "Words the reader accepts but probably not as meant are warned about; a\n"
           "dnload address over 32 bits (the board would be sent to address 0) is an\n"
           "error here and in run.\n"
           "Exit status: 0 the script can be used, 2 it cannot.\n";
  if (command == "list")
    return std::string("Usage: velastro-cli list [--usb IDS | --sim N] [--json]\n"
                       "List the boards present now: port, location info, location path.\n"
                       "  --json    print the list as JSON\n\n") +
           kUsbOptions;
  if (command == "log")
    return "Usage: velastro-cli log [FILE] [--board PORT]\n"
           "Print a log file (UTF-16) as UTF-8 text: FILE, or the newest file in Logs.\n"
           "  --board PORT   only the lines of that board (\"[COM11]...\", \"COM11 - ...\")\n";
  // The text for serve comes from serve_command.h, so it is not repeated here.
  if (command == "serve") return ServeHelpText();
  if (command == "version") return "Usage: velastro-cli version\nPrint the program's version.\n";
  // An empty name lands here, and so does a topic without a text of its own, such as "help" or
  // "udev-rule".
  return UsageText() +
         "Flash up to ten USB boards in parallel from a command script, without a window.\n\n"
         "Commands:\n"
         "  run       run a script on every attached board\n"
         "  check     read a script and show what it yields\n"
         "  list      show the boards present now\n"
         "  log       print a log file as text\n"
         "  records   the record of past flashes (see 'velastro-cli records --help')\n"
         "  serve     serve the station's page and JSON API\n"
         "  udev-rule print the udev rule for the boards' USB ids (--usb IDS)\n"
         "  version   print the version (also -V, --version)\n\n" +
         kRunOptions + "\n" + kUsbOptions + "\n" + kSimOptions + "\n" + kExitStatus +
         "\nSee 'velastro-cli --help COMMAND' for one command.\n";
}

}  // namespace cli
