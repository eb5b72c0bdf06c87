// The records file: one SQLite database that every process of a station may
// write at once.
//
// Settings and why:
// - journal_mode=WAL: readers (`records`, the station's page) never block the
//   writers, and writers of several processes take turns at the lock quickly.
// - synchronous=FULL: in WAL mode, each commit syncs the log before it
//   returns, so a committed row survives a power cut (NORMAL could lose the
//   last commits, though never corrupt the file).
// - busy_timeout: a writer waits for another's commit instead of failing at
//   once; the writer thread retries beyond it, so no row is dropped.
// - application_id marks the file as ours and user_version is the schema's
//   version: a file of another program, or of a newer schema, is refused and
//   left as it is. Nothing here ever deletes or rewrites a file it cannot read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/flash_record.h"
#include "records/record_rows.h"

struct sqlite3;

namespace records {

inline constexpr int kSchemaVersion = 2;

// The outcome of a write: Busy means the file was locked beyond the busy
// timeout (try again later); Failed that it cannot be written at all.
enum class WriteResult { Ok, Busy, Failed };

class RecordStore {
 public:
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Opens the file, creating it (and its folder) when `create`; migrates an
  // older schema up to `targetVersion`. Null with *why when it cannot be used.
  static std::unique_ptr<RecordStore> Open(const std::string& path, bool create, std::string* why,
                                           int targetVersion = kSchemaVersion, int busyTimeoutMs = 5000);

  const std::string& Path() const { return path_; }
  int SchemaVersionOnFile();

  // Rows left "running" on this host by processes that are gone end as
  // "ended with its process"; their live rows go. Returns how many rows ended.
  int EndRowsOfGoneProcesses(const std::string& host);

  // The writes a writer thread makes, each batch in one transaction.
  struct Batch {
    std::vector<FlashRecord> flashes;         // inserted or updated by (flash id, attempt)
    std::optional<std::vector<LiveBoard>> live;  // replaces the process's live rows when set
    bool processEnded = false;                // removes the process's live rows
    // Images of flashes written before their hashes were known.
    std::vector<std::pair<std::string, std::vector<ImageRecord>>> images;
  };
  WriteResult Write(const Batch& batch, const ProcessId& process, const RunContext* context, std::string* error);

  std::vector<FlashRecord> Query(const RecordFilter& filter);
  // Every attempt of the flash, first attempt first, with its images.
  std::vector<FlashRecord> Find(const std::string& flashId);
  // Completed rows not yet sent to the line's database, oldest first.
  std::vector<FlashRecord> Unsent(int limit);
  WriteResult MarkSent(const std::vector<std::pair<std::string, int>>& keys, std::string* error);
  int CountUnsent();

  // After a failure: closing must not fold the log into a file that may be damaged.
  void LeaveAsItIs();

  sqlite3* Handle() { return db_; }

 private:
  RecordStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  bool Migrate(int targetVersion, std::string* why);
  std::vector<FlashRecord> Select(const std::string& where, const std::vector<std::string>& args,
                                  const std::string& tail);
  sqlite3* db_;
  std::string path_;
};

}  // namespace records
