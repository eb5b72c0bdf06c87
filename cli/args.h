// Command-line arguments of velastro-cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Command { None, Run, Check, List, Log, Help, Version };

struct SimOptions {
  int boards = 0;              // --sim N: N simulated boards (0: the real driver)
  double rateMBps = 40.0;      // --rate: modelled link rate per board, MB/s (0 = unlimited)
  std::uint32_t latencyUs = 125;  // --latency: per-transfer latency, microseconds
  std::uint32_t reenumMs = 1500;  // --reenum: time a board is away when it re-enumerates
  std::vector<std::string> faults;  // --fault SPEC, see the help text
  std::uint32_t seed = 1;
  std::uint32_t maxDownload = 0x20000000;  // --max-download: the fastboot stage's max-download-size
  bool maxDownloadGiven = false;  // check --max-download: count the pieces
};

struct Options {
  Command command = Command::None;
  std::string helpFor;  // the command whose help was asked for
  std::string version;  // the program's version, for --version and the JSON summary
  std::string script;
  SimOptions sim;
  std::string usb;         // --usb VID:PID[,VID:PID...]: the boards' USB ids (libusb)
  bool autoRun = false;
  int boards = 0;          // --boards N: with --auto, stop after N successful flashes
  double waitTimeoutS = 60;  // --wait-timeout S: a board away longer is stopped (0: no limit)
  std::vector<std::string> only;  // --board NAME: only these boards (port or location path)
  std::string logFile;     // log [FILE]
  double timeoutS = 0;     // --timeout S: end the run after S seconds (0: none)
  std::string json;        // --json FILE ("-" = standard output); list --json: "-"
  std::string capture;     // --capture DIR
  int retry = 0;           // --retry N
  bool strict = false;     // warnings count as failures
  int verbosity = 1;       // 0 quiet, 1 normal, 2 traces
  bool fastClock = false;  // --fast-clock: pauses and time-outs run 10 times faster
  std::string records;     // --records FILE (else VELASTRO_RECORDS, else the default file)
  bool noRecords = false;  // --no-records
  std::string station;     // --station NAME (else the host name)
  std::string operatorName;  // --operator NAME
  std::string recordsTo;   // --records-to postgresql://... (else VELASTRO_RECORDS_URL)
  bool plainFastboot = false;  // --plain-fastboot: fastboot images byte for byte, no load address
  std::string serve;       // --serve ADDR:PORT: the station's page during the run
  std::string tokenFile;   // --token-file FILE: the page's token
};

// Parses argv; on error returns nullopt and sets *error to a one-line message.
std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::string* error);
// "; did you mean --retry?" for a near miss of one of `known`, else empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& known);
// Help texts.
std::string UsageText();
std::string HelpText(const std::string& command);

}  // namespace cli
