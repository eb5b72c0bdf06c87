/*
 * Turns live boards and flash records into the API's JSON text and a CSV table, by joining
 * strings. BoardsJson and RecordsJson put the objects from BoardJson and RecordJson into an
 * envelope with the API version and the source's problem; RecordJson alone has no version, so
 * whoever sends a single record adds it. No function keeps state, and lists are written in the
 * order given, so boards must pass through Ordered first to come out sorted.
 */
#include "station/station_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "common/json_text.h"
#include "records/csv_cell.h"

namespace station {
namespace {

// JSON has no word for infinity or NaN, so these become null. Otherwise the decimals are fixed:
// 12.3456 with 2 gives 12.35.
std::string Number(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonQuote(text); }

// A waiting board counts as running, so Ordered keeps it in the upper group; every other result
// counts as finished.
bool Running(const LiveBoard& b) { return b.result == "running" || b.result == "waiting"; }

// Progress stays a fraction, and four decimals keep hundredths of a percent: 0.33333 is sent as
// 0.3333. A negative ETA means unknown and becomes null.
std::string BoardJson(const LiveBoard& b) {
  return "{\"station\":" + JsonQuote(b.station) + ",\"pid\":" + std::to_string(b.pid) +
         ",\"flash_id\":" + OrNull(b.flashId) + ",\"port\":" + JsonQuote(b.port) +
         ",\"location\":" + JsonQuote(b.location) + ",\"serial\":" + OrNull(b.serial) +
         ",\"result\":" + JsonQuote(b.result) + ",\"step\":" + JsonQuote(b.step) +
         ",\"step_index\":" + std::to_string(b.stepIndex) + ",\"step_count\":" + std::to_string(b.stepCount) +
         ",\"progress\":" + Number(b.progress, 4) + ",\"rate_mbps\":" + Number(b.rateMBps, 2) +
         ",\"seconds\":" + Number(b.seconds, 1) +
         ",\"eta_seconds\":" + (b.etaSeconds < 0 ? std::string("null") : Number(b.etaSeconds, 1)) +
         ",\"reason\":" + OrNull(b.reason) + ",\"attempt\":" + std::to_string(b.attempt) +
         ",\"updated\":" + OrNull(b.updated) + "}";
}

}  // namespace

std::vector<LiveBoard> Ordered(std::vector<LiveBoard> boards) {
  std::stable_sort(boards.begin(), boards.end(), [](const LiveBoard& a, const LiveBoard& b) {
    if (Running(a) != Running(b)) return Running(a);
    // Ports compare as text, so COM10 comes before COM2.
    if (Running(a)) return std::tie(a.station, a.port) < std::tie(b.station, b.port);
    // UTC times in one ISO 8601 form sort by time as plain text; an empty one goes last, and equal
    // ones keep the order they came in.
    return a.updated > b.updated;
  });
  return boards;
}

std::string BoardsJson(const std::vector<LiveBoard>& boards, const std::string& station, const std::string& problem) {
  std::string out = "{\"api\":" + std::to_string(kApiVersion) + ",\"station\":" + JsonQuote(station) +
                    ",\"problem\":" + OrNull(problem) + ",\"boards\":[";
  for (std::size_t i = 0; i < boards.size(); ++i) {
    if (i > 0) out += ',';
    out += BoardJson(boards[i]);
  }
  return out + "]}";
}

// The log's path is held back: has_log tells only whether there is one.
std::string RecordJson(const FlashRecord& r) {
  std::string images = "[";
  for (std::size_t i = 0; i < r.images.size(); ++i) {
    const ImageRecord& m = r.images[i];
    images += std::string(i ? "," : "") + "{\"word\":" + JsonQuote(m.word) + ",\"path\":" + JsonQuote(m.path) +
              ",\"sha256\":" + OrNull(m.sha256) + ",\"size\":" + std::to_string(m.size) + "}";
  }
  images += "]";
  return "{\"id\":" + JsonQuote(r.id) + ",\"station\":" + JsonQuote(r.station) +
         ",\"operator\":" + OrNull(r.operatorName) + ",\"program\":" + JsonQuote(r.program) +
         ",\"version\":" + JsonQuote(r.version) + ",\"script\":" + JsonQuote(r.script) +
         ",\"script_sha256\":" + OrNull(r.scriptSha256) + ",\"start\":" + OrNull(r.start) +
         ",\"end\":" + OrNull(r.end) + ",\"port\":" + JsonQuote(r.port) + ",\"location\":" + JsonQuote(r.location) +
         ",\"serial\":" + OrNull(r.serial) + ",\"attempt\":" + std::to_string(r.attempt) +
         ",\"result\":" + JsonQuote(r.result) + ",\"reason\":" + OrNull(r.reason) + ",\"step\":" + OrNull(r.step) +
         ",\"bytes\":" + std::to_string(r.bytes) + ",\"seconds\":" + Number(r.seconds, 3) +
         ",\"has_log\":" + (r.logPath.empty() ? "false" : "true") + ",\"images\":" + images + "}";
}

std::string RecordsJson(const std::vector<FlashRecord>& records, const std::string& problem) {
  std::string out = "{\"api\":" + std::to_string(kApiVersion) + ",\"problem\":" + OrNull(problem) + ",\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += RecordJson(records[i]);
  }
  return out + "]}";
}

std::string RecordsCsv(const std::vector<FlashRecord>& records) {
  std::string out =
      "id,station,operator,program,version,script,script_sha256,start,end,port,location,serial,attempt,result,"
      "reason,step,bytes,seconds,images\r\n";
  for (const FlashRecord& r : records) {
    std::string images;
    // Every pair holds at least its equals sign, so an empty string here means the first pair; two
    // images give boot=ab12 system=cd34.
    for (const ImageRecord& m : r.images) images += (images.empty() ? "" : " ") + m.word + "=" + m.sha256;
    // The cells must follow the header's columns in number and order: eighteen here, then images.
    // A missing text is passed on empty, where the JSON has null.
    for (const std::string& field :
         {r.id, r.station, r.operatorName, r.program, r.version, r.script, r.scriptSha256, r.start, r.end, r.port,
          r.location, r.serial, std::to_string(r.attempt), r.result, r.reason, r.step, std::to_string(r.bytes),
          Number(r.seconds, 3)})
      out += records::CsvCell(field) + ",";
    out += records::CsvCell(images) + "\r\n";
  }
  return out;
}

std::string ErrorJson(const std::string& message) {
  return "{\"api\":" + std::to_string(kApiVersion) + ",\"error\":" + JsonQuote(message) + "}";
}

}  // namespace station
