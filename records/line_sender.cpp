/*
 * Moves flash records from a station's record file to the line's PostgreSQL database, and creates
 * the tables there. The file is the queue: SendWaiting reads unsent rows, commits them on the
 * server and only then marks them in the file. LineSender repeats that on its own thread, while
 * SyncRecords does one pass on the caller's. Each entry point runs CheckLineUrl before it
 * connects, because that call also opens libpq. The mutex guards the flags that callers set for
 * the thread, and waiting_ is read once the thread has been joined.
 */
#include "records/line_sender.h"

#include <chrono>
#include <optional>
#include <vector>

#include "records/libpq_calls.h"
#include "records/record_store.h"

namespace records {
namespace {

constexpr int kLineSchemaVersion = 1;
constexpr int kBatch = 200;
constexpr auto kRetryEvery = std::chrono::seconds(5);

// Entry n takes a database from version n to n + 1. A database that has run an entry never runs it
// again, so a change to the tables needs a new entry and a higher kLineSchemaVersion.
const char* const kLineMigrations[] = {
    "CREATE TABLE flash ("
    " flash_id uuid NOT NULL, attempt integer NOT NULL,"
    " station text NOT NULL, operator text NOT NULL DEFAULT '', program text NOT NULL, version text NOT NULL,"
    " script_path text NOT NULL, script_sha256 text NOT NULL DEFAULT '',"
    " started_utc timestamptz NOT NULL, ended_utc timestamptz,"
    " port text NOT NULL DEFAULT '', location text NOT NULL DEFAULT '', serial text NOT NULL DEFAULT '',"
    " result text NOT NULL, reason text NOT NULL DEFAULT '', step text NOT NULL DEFAULT '',"
    " bytes bigint NOT NULL DEFAULT 0, seconds double precision, log_path text NOT NULL DEFAULT '',"
    " host text NOT NULL, pid bigint NOT NULL, process_start bigint NOT NULL,"
    " received_utc timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (flash_id, attempt));"
    "CREATE INDEX flash_by_start ON flash (started_utc);"
    "CREATE INDEX flash_by_serial ON flash (serial);"
    "CREATE TABLE flash_image ("
    " flash_id uuid NOT NULL, word integer NOT NULL, path text NOT NULL,"
    " sha256 text NOT NULL DEFAULT '', size bigint NOT NULL DEFAULT 0,"
    " PRIMARY KEY (flash_id, word));",
};
static_assert(sizeof kLineMigrations / sizeof kLineMigrations[0] == kLineSchemaVersion);

struct ConnDeleter {
  void operator()(PGconn* c) const { Pq().finish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
struct ResultDeleter {
  void operator()(PGresult* r) const { Pq().clear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

Conn Connect(const std::string& url, std::string* why) {
  // The connection string is the value of dbname, and the final 1 tells libpq to expand it. A
  // later key wins over an earlier one, so the timeout of 5 seconds and the application name
  // override any in the URL.
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {url.c_str(), "5", "velastro", nullptr};
  Conn conn(Pq().connectdbParams(keys, values, 1));
  // A failed connection is still an object that holds the error text and must be finished. The
  // text is copied out before conn is destroyed on return.
  if (!conn || Pq().status(conn.get()) != CONNECTION_OK) {
    *why = conn ? Trim(Pq().errorMessage(conn.get())) : "out of memory";
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are not the user's business.
  Pq().setNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

// Runs a statement; false with *why when it fails.
bool Run(PGconn* c, const char* sql, std::string* why, const std::vector<std::optional<std::string>>& args = {},
         Result* out = nullptr) {
  // These pointers reach into args, which must stay unchanged until the statement has run. An
  // empty optional becomes a null pointer, which libpq sends as SQL NULL.
  std::vector<const char*> values;
  for (const auto& a : args) values.push_back(a ? a->c_str() : nullptr);
  // Without parameters a text may hold several statements (the migrations).
  Result r(values.empty() ? Pq().exec(c, sql)
                          : Pq().execParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                         nullptr, 0));
  // libpq gives a null result when it is out of memory or could not send the statement; that
  // counts as a failure too.
  const ExecStatusType s = r ? Pq().resultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    *why = Trim(Pq().errorMessage(c));
    return false;
  }
  if (out != nullptr) *out = std::move(r);
  return true;
}

// The server's schema version; 0 before init-db, -1 when it cannot be read.
int ServerVersion(PGconn* c, std::string* why) {
  Result r;
  // to_regclass yields NULL for a missing table instead of an error. An error here would abort the
  // transaction InitLineDatabase has open.
  if (!Run(c, "SELECT to_regclass('velastro_schema') IS NOT NULL", why, {}, &r)) return -1;
  if (std::string(Pq().getvalue(r.get(), 0, 0)) != "t") return 0;
  // A version table without rows also gives 0, which is what InitLineDatabase sees right after
  // creating it.
  if (!Run(c, "SELECT coalesce(max(version), 0) FROM velastro_schema", why, {}, &r)) return -1;
  return std::atoi(Pq().getvalue(r.get(), 0, 0));
}

// For the end time: an empty text is no valid timestamptz, so a row without one must send NULL.
std::optional<std::string> OrNull(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Sends rows in one transaction: each stored once by (flash id, attempt).
bool Send(PGconn* c, const std::vector<FlashRecord>& rows, std::string* why) {
  if (!Run(c, "BEGIN", why)) return false;
  for (const FlashRecord& f : rows) {
    // The order here must match $1 to $22 in the statement below. When the row already exists,
    // only the columns after DO UPDATE SET change; the station, program, start time and process
    // stay as first stored.
    const std::vector<std::optional<std::string>> args = {
        f.flashId, std::to_string(f.attempt), f.station, f.operatorName, f.program, f.version, f.scriptPath,
        f.scriptSha256, f.startedUtc, OrNull(f.endedUtc), f.port, f.location, f.serial, f.result, f.reason, f.step,
        std::to_string(f.bytes), f.seconds ? std::optional<std::string>(std::to_string(*f.seconds)) : std::nullopt,
        f.logPath, f.process.host, std::to_string(f.process.pid), std::to_string(f.process.startTime)};
    if (!Run(c,
             "INSERT INTO flash (flash_id, attempt, station, operator, program, version, script_path, script_sha256,"
             " started_utc, ended_utc, port, location, serial, result, reason, step, bytes, seconds, log_path, host,"
             " pid, process_start) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16,"
             " $17, $18, $19, $20, $21, $22) ON CONFLICT (flash_id, attempt) DO UPDATE SET"
             " script_sha256 = excluded.script_sha256, ended_utc = excluded.ended_utc, port = excluded.port,"
             " location = excluded.location, serial = excluded.serial, result = excluded.result,"
             " reason = excluded.reason, step = excluded.step, bytes = excluded.bytes, seconds = excluded.seconds",
             why, args))
      break;
    bool ok = true;
    // The image's place in the list, from 0, is its word. The key has no attempt in it, so the
    // attempts of one flash share these rows and the last one sent wins.
    for (std::size_t i = 0; i < f.images.size() && ok; ++i)
      ok = Run(c,
               "INSERT INTO flash_image (flash_id, word, path, sha256, size) VALUES ($1, $2, $3, $4, $5)"
               " ON CONFLICT (flash_id, word) DO UPDATE SET path = excluded.path, sha256 = excluded.sha256,"
               " size = excluded.size",
               why,
               {f.flashId, std::to_string(i), f.images[i].path, f.images[i].sha256, std::to_string(f.images[i].size)});
    if (!ok) break;
    // The last row is known by its address, so f must stay a reference into rows. The batch counts
    // as sent only if the commit itself succeeds.
    if (&f == &rows.back()) return Run(c, "COMMIT", why);
  }
  // The rollback gets its own text so that why keeps the error of the insert that failed.
  std::string ignored;
  Run(c, "ROLLBACK", &ignored);
  return rows.empty() && Run(c, "COMMIT", why);
}

// One pass: sends every waiting row through `conn` (connecting when null).
// Returns the rows sent; *why says why it stopped early.
int SendWaiting(Conn& conn, const std::string& url, RecordStore& store, std::string* why) {
  int sent = 0;
  while (true) {
    const std::vector<FlashRecord> rows = store.Unsent(kBatch);
    if (rows.empty()) return sent;
    if (!conn) {
      conn = Connect(url, why);
      if (!conn) return sent;
      const int version = ServerVersion(conn.get(), why);
      // Checked once for each new connection, before any row goes out. For -1, ServerVersion has
      // already set why.
      if (version != kLineSchemaVersion) {
        if (version >= 0)
          *why = version == 0 ? "the line's database has no records tables yet (velastro-cli records init-db URL)"
                              : "the line's database has schema version " + std::to_string(version) +
                                    ", not " + std::to_string(kLineSchemaVersion);
        conn.reset();
        return sent;
      }
    }
    if (!Send(conn.get(), rows, why)) {
      // Dropping the connection makes the next pass connect and check the version afresh. It also
      // tells Loop that the server side failed.
      conn.reset();
      return sent;
    }
    // Marking comes after the commit. If the process dies between the two, the rows are sent
    // twice, which the upsert absorbs; the other order could lose them.
    std::vector<std::pair<std::string, int>> keys;
    for (const FlashRecord& r : rows) keys.emplace_back(r.flashId, r.attempt);
    // A row the file could not mark goes again later: the server keeps it once.
    if (store.MarkSent(keys, why) != WriteResult::Ok) return sent;
    sent += static_cast<int>(rows.size());
  }
}

}  // namespace

std::string CheckLineUrl(const std::string& url) {
  if (std::string why; OpenLibpq(&why) == nullptr) return why;
  char* error = nullptr;
  // Only options written in the string get a value here, no defaults from the environment. A
  // password in PGPASSWORD therefore does not trip the check below.
  PQconninfoOption* options = Pq().conninfoParse(url.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? Trim(error) : "it cannot be read";
    Pq().freemem(error);
    return "the line's database URL cannot be used: " + why;
  }
  bool password = false;
  // The array ends at an entry with a null keyword.
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != 0) password = true;
  Pq().conninfoFree(options);
  if (password)
    return "the line's database URL holds a password: give it in ~/.pgpass or PGPASSWORD instead, so that it "
           "appears on no command line";
  return "";
}

std::unique_ptr<LineSender> LineSender::Start(const std::string& url, const std::string& recordsPath,
                                              std::string* why) {
  if (std::string bad = CheckLineUrl(url); !bad.empty()) {
    *why = bad;
    return nullptr;
  }
  std::unique_ptr<LineSender> sender(new LineSender(url, recordsPath));
  // The thread uses the sender through a plain pointer. That holds because the destructor joins
  // the thread before the members go.
  sender->thread_ = std::thread([s = sender.get()] { s->Loop(); });
  return sender;
}

// After an earlier Stop the thread is no longer joinable, so this returns at once. Otherwise it
// allows one last pass.
LineSender::~LineSender() { Stop(0); }

void LineSender::Wake() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag outlives the notification: a Wake during a pass makes the next wait return
    // immediately, and several of them merge into one pass.
    woken_ = true;
  }
  wake_.notify_one();
}

std::size_t LineSender::Stop(int boundMs) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A second Stop lands here and returns the count the first one got.
    if (!thread_.joinable()) return waiting_;
    stopping_ = true;
    boundMs_ = boundMs;
  }
  wake_.notify_one();
  // The mutex must be free by now, since Loop needs it to see stopping_. The join also makes the
  // thread's last write to waiting_ visible here.
  thread_.join();
  return waiting_;
}

void LineSender::Loop() {
  std::string why;
  std::unique_ptr<RecordStore> store = RecordStore::Open(path_, false, &why);
  if (!store) return;
  Conn conn;
  std::chrono::steady_clock::time_point giveUpAt{};
  while (true) {
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Running out of time is no error: a pass follows anyway, which retries a lost server and
      // finds rows nobody called Wake for.
      wake_.wait_for(lock, kRetryEvery, [&] { return woken_ || stopping_; });
      woken_ = false;
      stopping = stopping_;
      // Set only on the first pass that sees the stop, so later passes cannot push the deadline
      // back. With Stop(2000) it lies 2 seconds after that moment.
      if (stopping && giveUpAt == std::chrono::steady_clock::time_point{})
        giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs_);
    }
    std::string error;
    SendWaiting(conn, url_, *store, &error);
    // At the end a server that cannot take the rows now keeps no one waiting:
    // they wait in the file for the next run or `records sync`.
    if (stopping && (error.empty() || !conn || std::chrono::steady_clock::now() >= giveUpAt)) {
      waiting_ = static_cast<std::size_t>(store->CountUnsent());
      return;
    }
  }
}

