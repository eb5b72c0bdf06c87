// The JSON API's documents. Every document carries "api": kApiVersion; a
// field is added in a compatible way only, anything else raises the version.
#pragma once

#include <string>
#include <vector>

#include "station/station_source.h"

namespace station {

constexpr int kApiVersion = 1;

// Running boards first (by station and port), then the finished ones, newest first.
std::vector<LiveBoard> Ordered(std::vector<LiveBoard> boards);
// {"api":1,"station":...,"problem":...,"boards":[...]}
std::string BoardsJson(const std::vector<LiveBoard>& boards, const std::string& station, const std::string& problem);
std::string RecordsJson(const std::vector<FlashRecord>& records, const std::string& problem);
std::string RecordJson(const FlashRecord& record);
// The records as CSV (RFC 4180), with a header line; images as word=sha256 pairs.
std::string RecordsCsv(const std::vector<FlashRecord>& records);
// {"api":1,"error":"..."}
std::string ErrorJson(const std::string& message);

}  // namespace station
