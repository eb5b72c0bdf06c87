/*
 * Checks how request parameters become a record filter, how that filter selects records, and how
 * access tokens are read and compared. The functions are called directly, without a server. Most
 * checks are tables of cases run in a loop, where a null expectation reverses the check: for dates
 * it means the text is refused, for filters that the parameters are accepted.
 */
#include <gtest/gtest.h>

#include "station/access.h"
#include "station/record_query.h"
#include "tests/station/fake_source.h"

namespace {

using station::NormalizeUtc;

// With endOfDay a bare date moves to the start of the next day, carrying over month and year,
// which suits an exclusive upper bound. A text that already has a time is left at that time, as
// the 03:04:05Z row shows.
TEST(RecordQuery, DatesTakeTheRecordsOwnForm) {
  struct Case {
    const char* text;
    bool endOfDay;
    const char* want;  // null: refused
  } cases[] = {
      {"2026-12-18", false, "2026-12-18T00:00:00.000Z"},
      {"2026-12-18", true, "2026-12-19T00:00:00.000Z"},  // until a date: the whole day
      {"2026-12-31", true, "2027-01-01T00:00:00.000Z"},
      {"2026-12-18T03:04", false, "2026-12-18T03:04:00.000Z"},
      {"2026-12-18T03:04:05Z", true, "2026-12-18T03:04:05.000Z"},
      {"2026-12-18 03:04:05", false, "2026-12-18T03:04:05.000Z"},
      {"2026-02-31", false, nullptr},
      {"2026-13-01", false, nullptr},
      {"2026-12-18T25:00", false, nullptr},
      {"2026-12-18T03:04:05+02:00", false, nullptr},
      {"yesterday", false, nullptr},
      {"2026-1-8", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    const auto got = NormalizeUtc(c.text, c.endOfDay);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.text;
    } else {
      // The fallback text makes an unexpected refusal show up as a plain mismatch instead of
      // reading an empty optional.
      EXPECT_EQ(got.value_or("refused"), c.want) << c.text;
    }
  }
}

// The parameters are a multimap so that one name can be given twice, which must be refused. An
// empty since counts as not given, and the limit rows sit just outside the range, at 0 and 100001.
TEST(RecordQuery, BadFiltersAreNamed) {
  struct Case {
    std::multimap<std::string, std::string> params;
    const char* error;  // a word of the message; null: accepted
  } cases[] = {
      {{{"serial", "S1"}, {"result", "failed"}, {"limit", "5"}}, nullptr},
      {{{"since", ""}, {"format", "csv"}}, nullptr},
      {{{"path", "/etc/passwd"}}, "unknown parameter 'path'"},
      {{{"serial", "A"}, {"serial", "B"}}, "more than once"},
      {{{"since", "tomorrow"}}, "not a date"},
      {{{"limit", "0"}}, "limit"},
      {{{"limit", "100001"}}, "limit"},
      {{{"limit", "-3"}}, "limit"},
      {{{"serial", std::string(201, 'x')}}, "too long"},
      {{{"station", std::string("a\nb")}}, "control"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto filter = station::ParseRecordFilter(c.params, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(filter) << error;
    } else {
      EXPECT_FALSE(filter);
      // Only a fragment is looked for, so the rest of the message can be reworded without touching
      // the table.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// Each row that must not match sets a single field, so a failure points at the check for that
// field. The fifth row sets four fields together and must still match.
TEST(RecordQuery, MatchesEveryFilterAtOnce) {
  const auto r = stationtest::Flash("id-1", "2026-12-18T10:00:00.500Z", "SN7", "failed", "line-2");
  struct Case {
    station::RecordFilter f;
    bool match;
  } cases[] = {
      {{}, true},
      {{"2026-12-18T10:00:00.000Z", "", "", "", "", 0}, true},
      {{"2026-12-18T10:00:01.000Z", "", "", "", "", 0}, false},
      {{"", "2026-12-18T10:00:00.500Z", "", "", "", 0}, false},  // until is exclusive
      {{"", "2026-12-19T00:00:00.000Z", "SN7", "failed", "line-2", 0}, true},
      {{"", "", "SN8", "", "", 0}, false},
      {{"", "", "", "done", "", 0}, false},
      {{"", "", "", "", "line-1", 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(station::RecordMatches(r, c.f), c.match) << c.f.since << c.f.until;
}

TEST(Access, SecretsCompareWhole) {
  const std::string secret = "s3cret-token-0123456789";
  EXPECT_TRUE(station::SameSecret(secret, secret));
  // The wrong values each catch a different shortcut: nothing given, a prefix, an extra character,
  // a change of case, and a text of equal length.
  for (const std::string& given : {std::string(""), secret.substr(0, 10), secret + "x", std::string("S3cret-token-0123456789"),
                                   std::string(secret.size(), 'a')})
    EXPECT_FALSE(station::SameSecret(given, secret)) << given;
  EXPECT_FALSE(station::SameSecret("", ""));  // no token is never a match
  EXPECT_EQ(station::BearerToken("Bearer abc"), "abc");
  EXPECT_EQ(station::BearerToken("bearer abc"), "abc");
  // Another scheme, or no token after the scheme, gives an empty string, which SameSecret refuses
  // even against an empty secret.
  EXPECT_EQ(station::BearerToken("Basic abc"), "");
  EXPECT_EQ(station::BearerToken("Bearer "), "");
}

}  // namespace
