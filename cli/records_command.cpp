// velastro-cli records: lists, shows, exports and sends the flash records.
// The file is opened as it is: a missing file is not created, and a file this
// program cannot read is never written.
#include "cli/records_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/board_status.h"
#include "records/csv_cell.h"
#include "records/line_sender.h"
#include "records/record_store.h"
#include "records/records_path.h"
#include "records/uuid.h"

namespace cli {
namespace {

// What Parse made of the command line. `action` decides which of the other fields count: the
// filter for List, `showId` for Show, `url` for Sync and InitDb.
struct RecordsArgs {
  enum class Action { List, Show, Sync, InitDb, Help } action = Action::List;
  records::RecordFilter filter;
  std::string file, url, showId;
  bool json = false, csv = false;
};

// "2026-12-18", "2026-12-18T10:30", "2026-12-18T10:30:00Z" (UTC) as the records
// write times; a date alone ends after its day when it is an --until.
std::optional<std::string> ReadDate(const std::string& text, bool until) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail[8] = {};
  // The number of fields read tells the form: 3 for a date, 5 with minutes, 6 with seconds, 7 with
  // something after them, which must then be Z. The width of 7 leaves room for the terminator in
  // `tail`.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%7s", &y, &mo, &d, &h, &mi, &s, tail);
  // The length test refuses what sscanf lets through after three fields, such as 2026-12-18x, and
  // a date without its leading zeros.
  const bool dateOnly = n == 3 && text.size() == 10;
  const bool ok = dateOnly || ((n == 5 || n == 6 || n == 7) && (n < 7 || std::string(tail) == "Z"));
  using namespace std::chrono;
  const year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  // day.ok() checks the calendar, so 2026-02-30 is refused although each number is in its own
  // range.
  if (!ok || !day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // The filter's end is exclusive, so a bare --until date moves to the next midnight. Going
  // through sys_days carries over months and years: 2026-12-31 becomes 2027-01-01T00:00:00.000Z. A
  // time given in full is kept as it is.
  const year_month_day when = dateOnly && until ? year_month_day{sys_days{day} + days{1}} : day;
  char out[64];
  // Every field has a fixed width, so that the order of these texts is the order of the times.
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", static_cast<int>(when.year()),
                static_cast<unsigned>(when.month()), static_cast<unsigned>(when.day()), h, mi, s);
  return std::string(out);
}

// Returns nothing and sets *error when the line cannot be used. The word sync or init-db counts
// only in first place, since each option below is accepted or refused by the action known so far.
std::optional<RecordsArgs> Parse(const std::vector<std::string>& args, std::string* error) {
  RecordsArgs r;
  // args[0] is the word records itself.
  std::size_t i = 1;
  if (i < args.size() && args[i] == "sync") {
    r.action = RecordsArgs::Action::Sync;
    ++i;
  } else if (i < args.size() && args[i] == "init-db") {
    r.action = RecordsArgs::Action::InitDb;
    if (++i >= args.size()) {
      *error = "records init-db needs the line database's URL";
      return std::nullopt;
    }
    r.url = args[i++];
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and steps over it, so the loop does not read
    // it again as an option. A value that begins with a dash is taken as it stands.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Worked out anew for each argument, because --show changes the action midway. After it --json
    // is still accepted, while the filters and --csv are refused as unknown.
    const bool listing = r.action == RecordsArgs::Action::List || r.action == RecordsArgs::Action::Show;
    std::string v;
    // Help ends the parsing at once, so it works even where a needed value, such as the URL of
    // sync, has not been given.
    if (a == "--help" || a == "-h") {
      r.action = RecordsArgs::Action::Help;
      return r;
    } else if (a == "--records" && r.action != RecordsArgs::Action::InitDb) {
      if (!value(&r.file)) return std::nullopt;
    } else if (a == "--records-to" && r.action == RecordsArgs::Action::Sync) {
      if (!value(&r.url)) return std::nullopt;
    } else if (a == "--json" && listing) {
      r.json = true;
    } else if (a == "--csv" && r.action == RecordsArgs::Action::List) {
      r.csv = true;
    } else if (a == "--show" && r.action == RecordsArgs::Action::List) {
      if (!value(&r.showId)) return std::nullopt;
      // Checked here so that a mistyped id is a usage error with status 2, not a flash that was
      // not found.
      if (!records::IsUuid(r.showId)) {
        *error = "--show: '" + r.showId + "' is not a flash id";
        return std::nullopt;
      }
      r.action = RecordsArgs::Action::Show;
    } else if ((a == "--since" || a == "--until") && r.action == RecordsArgs::Action::List) {
      if (!value(&v)) return std::nullopt;
      const auto when = ReadDate(v, a == "--until");
      if (!when) {
        *error = a + ": '" + v + "' is not a date (2026-12-18, or 2026-12-18T10:30:00Z in UTC)";
        return std::nullopt;
      }
      (a == "--since" ? r.filter.since : r.filter.until) = *when;
    } else if (a == "--serial" && r.action == RecordsArgs::Action::List) {
      if (!value(&r.filter.serial)) return std::nullopt;
    } else if (a == "--result" && r.action == RecordsArgs::Action::List) {
      if (!value(&r.filter.result)) return std::nullopt;
    } else if (a == "--station" && r.action == RecordsArgs::Action::List) {
      if (!value(&r.filter.station)) return std::nullopt;
    } else if (a == "--limit" && r.action == RecordsArgs::Action::List) {
      if (!value(&v)) return std::nullopt;
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // *end is not zero when something follows the digits, as in 12x. A number too large for
      // strtol comes back as the largest long and fails the upper bound, which also keeps the
      // value within an int.
      if (v.empty() || *end != 0 || n < 1 || n > 100000000) {
        *error = "--limit: '" + v + "' is not a number from 1 to 100000000";
        return std::nullopt;
      }
      r.filter.limit = static_cast<int>(n);
    } else {
      *error = (a.rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + a + "'";
      return std::nullopt;
    }
  }
  if (r.json && r.csv) {
    *error = "--json or --csv, not both";
    return std::nullopt;
  }
  // May still be empty afterwards; RecordsCommand tests for that once it knows that the action
  // needs the file.
  if (r.file.empty()) r.file = records::DefaultRecordsPath();
  // The environment is asked only for sync and only when no --records-to was given, so the option
  // wins.
  if (r.action == RecordsArgs::Action::Sync && r.url.empty())
    if (const char* env = std::getenv("VELASTRO_RECORDS_URL")) r.url = env;
  if (r.action == RecordsArgs::Action::Sync && r.url.empty()) {
    *error = "records sync needs --records-to URL or VELASTRO_RECORDS_URL";
    return std::nullopt;
  }
  return r;
}

// Two decimals, as 7.50, or an empty text when no duration is recorded. The CSV keeps the empty
// cell, while JSON writes null and Show a dash, each by its own test.
std::string Seconds(const records::FlashRecord& r) {
  if (!r.seconds) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *r.seconds);
  return text;
}

// One attempt as a JSON object. Texts go through the JSON helpers for quoting; attempt, bytes,
// seconds, pid and image sizes are written as bare numbers.
std::string Json(const records::FlashRecord& r, bool images) {
  std::string out = "{\"flash_id\": " + JsonString(r.flashId) + ", \"attempt\": " + std::to_string(r.attempt) +
                    ", \"station\": " + JsonString(r.station) + ", \"operator\": " + JsonOrNull(r.operatorName) +
                    ", \"program\": " + JsonString(r.program) + ", \"version\": " + JsonString(r.version) +
                    ", \"script\": " + JsonString(r.scriptPath) + ", \"script_sha256\": " + JsonOrNull(r.scriptSha256) +
                    ", \"started\": " + JsonString(r.startedUtc) + ", \"ended\": " + JsonOrNull(r.endedUtc) +
                    ", \"port\": " + JsonString(r.port) + ", \"location\": " + JsonString(r.location) +
                    ", \"serial\": " + JsonOrNull(r.serial) + ", \"result\": " + JsonString(r.result) +
                    ", \"reason\": " + JsonOrNull(r.reason) + ", \"step\": " + JsonOrNull(r.step) +
                    ", \"bytes\": " + std::to_string(r.bytes) +
                    ", \"seconds\": " + (r.seconds ? Seconds(r) : std::string("null")) +
                    ", \"log\": " + JsonOrNull(r.logPath) + ", \"host\": " + JsonString(r.process.host) +
                    ", \"pid\": " + std::to_string(r.process.pid);
  // List passes false, so its rows have no "images" key at all; Show passes true, and an attempt
  // without images then has an empty array.
  if (images) {
    out += ", \"images\": [";
    for (std::size_t i = 0; i < r.images.size(); ++i)
      out += std::string(i ? ", " : "") + "{\"path\": " + JsonString(r.images[i].path) +
             ", \"sha256\": " + JsonOrNull(r.images[i].sha256) + ", \"size\": " + std::to_string(r.images[i].size) +
             "}";
    out += "]";
  }
  return out + "}";
}

// Prints the rows in the order Query returns them, in one of three forms. Finding no rows is still
// a success and returns 0.
int List(const RecordsArgs& a, records::RecordStore& store) {
  const std::vector<records::FlashRecord> rows = store.Query(a.filter);
  if (a.json) {
    std::string out = "{\"schema\": " + std::to_string(records::kSchemaVersion) + ", \"records\": [";
    // The separator goes before each row, so there is no comma after the last. An empty result
    // closes as "records": []}.
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n  " : "\n  ") + Json(rows[i], false);
    std::fputs((out + (rows.empty() ? "]}\n" : "\n]}\n")).c_str(), stdout);
  } else if (a.csv) {
    // These 19 names and the cells below must keep the same order and number; nothing checks one
    // against the other.
    std::string out =
        "flash_id,attempt,started,ended,station,operator,program,version,script,script_sha256,port,location,serial,"
        "result,reason,step,bytes,seconds,log\r\n";
    for (const records::FlashRecord& r : rows) {
      const std::vector<std::string> cells = {
          r.flashId, std::to_string(r.attempt), r.startedUtc, r.endedUtc, r.station, r.operatorName, r.program,
          r.version, r.scriptPath, r.scriptSha256, r.port, r.location, r.serial, r.result, r.reason, r.step,
          std::to_string(r.bytes), Seconds(r), r.logPath};
      // Each cell passes through CsvCell before the comma or line end is added, so separators stay
      // outside the cell's own text.
      for (std::size_t i = 0; i < cells.size(); ++i) out += records::CsvCell(cells[i]) + (i + 1 < cells.size() ? "," : "\r\n");
    }
    std::fputs(out.c_str(), stdout);
  } else {
    // The heading and the rows share this format, so every column is a text; that is why the
    // attempt number is turned into a string.
    const char* format = "%-19s %-12s %-7s %-16s %-7s %3s %8s  %-36s  %s\n";
    std::printf(format, "STARTED (UTC)", "STATION", "PORT", "SERIAL", "RESULT", "TRY", "SECONDS", "FLASH ID",
                "STEP: REASON");
    for (const records::FlashRecord& r : rows) {
      // Joins step and reason as "step: reason", or gives the one that is present. The line after
      // next overrides this for two results: a done flash shows nothing, a running one only its
      // step.
      std::string note = r.step;
      if (!r.reason.empty()) note += (note.empty() ? "" : ": ") + r.reason;
      if (r.result == "done" || r.result == "running") note = r.result == "running" ? r.step : "";
      // The first 19 characters of 2026-12-18T10:30:00.000Z end at the seconds and fill the column
      // exactly.
      std::printf(format, r.startedUtc.substr(0, 19).c_str(), r.station.c_str(), r.port.c_str(),
                  r.serial.empty() ? "-" : r.serial.c_str(), r.result.c_str(), std::to_string(r.attempt).c_str(),
                  Seconds(r).c_str(), r.flashId.c_str(), note.c_str());
    }
    std::printf("%zu flash record(s)\n", rows.size());
  }
  return 0;
}

// Prints all attempts of one flash, and returns 1 when the file holds none with that id.
int Show(const RecordsArgs& a, records::RecordStore& store) {
  const std::vector<records::FlashRecord> rows = store.Find(a.showId);
  if (rows.empty()) {
    std::fprintf(stderr, "velastro-cli: no flash %s in %s\n", a.showId.c_str(), store.Path().c_str());
    return 1;
  }
  if (a.json) {
    std::string out = "{\"schema\": " + std::to_string(records::kSchemaVersion) + ", \"attempts\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n  " : "\n  ") + Json(rows[i], true);
    std::fputs((out + "\n]}\n").c_str(), stdout);
    return 0;
  }
  // What is printed once for the flash, from the station to the board and the log file, is taken
  // from the first row Find returns; only the attempt blocks read every row.
  const records::FlashRecord& first = rows.front();
  std::printf("flash     %s\nstation   %s\n", first.flashId.c_str(), first.station.c_str());
  if (!first.operatorName.empty()) std::printf("operator  %s\n", first.operatorName.c_str());
  std::printf("program   %s %s\nscript    %s\n          sha256 %s\nboard     %s  %s  serial %s\n",
              first.program.c_str(), first.version.c_str(), first.scriptPath.c_str(),
              first.scriptSha256.empty() ? "-" : first.scriptSha256.c_str(), first.port.c_str(),
              first.location.c_str(), first.serial.empty() ? "-" : first.serial.c_str());
  for (const records::FlashRecord& r : rows) {
    std::printf("attempt %d: %s", r.attempt, r.result.c_str());
    if (!r.reason.empty()) std::printf(" (%s)", r.reason.c_str());
    std::printf("\n  started %s  ended %s  %s s  %llu bytes\n", r.startedUtc.c_str(),
                r.endedUtc.empty() ? "-" : r.endedUtc.c_str(), r.seconds ? Seconds(r).c_str() : "-",
                static_cast<unsigned long long>(r.bytes));
    if (!r.step.empty()) std::printf("  step    %s\n", r.step.c_str());
  }
  std::printf("images:\n");
  // The images come from the last row, unlike the heading. One without a digest is listed as not
  // read, with its recorded size.
  for (const records::ImageRecord& im : rows.back().images)
    std::printf("  %s\n    sha256 %s  %llu bytes\n", im.path.c_str(), im.sha256.empty() ? "(not read)" : im.sha256.c_str(),
                static_cast<unsigned long long>(im.size));
  std::printf("log       %s\n", first.logPath.empty() ? "-" : first.logPath.c_str());
  return 0;
}

}  // namespace

