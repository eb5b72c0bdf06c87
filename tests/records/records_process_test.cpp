// velastro-cli runs keeping records: what `records` shows after runs with
// faults, several processes on one file, a process killed mid-run, a file
// that cannot be used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>

#include "records/record_store.h"
#include "records/uuid.h"
#include "tests/cli/cli_support.h"
#include "tests/records/records_test_util.h"

namespace {

using clitest::Result;
using clitest::RunPiped;
using records_test::Shell;
// Begins with a space because it is appended straight to other arguments.
constexpr const char* kFast = " --fast-clock --reenum 200";

// Opens the file without leave to create it. Query's rows are given their images through Find, by
// flash id, and take the list of the first row found, so all attempts of one flash show the same
// list. When the file does not open, the test is marked as failed and the result is empty.
std::vector<records::FlashRecord> AllRows(const std::string& file) {
  std::string why;
  auto store = records::RecordStore::Open(file, false, &why);
  EXPECT_TRUE(store) << why;
  if (!store) return {};
  std::vector<records::FlashRecord> rows = store->Query({});
  for (records::FlashRecord& r : rows) r.images = store->Find(r.flashId).front().images;
  return rows;
}

// The text fields are empty when the JSON has null or lacks the field.
struct Summary {
  std::string port, serial, result, failingStep, reason;
  int attempts = 0;
};

// The summary JSON has one board a line.
std::vector<Summary> ReadSummary(const std::string& json) {
  std::vector<Summary> boards;
  auto field = [](const std::string& line, const std::string& name) {
    std::smatch m;
    // Group 2 is the text inside quotes and group 3 is a bare number: "serial": "SIM3" gives SIM3
    // and "attempts": 2 gives 2. For null neither group matches, and an unmatched group's text is
    // empty.
    if (std::regex_search(line, m, std::regex("\"" + name + "\": (\"([^\"]*)\"|null|(\\d+))")))
      return m[2].matched ? m[2].str() : m[3].str();
    return std::string();
  };
  std::size_t at = 0;
  while ((at = json.find("{\"port\"", at)) != std::string::npos) {
    // If the last line has no line break, find gives npos, the length becomes huge and substr
    // stops at the end of the text.
    const std::string line = json.substr(at, json.find('\n', at) - at);
    boards.push_back({field(line, "port"), field(line, "serial"), field(line, "result"), field(line, "failing_step"),
                      field(line, "reason"), std::stoi(field(line, "attempts"))});
    // Steps past the match just handled; without it find would return the same place for ever.
    ++at;
  }
  return boards;
}

// Gives each test one records file in the run's folder. Args starts with a space so it can be
// appended, and quotes the path for the shell.
class RecordsRun : public clitest::CliRun {
 protected:
  std::string File() const { return (dir_ / "records.sqlite").string(); }
  std::string Args() const { return " --records '" + File() + "'"; }
};

// Ten boards, four of them with faults and one retried: one row per attempt,
// with the summary's result, reason and serial, and the images' true hashes.
TEST_F(RecordsRun, EveryAttemptOfTenBoardsIsARowAsTheSummaryTellsIt) {
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 10 --fault 2:stall@3 --fault 4:unplug=5000 "
                                              "--fault 6:resp=2 --fault 8:noreturn --fault 9:stall@1 --retry 1 "
                                              "--wait-timeout 60 --station line-3 --operator 'Kim Ji' --json s.json") +
                                  kFast + Args());
  // Exit code 1 is the expected one here, as some of the boards fail.
  ASSERT_EQ(r.code, 1) << r.out << r.err;
  const std::vector<Summary> summary = ReadSummary(clitest::ReadFile(dir_ / "s.json"));
  ASSERT_GE(summary.size(), 10u);
  const std::vector<records::FlashRecord> rows = AllRows(File());
  // Each flash as the summary tells it: port, serial, result, where and why it
  // failed, and its attempts, in the summary's own result words.
  auto key = [](const std::string& port, const std::string& serial, const std::string& result,
                const std::string& step, const std::string& reason, int attempts) {
    // The step counts for a failed flash, and the reason for a failed or stopped one. Otherwise
    // both are blanked on both sides, so a board done at its first attempt on port P becomes
    // P|SIM3|done|||1.
    const bool failed = result == "failed";
    return port + "|" + serial + "|" + result + "|" + (failed ? step : "") + "|" +
           (failed || result == "stopped" ? reason : "") + "|" + std::to_string(attempts);
  };
  std::vector<std::string> told, kept;
  std::size_t attempts = 0;
  for (const Summary& b : summary) {
    told.push_back(key(b.port, b.serial, b.result, b.failingStep, b.reason, b.attempts));
    attempts += static_cast<std::size_t>(b.attempts);
  }
  std::map<std::string, std::vector<records::FlashRecord>> byFlash;
  for (const records::FlashRecord& row : rows) byFlash[row.flashId].push_back(row);
  for (auto& [id, mine] : byFlash) {
    // Rows come from the query in order of time, newest first; sorted by attempt, the last one
    // holds the flash's final result, which is what the summary tells.
    std::sort(mine.begin(), mine.end(), [](auto& x, auto& y) { return x.attempt < y.attempt; });
    const records::FlashRecord& last = mine.back();
    // The highest attempt number equals the number of rows, so a flash with two rows must end with
    // attempt 2 and none is missing.
    EXPECT_EQ(last.attempt, static_cast<int>(mine.size())) << id;
    kept.push_back(key(last.port, last.serial, last.result, last.step, last.reason,
                       last.attempt));
    for (const records::FlashRecord& a : mine) {
      EXPECT_EQ(a.station, "line-3");
      EXPECT_EQ(a.operatorName, "Kim Ji");
      EXPECT_FALSE(a.endedUtc.empty());
      // Comparing the strings compares the times, as both are UTC in one fixed-width form with the
      // year first.
      EXPECT_GE(a.endedUtc, a.startedUtc);
      // Compares addresses, not contents: both refer to elements of the same vector. An attempt
      // that was followed by another must have failed.
      if (&a != &last) {
        EXPECT_EQ(a.result, "failed") << id;
      }
    }
  }
  // The summary and the map, which goes by flash id, have different orders, so both lists are
  // sorted before they are compared.
  std::sort(told.begin(), told.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, told);
  EXPECT_EQ(rows.size(), attempts);
  // Makes sure the faults really led to these results; without such rows the comparison above
  // could pass without testing them.
  for (const char* word : {"failed", "stopped", "warn"})
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](auto& x) { return x.result == word; })) << word;

  // sha256sum's word on each image the script sends, in the script's order.
  const std::vector<std::string> images = {"bl1.bin", "bootloader.bin", "u-boot.bin", "boot.img", "system.img"};
  for (const records::FlashRecord& row : rows) {
    ASSERT_EQ(row.images.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      const std::string path = (dir_ / "images" / images[i]).string();
      EXPECT_EQ(row.images[i].path, path);
      // The expected hash comes from a separate tool and not from the program's own hashing, so an
      // error there cannot cancel itself out.
      EXPECT_EQ(row.images[i].sha256, Shell("sha256sum '" + path + "' | cut -c1-64"));
      EXPECT_EQ(row.images[i].size, std::filesystem::file_size(path));
    }
    EXPECT_EQ(row.scriptSha256, Shell("sha256sum '" + (dir_ / "small.cfg").string() + "' | cut -c1-64"));
  }

  // The command shows the same rows: a filter, the table, CSV and one flash.
  const Result failed = RunPiped(dir_, "records --result failed --json" + Args());
  ASSERT_EQ(failed.code, 0) << failed.err;
  EXPECT_EQ(clitest::Count(failed.out, "\"result\": \"failed\""),
            static_cast<int>(std::count_if(rows.begin(), rows.end(), [](auto& x) { return x.result == "failed"; })));
  // As many flashes as failed results, so no row with another result got through the filter.
  EXPECT_EQ(clitest::Count(failed.out, "\"flash_id\""), clitest::Count(failed.out, "\"result\": \"failed\""));
  const Result table = RunPiped(dir_, "records --serial SIM3" + Args());
  // The spaces around the serial keep a longer one, such as SIM30, from being counted.
  EXPECT_EQ(clitest::Count(table.out, " SIM3 "), 1) << table.out;
  const Result csv = RunPiped(dir_, "records --csv --limit 3" + Args());
  // Four line ends are the header and the three rows the limit allows.
  EXPECT_EQ(clitest::Count(csv.out, "\r\n"), 4) << csv.out;
  const Result show = RunPiped(dir_, "records --show " + rows.front().flashId + Args());
  ASSERT_EQ(show.code, 0) << show.err;
  EXPECT_NE(show.out.find(rows.front().images[4].sha256), std::string::npos) << show.out;
  EXPECT_NE(show.out.find(rows.front().logPath), std::string::npos) << show.out;
  // Searching for an empty string always succeeds, so the check above means something only if the
  // path is not empty.
  EXPECT_FALSE(rows.front().logPath.empty());
}

