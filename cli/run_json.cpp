/*
 * Builds the run's summary as JSON text by joining strings. RenderJson writes the run's own facts,
 * then one BoardJson object per board in the order given; string values go through JsonString or
 * JsonOrNull, and times through UtcText.
 */
#include "cli/run_json.h"

#include <cstdio>

namespace cli {

std::string UtcText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor drops the fraction towards the past, so 04:05.9 prints as 04:05.
  const auto secs = floor<seconds>(when);
  // Midnight of the same UTC date, which leaves secs - day between 0 and 86399 seconds: 11045
  // splits into 03:04:05.
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{secs - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

namespace {

std::string StringList(const std::vector<std::string>& texts) {
  std::string out = "[";
  // The separator goes before each element but the first, so an empty list comes out as [].
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + JsonString(texts[i]);
  return out + "]";
}

std::string BoardJson(const BoardStatus& b, bool strict) {
  char nums[256];
  // Time and overall rate are taken up to the board's own end, not the run's, so waiting for
  // slower boards does not lower them.
  std::snprintf(nums, sizeof nums,
                "\"bytes\": %llu, \"seconds\": %.3f, \"mbps\": %.3f, \"link_mbps\": %.3f, \"attempts\": %d",
                static_cast<unsigned long long>(b.bytes), Seconds(b, b.endS), OverallMBps(b, b.endS), LinkMBps(b), b.attempts);
  return "{\"port\": " + JsonString(b.port) + ", \"serial\": " + JsonOrNull(b.serial) +
         ", \"location\": " + JsonString(b.location) + ", \"path\": " + JsonString(b.path) +
         ", \"result\": " + JsonString(ResultText(b, strict)) + ", " + nums +
         ", \"failing_step\": " + JsonOrNull(b.failingStep) + ", \"reason\": " + JsonOrNull(b.reason) +
         ", \"warnings\": " + StringList(b.warnings) + ", \"earlier_attempts\": " + StringList(b.attemptResults) +
         "}";
}

}  // namespace

std::string RenderJson(const std::vector<BoardStatus>& boards, const RunFacts& run) {
  std::string out = "{\n  \"schema\": " + std::to_string(kJsonSchema) + ",\n  \"version\": " + JsonString(run.version) +
                    ",\n  \"host\": " + JsonOrNull(run.host) + ",\n  \"script\": " + JsonString(run.script) +
                    ",\n  \"log_file\": " + JsonOrNull(run.logFile) + ",\n  \"started\": " +
                    JsonString(UtcText(run.started)) + ",\n  \"ended\": " + JsonString(UtcText(run.ended)) +
                    ",\n  \"exit_code\": " + std::to_string(run.exitCode) +
                    ",\n  \"strict\": " + (run.strict ? "true" : "false") + ",\n  \"boards\": [";
  for (std::size_t i = 0; i < boards.size(); ++i) out += (i ? ",\n    " : "\n    ") + BoardJson(boards[i], run.strict);
  // With no boards the bracket closes on the line where it was opened, giving "boards": [].
  out += boards.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace cli
