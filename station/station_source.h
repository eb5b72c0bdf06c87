// What the station's page reads: the boards' live state, the records of past
// flashes with their filters, one record, and where a flash's log lies.
//
// The page never reaches the run's own state directly: a source copies what it
// needs on its own schedule, so a slow browser can never hold up a board's
// worker. Every call may come from any of the server's threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace station {

// One board as a live view shows it, from whichever process runs it.
struct LiveBoard {
  std::string station;   // host name, or the name the run was given
  long pid = 0;          // the process that runs it
  std::string flashId;   // the record's id once there is one, else empty
  std::string port, location, serial;
  std::string result;    // running, waiting, done, warn, failed, stopped
  std::string step;      // the command being run, in words
  int stepIndex = 0, stepCount = 0;  // 1-based while running
  double progress = 0;   // 0..1 of the script's bytes
  double rateMBps = 0;   // the link's rate while transfers ran
  double seconds = 0;    // of this attempt so far
  double etaSeconds = -1;  // -1 when unknown
  std::string reason;    // why it failed or stopped, in the summary's words
  int attempt = 0;
  std::string updated;   // UTC, ISO 8601
};

struct ImageRecord {
  std::string word;   // the script's word for it
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

// One flash: one script run on one board (each attempt its own record).
struct FlashRecord {
  std::string id;
  std::string station, operatorName, program, version;
  std::string script, scriptSha256;
  std::string start, end;  // UTC, ISO 8601; end empty while it runs
  std::string port, location, serial;
  int attempt = 1;
  std::string result, reason, step;
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::string logPath;  // never shown to a client: the log is served by id
  std::vector<ImageRecord> images;
};

// The records command's filters; an empty text or a zero limit filters nothing.
struct RecordFilter {
  std::string since, until;  // UTC, ISO 8601 (a date alone is that day's start)
  std::string serial, result, station;
  int limit = 0;
};

class StationSource {
 public:
  virtual ~StationSource() = default;
  // Running boards and those finished lately, in no particular order.
  virtual std::vector<LiveBoard> Boards() = 0;
  // Newest first.
  virtual std::vector<FlashRecord> Records(const RecordFilter& filter) = 0;
  virtual std::optional<FlashRecord> Record(const std::string& id) = 0;
  // Why the source cannot be read now (shown on the page), empty when it can.
  virtual std::string Problem() { return ""; }
};

}  // namespace station