// A file the run cannot use: the boards are flashed all the same, standard
// error says why no record is kept, and the file keeps every byte.
TEST_F(RecordsRun, AFileThatCannotBeUsedStopsNoFlash) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"damaged", [](const std::string& p) { records_test::WriteAll(p, std::string(4096, '\x5a')); }, "not a database"},
      {"newer", [](const std::string& p) {
         std::string why;
         records::RecordStore::Open(p, true, &why);
         records_test::RawSql(p, "PRAGMA user_version=1000");
       }, "newer than this program knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same path, so the file of the case before has to go first.
    std::filesystem::remove(File());
    c.make(File());
    const std::string before = records_test::ReadAll(File());
    const Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 -q") + kFast + Args());
    // Success is judged by the boards alone; a records file that fails does not change the exit
    // code.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(clitest::Count(r.out, "done"), 3) << r.out;  // two rows and the count line
    EXPECT_NE(r.err.find("records are not kept"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_EQ(records_test::ReadAll(File()), before);
    const Result list = RunPiped(dir_, "records" + Args());
    // Listing has nothing to show without a usable file, so here the same fault is an error, and
    // the file must still be left unchanged.
    EXPECT_EQ(list.code, 2);
    EXPECT_EQ(records_test::ReadAll(File()), before);
  }
}

}  // namespace