// Written by hand, separately from Parse: an option added or changed there must be changed here
// too.
std::string RecordsHelpText() {
  return "Usage: velastro-cli records [FILTER]... [--json | --csv]\n"
         "  or:  velastro-cli records --show FLASH-ID [--json]\n"
         "  or:  velastro-cli records sync [--records-to URL]\n"
         "  or:  velastro-cli records init-db URL\n"
         "The record of every flash (one row per attempt), newest first.\n"
         "  --since DATE       flashes started at or after DATE (2026-12-18, or\n"
         "                     2026-12-18T10:30:00Z; times are UTC)\n"
         "  --until DATE       flashes started before DATE (a date alone: to its end)\n"
         "  --serial S         the board with serial S (any case)\n"
         "  --result R         done, warn, failed, stopped, running, or\n"
         "                     \"ended with its process\"\n"
         "  --station NAME     flashes of one station\n"
         "  --limit N          the newest N rows\n"
         "  --json, --csv      as JSON, or CSV for a spreadsheet\n"
         "  --show FLASH-ID    one flash: its attempts, its images' SHA-256, its log file\n"
         "  --records FILE     the records file (also VELASTRO_RECORDS; default\n"
         "                     ~/.local/share/velastro/records.sqlite)\n"
         "  sync               send the rows that wait for the line's PostgreSQL database\n"
         "                     (--records-to URL or VELASTRO_RECORDS_URL) and say how many\n"
         "  init-db URL        create the line database's tables, or bring them up to date\n"
         "The password of a line database comes from ~/.pgpass or PGPASSWORD, never from\n"
         "a URL. Exit status: 0 done, 1 not found or not sent, 2 usage or file error.\n";
}

