// The records filters as a request gives them (?serial=...&since=...), checked
// before any source sees them, and the match of one record against them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "station/station_source.h"

namespace station {

constexpr int kDefaultRecordLimit = 1000;
constexpr int kMaxRecordLimit = 100000;

// Names: since, until, serial, result, station, limit (and `format`, which the
// caller reads). An unknown or repeated name, a malformed date or limit is an
// error in a few words. Dates come back as "YYYY-MM-DDTHH:MM:SS.000Z", the
// records' own form, so that text order is time order; `until` is
// exclusive, and a date alone there means the end of that day.
std::optional<RecordFilter> ParseRecordFilter(const std::multimap<std::string, std::string>& params,
                                              std::string* error);
// "2026-12-18", "2026-12-18T03:04", "2026-12-18T03:04:05Z" and the like, in UTC.
std::optional<std::string> NormalizeUtc(const std::string& text, bool endOfDay);
bool RecordMatches(const FlashRecord& record, const RecordFilter& filter);

}  // namespace station