namespace {

// The command's dates, limits and ids: what it takes, what it refuses and why.
TEST_F(RecordsRun, RecordsCommandReadsItsFiltersStrictly) {
  {
    std::string why;
    auto store = records::RecordStore::Open(File(), true, &why);
    ASSERT_TRUE(store) << why;
    // The last second of one year, the first moment of the next, and a time later that day, so the
    // filters are tried right at their limits.
    const char* starts[] = {"2026-12-31T23:59:59.000Z", "2027-01-01T00:00:00.000Z", "2027-01-01T10:30:00.000Z"};
    for (const char* start : starts) {
      records::FlashRecord row = records_test::Row(records::NewUuid(), 1, "done");
      row.startedUtc = start;
      records::RecordStore::Batch batch;
      batch.flashes.push_back(row);
      ASSERT_EQ(store->Write(batch, row.process, nullptr, &why), records::WriteResult::Ok) << why;
    }
  }
  // The lower bound is included and a time given as the upper one is not: from 00:00 until 10:30
  // finds the row at midnight but not the one at 10:30:00. A date alone as the upper bound takes
  // in its whole day, so 2026-12-31 finds the row at 23:59:59.
  struct Case {
    const char* args;
    int code;
    const char* says;  // in the output (code 0) or on standard error
    int rows;          // with code 0
  } cases[] = {
      {"--until 2026-12-31", 0, "", 1},              // a date alone: to its end
      {"--since 2027-01-01", 0, "", 2},
      {"--since 2027-01-01T10:30:00Z", 0, "", 1},
      {"--since 2027-01-01T00:00 --until 2027-01-01T10:30", 0, "", 1},
      {"--limit 2", 0, "", 2},
      {"--since 2026-02-30", 2, "is not a date", 0},
      {"--until yesterday", 2, "is not a date", 0},
      {"--since 2027-01-01T25:00", 2, "is not a date", 0},
      {"--limit 0", 2, "is not a number", 0},
      {"--limit 5x", 2, "is not a number", 0},
      {"--show ../../etc/passwd", 2, "is not a flash id", 0},
      {"--show 0b7c2a1e-5d3f-4a8b-9c6d-1e2f3a4b5c6d", 1, "no flash", 0},
      {"--json --csv", 2, "not both", 0},
      {"--serial", 2, "needs a value", 0},
      {"--bogus", 2, "unknown option", 0},
  };
  for (const Case& c : cases) {
    // The case's own words come last so that a bare --serial really has nothing after it to take
    // as its value.
    const Result r = RunPiped(dir_, "records" + Args() + " --json " + c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    // Code 2 means the command line was refused, while code 1 is a well-formed flash id that the
    // file does not hold.
    if (c.code == 0) {
      EXPECT_EQ(clitest::Count(r.out, "\"flash_id\""), c.rows) << c.args << "\n" << r.out;
    } else {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
  }
  // The variable is removed from the environment, so a value set on the machine running the tests
  // cannot stand in for the missing option.
  const Result sync = RunPiped(dir_, "records sync" + Args(), "env -u VELASTRO_RECORDS_URL");
  EXPECT_EQ(sync.code, 2);
  EXPECT_NE(sync.err.find("needs --records-to"), std::string::npos) << sync.err;
  const Result missing = RunPiped(dir_, "records --records '" + (dir_ / "none.sqlite").string() + "'");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("there is no records file"), std::string::npos) << missing.err;
  // Asking for records must not create the file it fails to find.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.sqlite"));
}

// A board's serial that a spreadsheet would run as a formula: the CSV export
// shows it as text, the JSON and the file keep it as the board gave it.
TEST_F(RecordsRun, CsvShowsAFormulaAsTextAndJsonKeepsIt) {
  const std::string serial = R"x(=HYPERLINK("http://x","SN"))x";
  {
    std::string why;
    auto store = records::RecordStore::Open(File(), true, &why);
    ASSERT_TRUE(store) << why;
    records::FlashRecord row = records_test::Row(records::NewUuid(), 1, "failed");
    row.serial = serial;
    // A leading minus can start a formula too, so this tries a second character besides the equals
    // sign.
    row.reason = "-1 bytes";
    records::RecordStore::Batch batch;
    batch.flashes.push_back(row);
    ASSERT_EQ(store->Write(batch, row.process, nullptr, &why), records::WriteResult::Ok) << why;
  }
  const Result csv = RunPiped(dir_, "records --csv" + Args());
  ASSERT_EQ(csv.code, 0) << csv.err;
  // The apostrophe makes it text. The field holds commas and quotes, so it is also quoted with its
  // inner quotes doubled. The raw string needs its x delimiter because the expected text itself
  // contains a bracket followed by a quote.
  EXPECT_NE(csv.out.find(R"x(,"'=HYPERLINK(""http://x"",""SN"")",)x"), std::string::npos) << csv.out;
  // No comma or quote in this value, so it gets the apostrophe but no quotes around it.
  EXPECT_NE(csv.out.find(",'-1 bytes,"), std::string::npos) << csv.out;
  const Result json = RunPiped(dir_, "records --json" + Args());
  ASSERT_EQ(json.code, 0) << json.err;
  // JSON escapes the quotes and adds no apostrophe, so a reader gets back exactly the serial that
  // was stored.
  EXPECT_NE(json.out.find(R"x("serial": "=HYPERLINK(\"http://x\",\"SN\")")x"), std::string::npos) << json.out;
  EXPECT_EQ(AllRows(File()).at(0).serial, serial);
}

}  // namespace
