// Finished flashes stay on the page for a while after their process has gone,
// so a board that just ended is seen with its result, not just vanishing.
// The file is read with SQLite directly and read-only: opening it through the
// store would bring an older schema up to date, and the page never writes.
#include "station/records_file_source.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>

#include "records/record_store.h"
#include "records/records_path.h"
#include "station/record_query.h"

namespace station {
namespace {

constexpr int kFinishedShownMinutes = 15;
// A process refreshes its row about once a second; one that has not for this
// long was killed, and its rows wait for the next start to be cleaned.
constexpr int kStaleSeconds = 10;
constexpr int kBusyMs = 2000;

std::string UtcSecondsAgo(int seconds) {
  const std::time_t t = std::time(nullptr) - seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

class Query {
 public:
  Query(sqlite3* db, const std::string& sql) { ok_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Query() { sqlite3_finalize(stmt_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& Bind(const std::string& value) {
    sqlite3_bind_text(stmt_, ++bound_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Next() { return ok_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  std::string Text(int i) const {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    return t == nullptr ? std::string() : reinterpret_cast<const char*>(t);
  }
  std::int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  double Real(int i, double none) const {
    return sqlite3_column_type(stmt_, i) == SQLITE_NULL ? none : sqlite3_column_double(stmt_, i);
  }
  bool Ok() const { return ok_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
  int bound_ = 0;
};

const char* const kRecordColumns =
    "flash_id, attempt, station, operator, program, version, script_path, script_sha256, started_utc, ended_utc,"
    " port, location, serial, result, reason, step, bytes, seconds, log_path";

FlashRecord RecordFrom(const Query& q) {
  FlashRecord r;
  r.id = q.Text(0);
  r.attempt = static_cast<int>(q.Int(1));
  r.station = q.Text(2);
  r.operatorName = q.Text(3);
  r.program = q.Text(4);
  r.version = q.Text(5);
  r.script = q.Text(6);
  r.scriptSha256 = q.Text(7);
  r.start = q.Text(8);
  r.end = q.Text(9);
  r.port = q.Text(10);
  r.location = q.Text(11);
  r.serial = q.Text(12);
  r.result = q.Text(13);
  r.reason = q.Text(14);
  r.step = q.Text(15);
  r.bytes = static_cast<std::uint64_t>(q.Int(16));
  r.seconds = q.Real(17, 0);
  r.logPath = q.Text(18);
  return r;
}

class RecordsFile : public StationSource {
 public:
  explicit RecordsFile(std::string path) : path_(std::move(path)) {}
  ~RecordsFile() override { sqlite3_close(db_); }

  std::vector<LiveBoard> Boards() override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<LiveBoard> boards;
    if (!Opened()) return boards;
    std::set<std::string> live;
    Query q(db_,
            "SELECT p.station, l.pid, l.flash_id, l.port, l.location, l.serial, l.result, l.step, l.progress,"
            " l.rate_mbps, l.eta_seconds, l.reason, l.attempt, l.updated_utc,"
            " (julianday(CASE WHEN f.ended_utc <> '' THEN f.ended_utc ELSE l.updated_utc END)"
            "  - julianday(f.started_utc)) * 86400"
            " FROM live_board l JOIN process p USING (host, pid, process_start)"
            " LEFT JOIN flash f ON f.flash_id = l.flash_id AND f.attempt = l.attempt"
            " WHERE l.result <> 'listed' AND p.updated_utc >= ?");
    q.Bind(UtcSecondsAgo(kStaleSeconds));
    while (q.Next()) {
      LiveBoard b;
      b.station = q.Text(0);
      b.pid = static_cast<long>(q.Int(1));
      b.flashId = q.Text(2);
      b.port = q.Text(3);
      b.location = q.Text(4);
      b.serial = q.Text(5);
      b.result = q.Text(6);
      b.step = q.Text(7);
      b.progress = q.Real(8, 0);
      b.rateMBps = q.Real(9, 0);
      b.etaSeconds = q.Real(10, -1);
      b.reason = q.Text(11);
      b.attempt = static_cast<int>(q.Int(12));
      b.updated = q.Text(13);
      b.seconds = std::max(0.0, q.Real(14, 0));
      live.insert(b.flashId + "/" + std::to_string(b.attempt));
      boards.push_back(std::move(b));
    }
    Query done(db_, std::string("SELECT ") + kRecordColumns +
                        ", pid FROM flash WHERE result <> 'running' AND ended_utc >= ? ORDER BY ended_utc DESC LIMIT 100");
    done.Bind(UtcSecondsAgo(kFinishedShownMinutes * 60));
    while (done.Next()) {
      const FlashRecord r = RecordFrom(done);
      if (live.count(r.id + "/" + std::to_string(r.attempt)) != 0) continue;
      LiveBoard b;
      b.station = r.station;
      b.pid = static_cast<long>(done.Int(19));
      b.flashId = r.id;
      b.port = r.port;
      b.location = r.location;
      b.serial = r.serial;
      b.result = r.result;
      b.step = r.step;
      b.progress = r.result == "done" || r.result == "warn" ? 1 : 0;
      b.seconds = r.seconds;
      b.rateMBps = r.seconds > 0 ? static_cast<double>(r.bytes) / 1e6 / r.seconds : 0;
      b.reason = r.reason;
      b.attempt = r.attempt;
      b.updated = r.end;
      boards.push_back(std::move(b));
    }
    return boards;
  }

  std::vector<FlashRecord> Records(const RecordFilter& f) override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<FlashRecord> out;
    if (!Opened()) return out;
    std::string where = " WHERE 1";
    std::vector<std::string> args;
    auto add = [&](const std::string& value, const char* clause) {
      if (value.empty()) return;
      where += clause;
      args.push_back(value);
    };
    add(f.since, " AND started_utc >= ?");
    add(f.until, " AND started_utc < ?");
    add(f.serial, " AND serial = ?");
    add(f.result, " AND result = ?");
    add(f.station, " AND station = ?");
    std::string sql = std::string("SELECT ") + kRecordColumns + " FROM flash" + where + " ORDER BY started_utc DESC, attempt DESC";
    if (f.limit > 0) sql += " LIMIT " + std::to_string(f.limit);
    Query q(db_, sql);
    for (const std::string& a : args) q.Bind(a);
    while (q.Next()) out.push_back(RecordFrom(q));
    for (FlashRecord& r : out) LoadImages(&r);
    return out;
  }

  std::optional<FlashRecord> Record(const std::string& id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!Opened()) return std::nullopt;
    // The flash's last attempt: the id names the flash.
    Query q(db_, std::string("SELECT ") + kRecordColumns + " FROM flash WHERE flash_id = ? ORDER BY attempt DESC LIMIT 1");
    q.Bind(id);
    if (!q.Next()) return std::nullopt;
    FlashRecord r = RecordFrom(q);
    LoadImages(&r);
    return r;
  }

  std::string Problem() override {
    std::lock_guard<std::mutex> guard(mutex_);
    Opened();
    return problem_;
  }

 private:
  // Under mutex_. Opens the file when it is not open yet; false (with problem_) when it cannot be read.
  bool Opened() {
    if (db_ != nullptr) return true;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      problem_ = "the records file " + path_ + " cannot be read" + (db_ ? std::string(": ") + sqlite3_errmsg(db_) : "");
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    int schema = -1;
    {
      Query version(db_, "PRAGMA user_version");  // finalized before a close
      if (version.Next()) schema = static_cast<int>(version.Int(0));
    }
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

  void LoadImages(FlashRecord* r) {
    Query q(db_, "SELECT word, path, sha256, size FROM flash_image WHERE flash_id = ? ORDER BY word");
    q.Bind(r->id);
    while (q.Next()) r->images.push_back(ImageRecord{q.Text(0), q.Text(1), q.Text(2), static_cast<std::uint64_t>(q.Int(3))});
  }

  const std::string path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string problem_;
};

}  // namespace

std::unique_ptr<StationSource> OpenRecordsFile(const std::string& path) {
  return std::make_unique<RecordsFile>(path.empty() ? records::DefaultRecordsPath() : path);
}

}  // namespace station
