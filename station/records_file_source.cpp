// Finished flashes stay on the page for a while after their process has gone,
// so a board that just ended is seen with its result, not just vanishing.
// The file is read with SQLite directly and read-only: opening it through the
// store would bring an older schema up to date, and the page never writes.
#include "station/records_file_source.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "records/record_rows.h"
#include "records/record_store.h"
#include "records/records_path.h"
#include "station/record_query.h"

namespace station {
namespace {

constexpr int kFinishedShownMinutes = 15;
// A process refreshes its row about once a second; one that has not for this
// long was killed, and its rows wait for the next start to be cleaned.
constexpr int kStaleSeconds = 10;
// How long SQLite keeps retrying on a lock held by another connection; other callers of this
// source queue on mutex_ meanwhile.
constexpr int kBusyMs = 2000;

std::string UtcSecondsAgo(int seconds) {
  return records::UtcAt(std::chrono::system_clock::now() - std::chrono::seconds(seconds));
}

// Moves the texts out of f, which is spent afterwards. Missing seconds become 0, and each image is
// named by its position, "0" for the first.
FlashRecord Shown(records::FlashRecord&& f) {
  FlashRecord r;
  r.id = std::move(f.flashId);
  r.attempt = f.attempt;
  r.station = std::move(f.station);
  r.operatorName = std::move(f.operatorName);
  r.program = std::move(f.program);
  r.version = std::move(f.version);
  r.script = std::move(f.scriptPath);
  r.scriptSha256 = std::move(f.scriptSha256);
  r.start = std::move(f.startedUtc);
  r.end = std::move(f.endedUtc);
  r.port = std::move(f.port);
  r.location = std::move(f.location);
  r.serial = std::move(f.serial);
  r.result = std::move(f.result);
  r.reason = std::move(f.reason);
  r.step = std::move(f.step);
  r.bytes = f.bytes;
  r.seconds = f.seconds.value_or(0);
  r.logPath = std::move(f.logPath);
  for (std::size_t i = 0; i < f.images.size(); ++i)
    r.images.push_back({std::to_string(i), std::move(f.images[i].path), std::move(f.images[i].sha256), f.images[i].size});
  return r;
}

// A negative time, as when a start lies after the last update, is shown as 0; an unknown remaining
// time becomes -1.
LiveBoard Shown(records::LiveBoard&& l, std::string station, long pid, double seconds) {
  LiveBoard b;
  b.station = std::move(station);
  b.pid = pid;
  b.flashId = std::move(l.flashId);
  b.port = std::move(l.port);
  b.location = std::move(l.location);
  b.serial = std::move(l.serial);
  b.result = std::move(l.result);
  b.step = std::move(l.step);
  b.progress = l.progress;
  b.rateMBps = l.rateMBps;
  b.seconds = std::max(0.0, seconds);
  b.etaSeconds = l.etaSeconds.value_or(-1);
  b.reason = std::move(l.reason);
  b.attempt = l.attempt;
  b.updated = std::move(l.updatedUtc);
  return b;
}

// A flash that has ended, as its board's last live row would have shown it.
records::LiveBoard Ended(const records::FlashRecord& r) {
  records::LiveBoard b;
  b.port = r.port;
  b.location = r.location;
  b.serial = r.serial;
  b.flashId = r.flashId;
  b.attempt = r.attempt;
  b.step = r.step;
  // Only done and warn count as complete; another result shows 0 however far the flash got.
  b.progress = r.result == "done" || r.result == "warn" ? 1 : 0;
  const double seconds = r.seconds.value_or(0);
  // The average over the whole flash: 3000000000 bytes in 120 seconds give 25. Without a duration
  // it stays 0 instead of dividing by zero.
  b.rateMBps = seconds > 0 ? static_cast<double>(r.bytes) / 1e6 / seconds : 0;
  b.result = r.result;
  b.reason = r.reason;
  b.updatedUtc = r.endedUtc;
  return b;
}

// Holds one read-only connection, opened on first use. Each public method keeps mutex_ for its
// whole run, because db_ and problem_ are shared. When Opened fails the queries give an empty
// result and the next call tries again, so a file that appears later is picked up.
class RecordsFile : public StationSource {
 public:
  explicit RecordsFile(std::string path) : path_(std::move(path)) {}
  ~RecordsFile() override { sqlite3_close(db_); }

