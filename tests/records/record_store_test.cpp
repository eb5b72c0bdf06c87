/*
 * Tests RecordStore directly, on files in a temporary folder that each test makes for itself. Rows
 * go in through Write, in most cases by way of the one-row helper Put, and are read back with
 * Find, Query or SQL on the store's own handle. Put signs a row with the identity of this test
 * process unless a test passes another one, which is how rows of dead or remote processes are
 * made. The checks on refused files compare the file's bytes before and after the attempt to open
 * it.
 */
#include "records/record_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/process_identity.h"
#include "records/uuid.h"
#include "tests/records/records_test_util.h"

namespace {

using namespace records;
using namespace records_test;

// The start time belongs to the identity because a system gives a process id out again once its
// process is gone; host, id and start time together tell two such processes apart.
ProcessId Me() {
  const std::uint32_t pid = sys::CurrentProcessId();
  return {sys::HostName(), pid, sys::ProcessStartTime(pid)};
}

// Writes a batch of one flash with a null run context. The error text is dropped, so a caller sees
// the WriteResult alone.
WriteResult Put(RecordStore& store, const FlashRecord& row, const ProcessId& who = Me()) {
  RecordStore::Batch batch;
  batch.flashes.push_back(row);
  std::string error;
  return store.Write(batch, who, nullptr, &error);
}

TEST(RecordStore, RowIsUpdatedInPlaceByFlashAndAttempt) {
  TempFolder tmp;
  std::string why;
  // The test makes no "sub" folder, so this open depends on missing parent folders being created.
  auto store = RecordStore::Open(tmp.File("sub/records.sqlite"), true, &why);
  ASSERT_TRUE(store) << why;
  FlashRecord row = Row(NewUuid(), 1, "running");
  row.images = {{"/img/a.bin", "ab", 10}, {"/img/b.bin", "cd", 20}};
  ASSERT_EQ(Put(*store, row), WriteResult::Ok);
  row.result = "failed";
  row.reason = "time-out";
  row.seconds = 2.5;
  ASSERT_EQ(Put(*store, row), WriteResult::Ok);
  // Copied after the failure was set, so attempt 2 starts with the same images and flash id; the
  // result, the reason and the attempt number are what differ.
  FlashRecord second = row;
  second.attempt = 2;
  second.result = "done";
  second.reason.clear();
  ASSERT_EQ(Put(*store, second), WriteResult::Ok);

  const std::vector<FlashRecord> found = store->Find(row.flashId);
  // Three writes leave two rows: the second write has the first one's flash id and attempt and
  // replaces it, the third has a new attempt number. The indexes below rely on Find giving attempt
  // 1 before attempt 2.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].result, "failed");
  EXPECT_EQ(found[0].reason, "time-out");
  // An ASSERT, because the next line dereferences the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(found[0].seconds);
  EXPECT_DOUBLE_EQ(*found[0].seconds, 2.5);
  EXPECT_EQ(found[1].result, "done");
  ASSERT_EQ(found[1].images.size(), 2u);
  EXPECT_EQ(found[1].images[1].path, "/img/b.bin");
  EXPECT_EQ(found[1].images[1].size, 20u);
  EXPECT_EQ(found[0].process.pid, sys::CurrentProcessId());
  // Rows are counted, not writes: attempt 1 was written twice and counts once.
  EXPECT_EQ(store->CountUnsent(), 2);
}

TEST(RecordStore, FiltersAndOrder) {
  TempFolder tmp;
  std::string why;
  auto store = RecordStore::Open(tmp.File("r.sqlite"), true, &why);
  ASSERT_TRUE(store) << why;
  const char* days[] = {"2026-01-01T10:00:00.000Z", "2026-01-02T10:00:00.000Z", "2026-01-03T10:00:00.000Z"};
  for (int i = 0; i < 3; ++i) {
    // The three rows are S0 (done, bench-1, 1 January), S1 (failed, bench-1, 2 January) and S2
    // (done, other, 3 January).
    FlashRecord r = Row(NewUuid(), 1, i == 1 ? "failed" : "done");
    r.startedUtc = days[i];
    r.serial = "S" + std::to_string(i);
    r.station = i == 2 ? "other" : "bench-1";
    ASSERT_EQ(Put(*store, r), WriteResult::Ok);
  }
  // The filter's fields are given by position: since, until, serial, result, station, limit. An
  // empty string or a limit of 0 filters nothing, a serial matches in either case, and rows come
  // newest first. A bare date works as the very start of its day: since 2026-01-02 takes S1 from
  // 10:00 that day, while until 2026-01-02 leaves it out and gives S0 alone.
  struct Case {
    RecordFilter filter;
    std::vector<std::string> serials;
  } cases[] = {
      {{}, {"S2", "S1", "S0"}},
      {{"2026-01-02", "", "", "", "", 0}, {"S2", "S1"}},
      {{"", "2026-01-02", "", "", "", 0}, {"S0"}},
      {{"", "", "S1", "", "", 0}, {"S1"}},
      {{"", "", "s1", "", "", 0}, {"S1"}},
      {{"", "", "", "done", "", 0}, {"S2", "S0"}},
      {{"", "", "", "", "other", 0}, {"S2"}},
      {{"", "", "", "", "", 2}, {"S2", "S1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const FlashRecord& r : store->Query(c.filter)) got.push_back(r.serial);
    EXPECT_EQ(got, c.serials) << c.filter.since << "|" << c.filter.until << "|" << c.filter.result;
  }
}

// Stations start several programs at once on a file none has made yet: each
// must find it theirs while another is still making its tables.
TEST(RecordStore, ManyOpenOneNewFileAtOnce) {
  TempFolder tmp;
  // Each round needs a new path, since the race to make the tables exists just once in a file's
  // life.
  for (int round = 0; round < 20; ++round) {
    const std::string path = tmp.File("r" + std::to_string(round) + ".sqlite");
    // Sized before the threads start, with one slot per thread, so the openers need no lock. The
    // index is captured by value because the loop goes on changing it.
    std::vector<std::string> failures(8);
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < failures.size(); ++i)
      openers.emplace_back([&, i] {
        std::string why;
        if (!RecordStore::Open(path, true, &why)) failures[i] = why;
      });
    for (std::thread& t : openers) t.join();
    for (const std::string& why : failures) EXPECT_EQ(why, "") << "round " << round;
  }
}

TEST(RecordStore, OlderSchemaMigratesAndKeepsItsRows) {
  TempFolder tmp;
  const std::string path = tmp.File("r.sqlite");
  std::string why;
  std::string id = NewUuid();
  {
    // The last argument makes the file at schema version 1. The inner scope ends this store before
    // the file is opened again without that limit.
    auto old = RecordStore::Open(path, true, &why, 1);
    ASSERT_TRUE(old) << why;
    ASSERT_EQ(old->SchemaVersionOnFile(), 1);
    ASSERT_EQ(Put(*old, Row(id, 1, "done")), WriteResult::Ok);
  }
  auto store = RecordStore::Open(path, true, &why);
  ASSERT_TRUE(store) << why;
  EXPECT_EQ(store->SchemaVersionOnFile(), kSchemaVersion);
  EXPECT_EQ(store->Find(id).size(), 1u);
}

// Files the store must refuse without changing a byte of them.
TEST(RecordStore, FilesItCannotUseAreLeftAsTheyAre) {
  TempFolder tmp;
  // The function make puts a file into its state at the given path; says is a piece of the error
  // text that Open must give for it.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* says;
  } cases[] = {
      {"newer", [](const std::string& p) {
         std::string why;
         RecordStore::Open(p, true, &why);
         RawSql(p, "PRAGMA user_version=99");
       }, "newer than this program knows"},
      {"garbage", [](const std::string& p) { WriteAll(p, std::string(8192, 'x')); }, "not a database"},
      {"damaged", [](const std::string& p) {
         std::string why;
         RecordStore::Open(p, true, &why);
         // Rollback-journal mode leaves the whole database in the one file, with no -wal beside
         // it, so the bytes changed below are all there is to read.
         RawSql(p, "PRAGMA journal_mode=DELETE");
         std::string bytes = ReadAll(p);
         for (std::size_t i = 0; i < 16; ++i) bytes[i] = 'Z';  // the header's magic
         WriteAll(p, bytes);
       }, "not a database"},
      {"foreign", [](const std::string& p) { RawSql(p, "CREATE TABLE t (x); INSERT INTO t VALUES (1)"); },
       "belongs to another program"},
  };
  for (const Case& c : cases) {
    const std::string path = tmp.File(std::string(c.name) + ".sqlite");
    c.make(path);
    const std::string before = ReadAll(path);
    std::string why;
    EXPECT_FALSE(RecordStore::Open(path, true, &why)) << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(ReadAll(path), before) << c.name;
    // A refusal must also leave nothing beside the file, so it has to come before any switch to
    // write-ahead logging.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << c.name;
  }
}

TEST(RecordStore, OnlyRowsOfGoneProcessesEndWithTheirProcess) {
  TempFolder tmp;
  std::string why;
  auto store = RecordStore::Open(tmp.File("r.sqlite"), true, &why);
  ASSERT_TRUE(store) << why;
  const ProcessId me = Me();
  ProcessId gone = me;
  gone.startTime += 12345;  // the same id, started at another time: a reused id
  // Copied from the gone process, so its start time is stale too; the host name is the one
  // difference that keeps its row running.
  ProcessId elsewhere = gone;
  elsewhere.host = "another-host";
  const std::string live = NewUuid(), dead = NewUuid(), remote = NewUuid(), finished = NewUuid();
  ASSERT_EQ(Put(*store, Row(live, 1, "running"), me), WriteResult::Ok);
  ASSERT_EQ(Put(*store, Row(dead, 1, "running"), gone), WriteResult::Ok);
  ASSERT_EQ(Put(*store, Row(remote, 1, "running"), elsewhere), WriteResult::Ok);
  ASSERT_EQ(Put(*store, Row(finished, 1, "done"), gone), WriteResult::Ok);

  // One row of four qualifies: it is running, on this host, and no process has its id and start
  // time. The live row's process still exists, the remote one's host is not the one asked about,
  // and the finished row already has its result.
  EXPECT_EQ(store->EndRowsOfGoneProcesses(me.host), 1);
  EXPECT_EQ(store->Find(live)[0].result, "running");
  EXPECT_EQ(store->Find(dead)[0].result, kEndedWithProcess);
  EXPECT_FALSE(store->Find(dead)[0].endedUtc.empty());
  EXPECT_EQ(store->Find(remote)[0].result, "running");
  EXPECT_EQ(store->Find(finished)[0].result, "done");
}

TEST(RecordStore, LiveRowsBelongToTheirProcess) {
  TempFolder tmp;
  const std::string path = tmp.File("r.sqlite");
  std::string why;
  auto store = RecordStore::Open(path, true, &why);
  ASSERT_TRUE(store) << why;
  RunContext context;
  context.program = "velastro-cli";
  context.station = "bench-1";
  // Runs a query that gives a single integer, on the store's own connection.
  auto count = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(store->Handle(), sql, -1, &s, nullptr);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  };
  RecordStore::Batch live;
  // The second board has no estimate of the time left, which must reach the file as NULL and not
  // as 0; the count of one NULL below checks this.
  live.live = std::vector<LiveBoard>{{0, "COM1", "", "", "", 1, "flash", 0.5, 40, 3.0, "running", ""},
                                     {1, "COM2", "", "", "", 1, "", 0, 0, std::nullopt, "listed", ""}};
  ASSERT_EQ(store->Write(live, Me(), &context, &why), WriteResult::Ok);
  // The same batch again: still two boards and one process, not four and two, so a process's live
  // rows are replaced and not added to.
  ASSERT_EQ(store->Write(live, Me(), &context, &why), WriteResult::Ok);
  EXPECT_EQ(count("SELECT count(*) FROM live_board"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM process"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM live_board WHERE eta_seconds IS NULL"), 1);
  // This batch holds no flashes and no live boards; the flag alone must clear both the boards and
  // the process row.
  RecordStore::Batch end;
  end.processEnded = true;
  ASSERT_EQ(store->Write(end, Me(), &context, &why), WriteResult::Ok);
  EXPECT_EQ(count("SELECT count(*) FROM live_board"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM process"), 0);
}

}  // namespace
