// The one writer of a process's records: rows come through a queue and one
// thread writes them, so a board's worker never waits on the database (a
// lock held by another process, a slow disk, a hash of a large image).
//
// The thread writes what is queued in one transaction, retries while the
// file is locked (no row is dropped), hashes the script and each image file
// once per run, and every second replaces the process's live rows with what
// `sample` returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/flash_record.h"
#include "records/record_store.h"

namespace records {

class RecordWriter {
 public:
  // Opens (or creates) the file and ends the rows of processes that are gone.
  // Null, with *why, when records cannot be kept in it.
  static std::unique_ptr<RecordWriter> Start(const std::string& path, RunContext context, std::string* why);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Any thread; returns at once. A row with the same (flash id, attempt)
  // replaces the one queued or written before. The script's hash and the
  // images' hashes are filled in here; a row without a script or images gets
  // the context's (a program that reads several scripts names each row's own).
  void Put(FlashRecord row);
  // What the live rows show; called on the writer's thread about once a second.
  void SetLiveSample(std::function<std::vector<LiveBoard>()> sample);
  // Told once, on the writer's thread, when the file stops taking rows.
  void SetOnProblem(std::function<void(const std::string&)> tell);
  // A completed row has been committed to the file (the line's database takes it from here).
  void SetOnCommitted(std::function<void(const FlashRecord&)> committed);

  // Writes what is queued (waiting at most `boundMs` for a locked file),
  // removes the live rows and ends the thread. Returns the rows not written.
  std::size_t Stop(int boundMs);

  const RunContext& Context() const { return context_; }
  const ProcessId& Process() const { return process_; }
  const std::string& Path() const { return path_; }
  int RowsEndedAtStart() const { return endedAtStart_; }

 private:
  RecordWriter(std::unique_ptr<RecordStore> store, RunContext context);
  void Loop();
  void HashNext();  // one file at a time, between batches
  // The script's hash and what is known of the images' hashes; false while an
  // image waits for its hash (the file is queued for hashing).
  bool Fill(FlashRecord& row);

  std::unique_ptr<RecordStore> store_;
  RunContext context_;
  ProcessId process_;
  std::string path_;
  int endedAtStart_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<FlashRecord> queue_;
  bool stopping_ = false;
  int stopBoundMs_ = 0;
  std::size_t unwritten_ = 0;
  std::function<std::vector<LiveBoard>()> sample_;
  std::function<void(const std::string&)> tell_;
  std::function<void(const FlashRecord&)> committed_;

  // The writer thread's own.
  std::map<std::string, std::string> scriptSha256_;  // by path
  std::map<std::string, ImageRecord> hashed_;  // by path
  std::vector<std::string> toHash_;            // image paths rows name, not hashed yet
  bool hashesDone_ = false;
  // Flashes written before their images' hashes were known, with the images' paths.
  std::map<std::string, std::vector<std::string>> idsWithoutHashes_;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace records
