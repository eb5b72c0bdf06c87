/*
 * Runs a RecordWriter against a real file that is first locked and, in the second test,
 * overwritten while the writer is at work. Put hands a row over without waiting for the file, so
 * the tests look at the file only after Stop or after the callback for a committed row. The
 * callbacks share state with the test through an atomic, a mutex or a promise, as they may run on
 * another thread.
 */
#include "records/record_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "records/sha256.h"
#include "records/uuid.h"
#include "tests/records/records_test_util.h"

namespace {

using namespace records;
using namespace records_test;

// Ten boards' workers put rows at once, while the file is held locked by
// another writer for a while: every row arrives once, with its images' hashes.
TEST(RecordWriter, EveryRowArrivesOnceThroughALockedFile) {
  TempFolder tmp;
  const std::string path = tmp.File("records.sqlite");
  WriteAll(tmp.File("a.bin"), std::string(3 << 20, 'a'));
  WriteAll(tmp.File("b.bin"), "bee");
  WriteAll(tmp.File("s.cfg"), "script");
  RunContext context;
  context.program = "test";
  context.scriptPath = tmp.File("s.cfg");
  // The first image is listed twice on purpose, so positions 0 and 2 must both get its hash.
  context.imagePaths = {tmp.File("a.bin"), tmp.File("b.bin"), tmp.File("a.bin")};
  std::string why;
  auto writer = RecordWriter::Start(path, context, &why);
  ASSERT_TRUE(writer) << why;
  std::atomic<int> samples{0};
  writer->SetLiveSample([&] {
    ++samples;
    return std::vector<LiveBoard>{{0, "COM1", "", "", "", 1, "", 0, 0, std::nullopt, "running", ""}};
  });

  // Another process's long transaction holds the write lock meanwhile.
  sqlite3* other = nullptr;
  sqlite3_open(path.c_str(), &other);
  sqlite3_busy_timeout(other, 60000);
  // IMMEDIATE takes the write lock at once and not at the first write, so no row can be committed
  // until the COMMIT below. The long busy timeout lets this connection wait out a write the writer
  // has already begun.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::thread> workers;
  for (int w = 0; w < 10; ++w)
    workers.emplace_back([&writer, &context] {
      for (int i = 0; i < 50; ++i) {
        FlashRecord row = Row(NewUuid(), 1, "running");
        row.scriptPath = context.scriptPath;  // the writer fills in its hash
        writer->Put(row);
        // Same flash id and attempt as before, so this updates the row: 10 workers of 50 flashes
        // make 1000 calls but 500 rows.
        row.result = "done";
        writer->Put(row);
      }
    });
  // The workers are joined while the lock is still held. If Put waited for the file, this would
  // never return.
  for (std::thread& t : workers) t.join();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // The rows held back by the lock must all reach the file before this returns.
  EXPECT_EQ(writer->Stop(60000), 0u);

  EXPECT_EQ(Count(path, "SELECT count(*) FROM flash"), 500);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM flash WHERE result = 'done'"), 500);
  // The sample above reports one board, so an empty table shows that stopping removed this
  // process's live rows.
  EXPECT_EQ(Count(path, "SELECT count(*) FROM live_board"), 0);
  const std::string a = HashFile(tmp.File("a.bin")).sha256;
  // Two positions in each of 500 rows give 1000; the size is 3 << 20, or 3145728 bytes.
  EXPECT_EQ(Count(path, "SELECT count(*) FROM flash_image WHERE word IN (0, 2) AND sha256 = '" + a +
                            "' AND size = " + std::to_string(3 << 20)),
            1000);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM flash WHERE script_sha256 = '" + HashFile(tmp.File("s.cfg")).sha256 + "'"),
            500);
}

// The file is damaged under a running writer: it says so once, drops no
// board's work and never writes the file again.
TEST(RecordWriter, AFileThatFailsIsToldAndLeftAlone) {
  TempFolder tmp;
  const std::string path = tmp.File("records.sqlite");
  RunContext context;
  std::string why;
  auto writer = RecordWriter::Start(path, context, &why);
  ASSERT_TRUE(writer) << why;
  std::mutex m;
  std::vector<std::string> told;
  writer->SetOnProblem([&](const std::string& text) {
    std::lock_guard<std::mutex> guard(m);
    told.push_back(text);
  });
  // A promise can be set once and a second set_value throws, so one row is put, and the callback
  // is removed before the five further rows.
  std::promise<void> first;
  writer->SetOnCommitted([&first](const FlashRecord&) { first.set_value(); });
  writer->Put(Row(NewUuid(), 1, "done"));
  first.get_future().wait();
  writer->SetOnCommitted(nullptr);
  // Moves the committed pages from the write-ahead log into the main file and empties the log;
  // otherwise good pages could still be read from it after the main file is overwritten.
  RawSql(path, "PRAGMA wal_checkpoint(TRUNCATE)");
  // The garbage has the file's own size, so the content changes and the length does not.
  const std::string garbage(ReadAll(path).size(), 'x');
  WriteAll(path, garbage);
  for (int i = 0; i < 5; ++i) writer->Put(Row(NewUuid(), 1, "done"));
  writer->Stop(1000);
  EXPECT_EQ(ReadAll(path), garbage);
  std::lock_guard<std::mutex> guard(m);
  // Five rows are put after the damage, yet one message is expected, not five.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("records are not kept"), std::string::npos) << told[0];
}

}  // namespace