// The order of the steps matters: help and init-db come before the test for a records file because
// they do not use one, and the file is opened here only for List and Show.
int RecordsCommand(const std::vector<std::string>& args) {
  std::string error;
  const std::optional<RecordsArgs> a = Parse(args, &error);
  if (!a) {
    std::fprintf(stderr, "velastro-cli: %s\n%s", error.c_str(), RecordsHelpText().c_str());
    return 2;
  }
  if (a->action == RecordsArgs::Action::Help) {
    std::fputs(RecordsHelpText().c_str(), stdout);
    return 0;
  }
  if (a->action == RecordsArgs::Action::InitDb) {
#if VX_LINE_DATABASE
    // An empty text means success; anything else is the reason, and gives status 1.
    if (std::string why = records::InitLineDatabase(a->url); !why.empty()) {
      std::fprintf(stderr, "velastro-cli: records init-db: %s\n", why.c_str());
      return 1;
    }
    std::printf("the line's database is ready\n");
    return 0;
#else
    std::fprintf(stderr, "velastro-cli: this build has no line database\n");
    return 2;
#endif
  }
  if (a->file.empty()) {
    std::fprintf(stderr, "velastro-cli: no home folder: name the records file with --records FILE\n");
    return 2;
  }
  if (a->action == RecordsArgs::Action::Sync) {
#if VX_LINE_DATABASE
    const records::SyncResult r = records::SyncRecords(a->url, a->file);
    // The counts are printed even when an error follows, so a partly finished sync shows how far
    // it got.
    std::printf("%d record(s) sent, %d waiting\n", r.sent, r.waiting);
    if (!r.error.empty()) std::fprintf(stderr, "velastro-cli: records sync: %s\n", r.error.c_str());
    // Rows still waiting count as not sent: 5 sent and 2 waiting returns 1 even without an error
    // text.
    return r.error.empty() && r.waiting == 0 ? 0 : 1;
#else
    std::fprintf(stderr, "velastro-cli: this build has no line database\n");
    return 2;
#endif
  }
  std::string why;
  // The store belongs to this function; Show and List only borrow it, and it is closed on return.
  std::unique_ptr<records::RecordStore> store = records::RecordStore::Open(a->file, false, &why);
  if (!store) {
    std::fprintf(stderr, "velastro-cli: %s\n", why.c_str());
    return 2;
  }
  return a->action == RecordsArgs::Action::Show ? Show(*a, *store) : List(*a, *store);
}

}  // namespace cli