SyncResult SyncRecords(const std::string& url, const std::string& recordsPath) {
  SyncResult result;
  // Opened before the URL is checked, so that a bad URL can still be reported with the number of
  // rows waiting.
  std::unique_ptr<RecordStore> store = RecordStore::Open(recordsPath, false, &result.error);
  if (!store) return result;
  if (std::string bad = CheckLineUrl(url); !bad.empty()) {
    result.error = bad;
    result.waiting = store->CountUnsent();
    return result;
  }
  Conn conn;
  result.sent = SendWaiting(conn, url, *store, &result.error);
  result.waiting = store->CountUnsent();
  return result;
}

// Everything up to COMMIT is one transaction. Any earlier return closes the connection and the
// server rolls back, so no half-made schema stays behind.
std::string InitLineDatabase(const std::string& url) {
  if (std::string bad = CheckLineUrl(url); !bad.empty()) return bad;
  std::string why;
  Conn conn = Connect(url, &why);
  if (!conn) return why;
  PGconn* c = conn.get();
  // One init-db at a time: the lock holds until the transaction ends.
  if (!Run(c, "BEGIN", &why) || !Run(c, "SELECT pg_advisory_xact_lock(5649235)", &why) ||
      !Run(c, "CREATE TABLE IF NOT EXISTS velastro_schema (version integer NOT NULL)", &why))
    return why;
  // Read under the lock, so a second init-db that had to wait sees the version the first one
  // committed.
  int version = ServerVersion(c, &why);
  if (version < 0) return why;
  if (version > kLineSchemaVersion)
    return "the line's database has schema version " + std::to_string(version) + ", newer than this program knows (" +
           std::to_string(kLineSchemaVersion) + "); it is left as it is";
  // From version 0 this runs entry 0 and ends at 1; a database already at 1 runs none and only has
  // its version row rewritten.
  for (; version < kLineSchemaVersion; ++version)
    if (!Run(c, kLineMigrations[version], &why)) return why;
  if (!Run(c, "DELETE FROM velastro_schema", &why) ||
      !Run(c, "INSERT INTO velastro_schema (version) VALUES ($1)", &why, {std::to_string(version)}) ||
      !Run(c, "COMMIT", &why))
    return why;
  return "";
}

}  // namespace records