  // Live rows come first, then flashes that ended in the last 15 minutes, newest first and at most
  // 100.
  std::vector<LiveBoard> Boards() override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<LiveBoard> boards;
    if (!Opened()) return boards;
    std::set<std::string> live;
    // julianday counts days, hence the 86400. An ended flash is timed to its end, another to its
    // row's last update; without a flash row the LEFT JOIN makes the difference NULL, which is
    // read as 0 below.
    records::Statement q(db_, std::string("SELECT ") + records::kLiveColumns + ", process.station, live_board.pid,"
                              " (julianday(CASE WHEN f.ended_utc <> '' THEN f.ended_utc ELSE live_board.updated_utc END)"
                              "  - julianday(f.started_utc)) * 86400"
                              " FROM live_board JOIN process USING (host, pid, process_start)"
                              " LEFT JOIN flash f ON f.flash_id = live_board.flash_id AND f.attempt = live_board.attempt"
                              " WHERE live_board.result <> 'listed' AND process.updated_utc >= ?");
    q.Text(1, UtcSecondsAgo(kStaleSeconds));
    while (q.Next()) {
      // Columns count from 0, so these three rely on kLiveColumns naming exactly 13; one added
      // there shifts them.
      LiveBoard b = Shown(records::ReadLive(q), q.ColText(13), static_cast<long>(q.ColInt(14)), q.ColReal(15).value_or(0));
      // Built before b is moved from. The attempt is part of the key, so an earlier attempt of a
      // flash that is live again keeps its own row.
      live.insert(b.flashId + "/" + std::to_string(b.attempt));
      boards.push_back(std::move(b));
    }
    records::Statement done(db_, std::string("SELECT ") + records::kFlashColumns +
                                     " FROM flash WHERE result <> 'running' AND ended_utc >= ? ORDER BY ended_utc DESC LIMIT 100");
    done.Text(1, UtcSecondsAgo(kFinishedShownMinutes * 60));
    while (done.Next()) {
      const records::FlashRecord r = records::ReadFlash(done);
      if (live.count(r.flashId + "/" + std::to_string(r.attempt)) != 0) continue;
      boards.push_back(Shown(Ended(r), r.station, static_cast<long>(r.process.pid), r.seconds.value_or(0)));
    }
    return boards;
  }

  std::vector<FlashRecord> Records(const RecordFilter& f) override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<FlashRecord> out;
    if (!Opened()) return out;
    // Filled by position: the first five are all texts, so a changed field order would mix them up
    // without a compile error.
    const records::RecordFilter filter{f.since, f.until, f.serial, f.result, f.station, f.limit};
    for (records::FlashRecord& r : records::SelectFlashes(db_, filter)) out.push_back(Shown(WithImages(std::move(r))));
    return out;
  }

  std::optional<FlashRecord> Record(const std::string& id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!Opened()) return std::nullopt;
    // The flash's last attempt: the id names the flash.
    records::Statement q(db_, std::string("SELECT ") + records::kFlashColumns +
                                  " FROM flash WHERE flash_id = ? ORDER BY attempt DESC LIMIT 1");
    q.Text(1, id);
    if (!q.Next()) return std::nullopt;
    return Shown(WithImages(records::ReadFlash(q)));
  }

  // Calls Opened for its effect on problem_, so even a first call gets the reason; the text is
  // empty once the file is open.
  std::string Problem() override {
    std::lock_guard<std::mutex> guard(mutex_);
    Opened();
    return problem_;
  }

 private:
  // Under mutex_. Opens the file when it is not open yet; false (with problem_) when it cannot be read.
  bool Opened() {
    if (db_ != nullptr) return true;
    // Without the create flag a missing file is an error and is not made.
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      problem_ = "the records file " + path_ + " cannot be read" + (db_ ? std::string(": ") + sqlite3_errmsg(db_) : "");
      // SQLite usually hands back a handle even when opening fails; it still has to be closed,
      // after its message has been read.
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    // Opening need not read the content, so a file that is no database shows up here: the query
    // gives no row and -1 remains.
    int schema = -1;
    {
      records::Statement version(db_, "PRAGMA user_version");  // finalized before a close
      if (version.Next()) schema = static_cast<int>(version.ColInt(0));
    }
    // Only an exact match passes, since the queries name the columns of one schema. SQLite reports
    // 0 where no version was ever set.
    if (schema != records::kSchemaVersion) {
      problem_ = "the records file " + path_ +
                 (schema > records::kSchemaVersion ? " was written by a newer Velastro"
                  : schema < 0                     ? " is not a records file"
                  : schema == 0                    ? " holds no records yet"
                                                   : " has an older form; a run brings it up to date");
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    problem_.clear();
    return true;
  }

  // Images are looked up by flash id alone, without the attempt. Needs db_ open and mutex_ held.
  records::FlashRecord WithImages(records::FlashRecord&& r) {
    r.images = records::ReadImages(db_, r.flashId);
    return std::move(r);
  }

  const std::string path_;
  std::mutex mutex_;
  // Non-null between calls only after the schema check has passed, which lets Opened return early
  // on it.
  sqlite3* db_ = nullptr;
  std::string problem_;
};

}  // namespace

// The database is not opened here; a file that cannot be read is reported by Problem.
std::unique_ptr<StationSource> OpenRecordsFile(const std::string& path) {
  return std::make_unique<RecordsFile>(path.empty() ? records::DefaultRecordsPath() : path);
}

}  // namespace station
