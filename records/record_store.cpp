/*
 * Keeps flash rows, their images and the live state of running processes in one SQLite file that
 * several processes may open at once. Open finds out whose file it is before it changes anything,
 * then switches it to WAL and migrates it. The methods that change rows take the write lock with
 * BEGIN IMMEDIATE and commit or roll back as a whole. A flash row enters through Write with sent =
 * 0, shows up in Unsent once its result is no longer 'running', and leaves that queue through
 * MarkSent. EndRowsOfGoneProcesses closes the rows whose process did not live to do so.
 */
#include "records/record_store.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/utf8_path.h"
#include "platform/process_identity.h"
#include "platform/sys.h"
#include "records/record_rows.h"

namespace records {
namespace {

// "VLST": a records file, whatever its schema.
constexpr int kApplicationId = 0x564C5354;

// Each step takes the schema from version i to i + 1.
const char* const kMigrations[] = {
    // 1: the flashes and their images.
    "CREATE TABLE flash ("
    " flash_id TEXT NOT NULL, attempt INTEGER NOT NULL,"
    " station TEXT NOT NULL, operator TEXT NOT NULL DEFAULT '', program TEXT NOT NULL, version TEXT NOT NULL,"
    " script_path TEXT NOT NULL, script_sha256 TEXT NOT NULL DEFAULT '',"
    " started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL DEFAULT '',"
    " port TEXT NOT NULL DEFAULT '', location TEXT NOT NULL DEFAULT '', serial TEXT NOT NULL DEFAULT '',"
    " result TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', step TEXT NOT NULL DEFAULT '',"
    " bytes INTEGER NOT NULL DEFAULT 0, seconds REAL, log_path TEXT NOT NULL DEFAULT '',"
    " host TEXT NOT NULL, pid INTEGER NOT NULL, process_start INTEGER NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (flash_id, attempt));"
    "CREATE INDEX flash_by_start ON flash(started_utc);"
    "CREATE INDEX flash_by_serial ON flash(serial);"
    "CREATE INDEX flash_running ON flash(host) WHERE result = 'running';"
    "CREATE INDEX flash_unsent ON flash(started_utc) WHERE sent = 0 AND result <> 'running';"
    "CREATE TABLE flash_image ("
    " flash_id TEXT NOT NULL, word INTEGER NOT NULL, path TEXT NOT NULL,"
    " sha256 TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (flash_id, word));",
    // 2: the processes that run now and their boards' live state.
    "CREATE TABLE process ("
    " host TEXT NOT NULL, pid INTEGER NOT NULL, process_start INTEGER NOT NULL,"
    " program TEXT NOT NULL, version TEXT NOT NULL, station TEXT NOT NULL, operator TEXT NOT NULL DEFAULT '',"
    " script_path TEXT NOT NULL DEFAULT '', started_utc TEXT NOT NULL, updated_utc TEXT NOT NULL,"
    " PRIMARY KEY (host, pid, process_start));"
    "CREATE TABLE live_board ("
    " host TEXT NOT NULL, pid INTEGER NOT NULL, process_start INTEGER NOT NULL, slot INTEGER NOT NULL,"
    " port TEXT NOT NULL, location TEXT NOT NULL DEFAULT '', serial TEXT NOT NULL DEFAULT '',"
    " flash_id TEXT NOT NULL DEFAULT '', attempt INTEGER NOT NULL DEFAULT 0, step TEXT NOT NULL DEFAULT '',"
    " progress REAL NOT NULL DEFAULT 0, rate_mbps REAL NOT NULL DEFAULT 0, eta_seconds REAL,"
    " result TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', updated_utc TEXT NOT NULL,"
    " PRIMARY KEY (host, pid, process_start, port));",
};
// Migrate indexes the array by schema version, so a new step and a higher kSchemaVersion must come
// together. Files in use have already run the earlier steps and will not run them again, so a
// change to the schema goes into a new entry at the end.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

// Open turns on extended result codes, which keep the primary code in the low byte:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
bool Busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Switching a new file to WAL needs it alone, and SQLite's busy wait does not
// cover that (the switch upgrades the statement's own read lock): processes
// opening one new file at once find it locked until the first has switched it.
int ExecWhileBusy(sqlite3* db, const char* sql, int timeoutMs) {
  // The statement runs once before the clock is looked at, so a timeout of 0 still makes one
  // attempt. A steady clock keeps the wait right when the system time is set.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int rc = Exec(db, sql);
  while (Busy(rc) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rc = Exec(db, sql);
  }
  return rc;
}

std::optional<std::int64_t> Pragma(sqlite3* db, const char* sql, int* rc) {
  Statement s(db, sql);
  *rc = s.Step();
  if (*rc != SQLITE_ROW) return std::nullopt;
  *rc = SQLITE_OK;
  return s.ColInt(0);
}

// Takes primary or extended codes. The default text comes from sqlite3_errmsg, which speaks of the
// latest call on the connection, not of rc; without a connection the text is looked up from rc
// itself.
std::string Describe(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOTADB: return "it is not a database (damaged, or another kind of file)";
    case SQLITE_CORRUPT: return "the database is damaged";
    case SQLITE_READONLY: return "it is read-only";
    case SQLITE_CANTOPEN: return "it cannot be opened";
    case SQLITE_FULL: return "the disk is full";
    default: return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
}

}  // namespace

std::string UtcNow() { return UtcAt(std::chrono::system_clock::now()); }

// The fields have fixed widths and run from year to millisecond, so for four-digit years text
// order is time order; the ORDER BY and range tests on started_utc depend on that. The time_t
// carries whole seconds, so the milliseconds come from the remainder: 12345 ms since the epoch
// gives second 12 and ".345".
std::string UtcAt(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

RecordStore::~RecordStore() { sqlite3_close_v2(db_); }

std::unique_ptr<RecordStore> RecordStore::Open(const std::string& path, bool create, std::string* why,
                                               int targetVersion, int busyTimeoutMs) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = utf8::PathOf(path);
  // Taken before SQLite can create the file, because a missing file is an error without create and
  // a reason to make its folder with it.
  const bool existed = fs::exists(file, ec);
  if (!existed && !create) {
    *why = "there is no records file " + path;
    return nullptr;
  }
  if (existed && fs::is_directory(file, ec)) {
    *why = "cannot keep records in " + path + ": it is a folder";
    return nullptr;
  }
  if (!existed) {
    const fs::path folder = file.parent_path();
    // A failure here is not reported on its own: without the folder the open below fails and gives
    // the reason.
    if (!folder.empty()) fs::create_directories(folder, ec);
  }
  sqlite3* db = nullptr;
  // Without create the CREATE flag stays off too, so a file that vanishes after the check above is
  // not made anew as an empty one.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  // SQLite takes UTF-8 file names, as the records' paths are.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    *why = "cannot open records file " + path + ": " + Describe(db, rc);
    // SQLite usually hands back a connection even when opening fails, and it must be closed; for a
    // null one the close does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // From here the store owns the connection, so the early returns below close it through the
  // destructor.
  std::unique_ptr<RecordStore> store(new RecordStore(db, path));
  sqlite3_busy_timeout(db, busyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // Read before anything is written: a file that is not ours is never touched.
  // One read transaction, so that another process creating the tables meanwhile
  // is seen before or after, never half (an id of 0 beside its tables).
  rc = Exec(db, "BEGIN");
  // Each read runs only if the one before gave a value, so rc still holds the first failure and a
  // filled tables means that all three succeeded.
  const auto app = rc == SQLITE_OK ? Pragma(db, "PRAGMA application_id", &rc) : std::nullopt;
  const auto version = app ? Pragma(db, "PRAGMA user_version", &rc) : std::nullopt;
  const auto tables = version ? Pragma(db, "SELECT count(*) FROM sqlite_schema", &rc) : std::nullopt;
  // Nothing was written, so either word merely ends the read transaction; it has to end before the
  // journal mode can change.
  Exec(db, tables ? "COMMIT" : "ROLLBACK");
  if (!tables) {
    *why = "cannot read records file " + path + ": " + Describe(db, rc);
    return nullptr;
  }
  // An id of 0 is accepted only for an empty database: version 0 and no tables, as in a file just
  // created. A database with id 0 and one table may be some other program's that never set an id,
  // so it is refused.
  if (*app != kApplicationId && !(*app == 0 && *version == 0 && *tables == 0)) {
    *why = "records file " + path + " belongs to another program; it is left as it is";
    return nullptr;
  }
  // Checked ahead of the WAL switch, since that switch already writes to the file.
  if (*version > kSchemaVersion) {
    *why = "records file " + path + " has schema version " + std::to_string(*version) +
           ", newer than this program knows (" + std::to_string(kSchemaVersion) + "); it is left as it is";
    return nullptr;
  }
  // WAL lets readers go on while one process writes. The mode is stored in the file, so later
  // opens find it set.
  rc = ExecWhileBusy(db, "PRAGMA journal_mode=WAL", busyTimeoutMs);
  // In WAL mode FULL syncs the log at each commit, so a committed row outlasts a power cut; NORMAL
  // could lose the latest ones. The setting belongs to the connection and is not kept in the file,
  // so it is made at each open.
  if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA synchronous=FULL");
  if (rc != SQLITE_OK) {
    *why = "cannot use records file " + path + ": " + Describe(db, rc);
    return nullptr;
  }
  if (!store->Migrate(targetVersion, why)) return nullptr;
  return store;
}

// Closing the last connection normally copies the WAL into the database and deletes it. This turns
// that off for this connection, so its close leaves both as they are.
void RecordStore::LeaveAsItIs() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

// Gives -1 when the version cannot be read, which differs from 0, the version of a new file.
int RecordStore::SchemaVersionOnFile() {
  int rc = 0;
  return static_cast<int>(Pragma(db_, "PRAGMA user_version", &rc).value_or(-1));
}

// Runs the missing steps in a single transaction. SQLite's table changes and user_version roll
// back with it, so a failure half way leaves the old schema with its old number. The write lock is
// taken at the start, so two processes opening a new file cannot both create the tables.
bool RecordStore::Migrate(int targetVersion, std::string* why) {
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) {
    *why = "cannot use records file " + path_ + ": " + Describe(db_, rc);
    return false;
  }
  // Read again under the lock: another process may have migrated meanwhile.
  int version = SchemaVersionOnFile();
  if (version > kSchemaVersion) {
    Exec(db_, "ROLLBACK");
    *why = "records file " + path_ + " has a newer schema than this program knows; it is left as it is";
    return false;
  }
  // kMigrations[version] leads from version to version + 1. With target 2, a file at 0 runs
  // entries 0 and 1, a file at 1 runs entry 1, and a file at 2 runs none. A file above the target
  // but known to this program is not taken back.
  for (; version < targetVersion && rc == SQLITE_OK; ++version) {
    rc = Exec(db_, kMigrations[version]);
    if (rc == SQLITE_OK)
      rc = Exec(db_, ("PRAGMA user_version=" + std::to_string(version + 1)).c_str());
  }
  if (rc == SQLITE_OK) rc = Exec(db_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
  if (rc == SQLITE_OK) rc = Exec(db_, "COMMIT");
  // The reason is read ahead of the ROLLBACK, which as the latest call would replace the
  // connection's message.
  if (rc != SQLITE_OK) {
    *why = "cannot bring records file " + path_ + " to schema " + std::to_string(targetVersion) + ": " +
           Describe(db_, rc);
    Exec(db_, "ROLLBACK");
    return false;
  }
  return true;
}

// Ends what processes of this host left behind and returns how many flash rows that closed; 0 also
// when the lock or a statement failed and nothing was changed. Processes are looked up on this
// machine, so host must be its own name: another machine's pids mean nothing here.
int RecordStore::EndRowsOfGoneProcesses(const std::string& host) {
  std::vector<ProcessId> gone;
  {
    // The UNION also finds processes without a running flash, whose process and live_board rows
    // would otherwise stay, and drops duplicates.
    Statement s(db_, "SELECT DISTINCT pid, process_start FROM flash WHERE result = 'running' AND host = ?"
                     " UNION SELECT pid, process_start FROM process WHERE host = ?");
    s.Text(1, host).Text(2, host);
    while (s.Step() == SQLITE_ROW) {
      const auto pid = static_cast<std::uint32_t>(s.ColInt(0));
      const auto start = static_cast<std::uint64_t>(s.ColInt(1));
      // A pid alone is not enough, since the system reuses them: a different start time means that
      // the recorded process is gone even though its number is in use.
      if (sys::ProcessStartTime(pid) != start) gone.push_back({host, pid, start});
    }
  }
  // The search ran without the write lock, so an ordinary start with nothing to clean up does not
  // hold up other writers.
  if (gone.empty() || Exec(db_, "BEGIN IMMEDIATE") != SQLITE_OK) return 0;
  int ended = 0;
  // The test for 'running' is made again under the lock, so a result written since the search is
  // kept. An ended_utc already there is kept too. With the new result the row meets Unsent's
  // condition and goes on to the server.
  Statement end(db_, "UPDATE flash SET result = ?, ended_utc = CASE ended_utc WHEN '' THEN ? ELSE ended_utc END"
                     " WHERE result = 'running' AND host = ? AND pid = ? AND process_start = ?");
  Statement live(db_, "DELETE FROM live_board WHERE host = ? AND pid = ? AND process_start = ?");
  Statement proc(db_, "DELETE FROM process WHERE host = ? AND pid = ? AND process_start = ?");
  // The end is not known: the time it was found gone stands for it.
  const std::string now = UtcNow();
  bool ok = true;
  for (const ProcessId& p : gone) {
    end.Text(1, kEndedWithProcess).Text(2, now).Text(3, host).Int(4, p.pid).Int(5, static_cast<std::int64_t>(p.startTime));
    ok = ok && end.Step() == SQLITE_DONE;
    // Counts the UPDATE just run, so it has to come before the two deletes, which set the number
    // anew.
    ended += sqlite3_changes(db_);
    end.Reset();
    for (Statement* s : {&live, &proc}) {
      s->Text(1, host).Int(2, p.pid).Int(3, static_cast<std::int64_t>(p.startTime));
      ok = ok && s->Step() == SQLITE_DONE;
      s->Reset();
    }
  }
  if (!ok || Exec(db_, "COMMIT") != SQLITE_OK) {
    Exec(db_, "ROLLBACK");
    return 0;
  }
  return ended;
}

// Writes a batch whole or not at all. Flashes and images are upserts and live boards are replaced,
// so a batch that came back Busy can be written again without doubling rows. Busy means that
// another connection held the lock; other errors give Failed.
WriteResult RecordStore::Write(const Batch& batch, const ProcessId& process, const RunContext* context,
                               std::string* error) {
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  // Also serves a failed BEGIN, where there is no transaction and the ROLLBACK has no effect.
  auto fail = [&](int code) {
    Exec(db_, "ROLLBACK");
    *error = Describe(db_, code);
    return Busy(code) ? WriteResult::Busy : WriteResult::Failed;
  };
  if (rc != SQLITE_OK) return fail(rc);
  const auto start = static_cast<std::int64_t>(process.startTime);
  if (!batch.flashes.empty() || !batch.images.empty()) {
    // Numbered parameters let the update reuse the bound values. A later write of the same
    // (flash_id, attempt) changes the hash, end, port, serial, result and progress, but station,
    // program, start and process stay as first inserted. sent goes back to 0, so a row changed
    // after it was sent is sent again with its new content.
    Statement up(db_,
                 "INSERT INTO flash (flash_id, attempt, station, operator, program, version, script_path,"
                 " script_sha256, started_utc, ended_utc, port, location, serial, result, reason, step, bytes,"
                 " seconds, log_path, host, pid, process_start) VALUES"
                 " (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)"
                 " ON CONFLICT (flash_id, attempt) DO UPDATE SET script_sha256 = ?8, ended_utc = ?10, port = ?11,"
                 " location = ?12, serial = ?13, result = ?14, reason = ?15, step = ?16, bytes = ?17, seconds = ?18,"
                 " sent = 0");
    Statement image(db_, "INSERT INTO flash_image (flash_id, word, path, sha256, size) VALUES (?, ?, ?, ?, ?)"
                         " ON CONFLICT (flash_id, word) DO UPDATE SET sha256 = excluded.sha256, size = excluded.size");
    // The position in the list becomes word, so the order must be the same on each write. For a
    // word already there the hash and size are replaced and the path is kept. False leaves the
    // SQLite code in rc for the caller's fail(rc).
    auto addImages = [&](const std::string& id, const std::vector<ImageRecord>& images) {
      for (std::size_t i = 0; i < images.size(); ++i) {
        image.Text(1, id).Int(2, static_cast<std::int64_t>(i)).Text(3, images[i].path).Text(4, images[i].sha256);
        image.Int(5, static_cast<std::int64_t>(images[i].size));
        if ((rc = image.Step()) != SQLITE_DONE) return false;
        image.Reset();
      }
      return true;
    };
    // These images come with an id alone, so they can be stored without writing the flash row
    // again.
    for (const auto& [id, images] : batch.images)
      if (!addImages(id, images)) return fail(rc);
    for (const FlashRecord& f : batch.flashes) {
      up.Text(1, f.flashId).Int(2, f.attempt).Text(3, f.station).Text(4, f.operatorName).Text(5, f.program);
      up.Text(6, f.version).Text(7, f.scriptPath).Text(8, f.scriptSha256).Text(9, f.startedUtc).Text(10, f.endedUtc);
      up.Text(11, f.port).Text(12, f.location).Text(13, f.serial).Text(14, f.result).Text(15, f.reason);
      up.Text(16, f.step).Int(17, static_cast<std::int64_t>(f.bytes)).Real(18, f.seconds).Text(19, f.logPath);
      up.Text(20, process.host).Int(21, process.pid).Int(22, start);
      if ((rc = up.Step()) != SQLITE_DONE) return fail(rc);
      up.Reset();
      if (!addImages(f.flashId, f.images)) return fail(rc);
    }
  }
  // The live state is a full snapshot: this process's old boards go first, so one missing from the
  // new list disappears. A list that is present but empty clears them; no list leaves them alone
  // unless the process has ended.
  if (batch.live || batch.processEnded) {
    Statement clear(db_, "DELETE FROM live_board WHERE host = ? AND pid = ? AND process_start = ?");
    clear.Text(1, process.host).Int(2, process.pid).Int(3, start);
    if ((rc = clear.Step()) != SQLITE_DONE) return fail(rc);
  }
  // The end wins over a live list in the same batch: the process row goes too, and no boards are
  // put back.
  if (batch.processEnded) {
    Statement gone(db_, "DELETE FROM process WHERE host = ? AND pid = ? AND process_start = ?");
    gone.Text(1, process.host).Int(2, process.pid).Int(3, start);
    if ((rc = gone.Step()) != SQLITE_DONE) return fail(rc);
  } else if (batch.live && context != nullptr) {
    // One time serves the process row and its boards, so the snapshot carries a single
    // updated_utc.
    const std::string now = UtcNow();
    // ?9 fills both times on the first write; later writes move updated_utc alone, so started_utc
    // remains the time of the first live write.
    Statement proc(db_, "INSERT INTO process (host, pid, process_start, program, version, station, operator,"
                        " script_path, started_utc, updated_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"
                        " ON CONFLICT (host, pid, process_start) DO UPDATE SET updated_utc = ?9");
    proc.Text(1, process.host).Int(2, process.pid).Int(3, start).Text(4, context->program);
    proc.Text(5, context->version).Text(6, context->station).Text(7, context->operatorName);
    proc.Text(8, context->scriptPath).Text(9, now);
    if ((rc = proc.Step()) != SQLITE_DONE) return fail(rc);
    // The key holds the port and not the slot, so if two boards in the list name the same port the
    // first is kept, and the second does not fail the batch.
    Statement add(db_, "INSERT INTO live_board (host, pid, process_start, slot, port, location, serial, flash_id,"
                       " attempt, step, progress, rate_mbps, eta_seconds, result, reason, updated_utc) VALUES"
                       " (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    for (const LiveBoard& b : *batch.live) {
      add.Text(1, process.host).Int(2, process.pid).Int(3, start).Int(4, b.slot).Text(5, b.port);
      add.Text(6, b.location).Text(7, b.serial).Text(8, b.flashId).Int(9, b.attempt).Text(10, b.step);
      add.Real(11, b.progress).Real(12, b.rateMBps).Real(13, b.etaSeconds).Text(14, b.result);
      add.Text(15, b.reason).Text(16, now);
      if ((rc = add.Step()) != SQLITE_DONE) return fail(rc);
      add.Reset();
    }
  }
  if ((rc = Exec(db_, "COMMIT")) != SQLITE_OK) return fail(rc);
  return WriteResult::Ok;
}

// where and tail go into the SQL as they are, so they must be fixed text or numbers; values from
// outside belong in args, one for each "?" in order.
std::vector<FlashRecord> RecordStore::Select(const std::string& where, const std::vector<std::string>& args,
                                             const std::string& tail) {
  std::vector<FlashRecord> rows;
  const std::string sql = std::string("SELECT ") + kFlashColumns + " FROM flash" +
                          (where.empty() ? "" : " WHERE " + where) + " " + tail;
  Statement s(db_, sql.c_str());
  for (std::size_t i = 0; i < args.size(); ++i) s.Text(static_cast<int>(i + 1), args[i]);
  while (s.Next()) rows.push_back(ReadFlash(s));
  return rows;
}

std::vector<FlashRecord> RecordStore::Query(const RecordFilter& f) { return SelectFlashes(db_, f); }

// Returns the attempts of one flash, first to last, or an empty list for an unknown id. Images are
// stored by flash id, so each attempt gets the same ones.
std::vector<FlashRecord> RecordStore::Find(const std::string& flashId) {
  std::vector<FlashRecord> rows = Select("flash_id = ?", {flashId}, "ORDER BY attempt");
  for (FlashRecord& r : rows) r.images = ReadImages(db_, r.flashId);
  return rows;
}

// Oldest first, so that a limit does not keep early rows waiting behind new ones. The condition
// repeats that of the partial index flash_unsent, which SQLite can use only when the query implies
// it; CountUnsent must keep the same condition to count the same queue.
std::vector<FlashRecord> RecordStore::Unsent(int limit) {
  std::vector<FlashRecord> rows =
      Select("sent = 0 AND result <> 'running'", {}, "ORDER BY started_utc LIMIT " + std::to_string(limit));
  for (FlashRecord& r : rows) r.images = ReadImages(db_, r.flashId);
  return rows;
}

// A count that cannot be read is given as 0.
int RecordStore::CountUnsent() {
  int rc = 0;
  return static_cast<int>(
      Pragma(db_, "SELECT count(*) FROM flash WHERE sent = 0 AND result <> 'running'", &rc).value_or(0));
}

// Marks the keys in one transaction, so after a failure none of them is marked and the rows stay
// in the queue. A key without a row changes nothing and is no error.
WriteResult RecordStore::MarkSent(const std::vector<std::pair<std::string, int>>& keys, std::string* error) {
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) {
    Statement s(db_, "UPDATE flash SET sent = 1 WHERE flash_id = ? AND attempt = ?");
    for (const auto& [id, attempt] : keys) {
      s.Text(1, id).Int(2, attempt);
      if ((rc = s.Step()) != SQLITE_DONE) break;
      // A finished UPDATE steps to SQLITE_DONE, which is not SQLITE_OK; without this the COMMIT
      // below would be skipped and the marks rolled back.
      rc = SQLITE_OK;
      s.Reset();
    }
  }
  if (rc == SQLITE_OK) rc = Exec(db_, "COMMIT");
  if (rc == SQLITE_OK) return WriteResult::Ok;
  Exec(db_, "ROLLBACK");
  *error = Describe(db_, rc);
  return Busy(rc) ? WriteResult::Busy : WriteResult::Failed;
}

}  // namespace records
