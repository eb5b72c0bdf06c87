/*
 * Turns a request's text parameters into a RecordFilter and tests records against it.
 * ParseRecordFilter stops at the first error and passes dates through NormalizeUtc, so that
 * RecordMatches can compare them with a record's start as plain text. A text field left empty
 * filters nothing.
 */
#include "station/record_query.h"

#include <cstdio>
#include <ctime>

namespace station {
namespace {

constexpr std::size_t kMaxWordLength = 200;

bool Printable(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Reads exactly n decimal digits from at; -1 means the text is too short or holds another
// character, so a caller's range check catches both.
int Digits(const std::string& text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::string> NormalizeUtc(const std::string& text, bool endOfDay) {
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (text.size() < 10 || year < 1970 || text[4] != '-' || text[7] != '-' || month < 1 || month > 12 || day < 1 ||
      day > 31)
    return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  std::string rest = text.substr(10);
  if (!rest.empty()) {
    // In "T03:04:05Z" the hour is at 1 and the minute at 4; the cut at 6 leaves ":05Z" for the
    // seconds.
    if ((rest[0] != 'T' && rest[0] != ' ') || rest.size() < 6 || rest[3] != ':') return std::nullopt;
    hour = Digits(rest, 1, 2);
    minute = Digits(rest, 4, 2);
    rest = rest.substr(6);
    if (!rest.empty() && rest[0] == ':') {
      second = Digits(rest, 1, 2);
      rest = rest.substr(3);
    }
    if (rest == "Z") rest.clear();
    // Second 60 passes and timegm carries it, so 12:00:60 becomes 12:01:00; 23:59:60 changes the
    // day and is refused below.
    if (!rest.empty() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
      return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  // A date alone as an end becomes the start of the next day: "2026-12-31" gives day 32, which
  // timegm carries to 2027-01-01T00:00:00.
  tm.tm_mday = day + (endOfDay && text.size() == 10 ? 1 : 0);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t t = timegm(&tm);
  std::tm back{};
  // -1 would be the last second of 1969, which the year check has ruled out, so it can only mean
  // failure.
  if (t == static_cast<std::time_t>(-1) || gmtime_r(&t, &back) == nullptr) return std::nullopt;
  // 2026-02-31 rolls over into March: not a date.
  if (!(endOfDay && text.size() == 10) && back.tm_mday != day) return std::nullopt;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", back.tm_year + 1900, back.tm_mon + 1, back.tm_mday,
                back.tm_hour, back.tm_min, back.tm_sec);
  return std::string(out);
}

std::optional<RecordFilter> ParseRecordFilter(const std::multimap<std::string, std::string>& params,
                                              std::string* error) {
  RecordFilter filter;
  filter.limit = kDefaultRecordLimit;
  for (const auto& [name, value] : params) {
    if (params.count(name) > 1) {
      *error = "'" + name + "' is given more than once";
      return std::nullopt;
    }
    if (value.size() > kMaxWordLength || !Printable(value)) {
      *error = "'" + name + "' is too long or holds control characters";
      return std::nullopt;
    }
    if (name == "since" || name == "until") {
      if (value.empty()) continue;
      const auto at = NormalizeUtc(value, name == "until");
      if (!at) {
        *error = "'" + name + "' is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][Z], UTC)";
        return std::nullopt;
      }
      (name == "since" ? filter.since : filter.until) = *at;
    } else if (name == "serial") {
      filter.serial = value;
    } else if (name == "result") {
      filter.result = value;
    } else if (name == "station") {
      filter.station = value;
    } else if (name == "limit") {
      // Six characters are enough for the highest limit, 100000, and keep Digits from overflowing
      // its int.
      const int n = value.size() <= 6 ? Digits(value, 0, value.size()) : -1;
      if (value.empty() || n < 1 || n > kMaxRecordLimit) {
        *error = "'limit' is a number from 1 to " + std::to_string(kMaxRecordLimit);
        return std::nullopt;
      }
      filter.limit = n;
    } else if (name != "format") {
      *error = "unknown parameter '" + name + "'";
      return std::nullopt;
    }
  }
  return filter;
}

// A record that starts exactly at since matches and one exactly at until does not, so adjoining
// ranges share no record.
bool RecordMatches(const FlashRecord& r, const RecordFilter& f) {
  if (!f.serial.empty() && r.serial != f.serial) return false;
  if (!f.result.empty() && r.result != f.result) return false;
  if (!f.station.empty() && r.station != f.station) return false;
  // ISO 8601 texts of one form compare as their times do.
  if (!f.since.empty() && r.start < f.since) return false;
  if (!f.until.empty() && r.start >= f.until) return false;
  return true;
}

}  // namespace station
