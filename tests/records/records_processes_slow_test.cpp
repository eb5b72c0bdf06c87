// Several velastro-cli processes on one records file: every flash is a row
// once; a process killed mid-run leaves "running" rows that the next start
// ends, while a live process's rows are left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "records/record_store.h"
#include "tests/cli/cli_support.h"
#include "tests/records/records_test_util.h"

namespace {

// Starts velastro-cli in `dir` with `args` (shell words); output to `log`.
pid_t Spawn(const std::filesystem::path& dir, const std::string& args, const std::string& log) {
  return records_test::Spawn(dir.string(), "'" VELASTRO_CLI "' " + args, log);
}

constexpr const char* kFast = " --fast-clock --reenum 200";

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<records::FlashRecord> Rows(const std::string& file) {
  std::string why;
  auto store = records::RecordStore::Open(file, false, &why);
  return store ? store->Query({}) : std::vector<records::FlashRecord>{};
}

// The rows of process `pid` with result `result`.
std::size_t Of(const std::vector<records::FlashRecord>& rows, pid_t pid, const std::string& result) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const records::FlashRecord& r) {
    return r.process.pid == static_cast<std::uint32_t>(pid) && r.result == result;
  }));
}

class RecordsProcesses : public clitest::CliRun {
 protected:
  std::string File() const { return (dir_ / "records.sqlite").string(); }
  std::string Args() const { return " --records '" + File() + "'"; }
};

TEST_F(RecordsProcesses, TenProcessesOfFiftyFlashesEachOnOneFile) {
  std::vector<pid_t> pids;
  for (int p = 0; p < 10; ++p)
    // Ten processes on two cores may miss a fast time-out: such a flash fails
    // and is a row too, and --boards still counts fifty done.
    pids.push_back(Spawn(dir_, std::string("run small.cfg --sim 3 --rate 0 --auto --boards 50 -q --json s") +
                                   std::to_string(p) + ".json" + kFast + Args(),
                         (dir_ / ("out" + std::to_string(p))).string()));
  for (std::size_t p = 0; p < pids.size(); ++p) {
    const int code = Wait(pids[p]);
    EXPECT_TRUE(code == 0 || code == 1) << code << clitest::ReadFile(dir_ / ("out" + std::to_string(p)));
  }
  const std::vector<records::FlashRecord> rows = Rows(File());
  std::set<std::pair<std::string, int>> keys;
  for (const records::FlashRecord& r : rows) keys.insert({r.flashId, r.attempt});
  EXPECT_EQ(keys.size(), rows.size());
  for (std::size_t p = 0; p < pids.size(); ++p) {
    // Exactly the flashes its summary has: none lost, none doubled.
    const std::string json = clitest::ReadFile(dir_ / ("s" + std::to_string(p) + ".json"));
    const std::size_t told = static_cast<std::size_t>(clitest::Count(json, "{\"port\""));
    std::size_t kept = 0;
    for (const records::FlashRecord& r : rows) kept += r.process.pid == static_cast<std::uint32_t>(pids[p]) ? 1 : 0;
    EXPECT_EQ(kept, told) << p << ": " << clitest::ReadFile(dir_ / ("out" + std::to_string(p)));
    EXPECT_EQ(Of(rows, pids[p], "done"), 50u) << p;
  }
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.result == "done"; }), 500);
}

TEST_F(RecordsProcesses, AKilledProcessesRowsEndWithItAtTheNextStart) {
  // A slow link keeps these flashes running until the kill.
  const pid_t victim = Spawn(dir_, std::string("run small.cfg --sim 3 --rate 0.01 -q") + Args(),
                             (dir_ / "victim").string());
  // Its three "running" rows are committed.
  while (Of(Rows(File()), victim, "running") < 3) {
    ASSERT_EQ(::waitpid(victim, nullptr, WNOHANG), 0) << clitest::ReadFile(dir_ / "victim");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Another process starts and ends on the file meanwhile: the live rows stay.
  const pid_t other = Spawn(dir_, std::string("run small.cfg --sim 1 -q") + kFast + Args(), (dir_ / "o1").string());
  EXPECT_EQ(Wait(other), 0) << clitest::ReadFile(dir_ / "o1");
  std::vector<records::FlashRecord> rows = Rows(File());
  EXPECT_EQ(Of(rows, victim, "running"), 3u);
  EXPECT_EQ(Of(rows, other, "done"), 1u);

  ::kill(victim, SIGKILL);
  EXPECT_EQ(Wait(victim), 128 + SIGKILL);
  EXPECT_EQ(Of(Rows(File()), victim, "running"), 3u);  // nothing ends them but the next start
  const pid_t next = Spawn(dir_, std::string("run small.cfg --sim 1 -q") + kFast + Args(), (dir_ / "o2").string());
  EXPECT_EQ(Wait(next), 0) << clitest::ReadFile(dir_ / "o2");
  rows = Rows(File());
  EXPECT_EQ(Of(rows, victim, "running"), 0u);
  EXPECT_EQ(Of(rows, victim, records::kEndedWithProcess), 3u);
  EXPECT_EQ(Of(rows, next, "done"), 1u);
  sqlite3* db = nullptr;
  sqlite3_open(File().c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, ("SELECT count(*) FROM live_board WHERE pid = " + std::to_string(victim)).c_str(), -1, &s,
                     nullptr);
  sqlite3_step(s);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace
