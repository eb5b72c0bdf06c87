// What the records keep: a row per attempt of a flash, the images its script
// sends, and the live state of each board a running process holds.
// Every text is UTF-8, paths too: the files are opened by them (common/utf8_path.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

// The result of a row that was left "running" by a process that is gone.
inline constexpr const char* kEndedWithProcess = "ended with its process";

// The process that writes rows: a row left "running" is judged by it.
struct ProcessId {
  std::string host;
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;  // sys::ProcessStartTime's units
};

struct ImageRecord {
  std::string path;
  std::string sha256;  // of the file's bytes (decoded bytes for a compressed image); empty: unreadable
  std::uint64_t size = 0;
};

// What is known of a run before its first board starts.
struct RunContext {
  std::string station;   // host name, or --station
  std::string operatorName;
  std::string program;   // "velastro-cli", "Velastro"
  std::string version;
  std::string scriptPath;
  std::vector<std::string> imagePaths;  // one per image word of the script, in order
  std::string logPath;
};

// One attempt of one flash. Times are UTC in ISO 8601 with milliseconds
// ("2026-12-18T02:51:36.123Z"), so that text order is time order.
struct FlashRecord {
  std::string flashId;
  int attempt = 1;
  std::string station, operatorName, program, version;
  std::string scriptPath, scriptSha256;
  std::string startedUtc, endedUtc;
  std::string port, location, serial;
  std::string result;  // "running", then the summary's word: "done", "warn", "failed", "stopped"
  std::string reason;
  std::string step;    // the step it ended at
  std::uint64_t bytes = 0;
  std::optional<double> seconds;
  std::string logPath;
  ProcessId process;
  std::vector<ImageRecord> images;
};

// A board of a running process as its page would show it.
struct LiveBoard {
  int slot = -1;
  std::string port, location, serial;
  std::string flashId;
  int attempt = 0;
  std::string step;
  double progress = 0;                // 0..1 of the script's bytes
  double rateMBps = 0;                // the link's rate
  std::optional<double> etaSeconds;   // unknown before the first transfer
  std::string result;                 // "listed", "running", "waiting", or a final word
  std::string reason;
  std::string updatedUtc;             // when its process wrote it (the store stamps it)
};

// The current UTC time as the records write it, and any other time so.
std::string UtcNow();
std::string UtcAt(std::chrono::system_clock::time_point at);

}  // namespace records
