// A line's database on a real PostgreSQL server, started by the test in a
// folder of its own on a loopback port: rows arrive once each, through a
// server that stops in the middle of a run and comes back, and `records sync`
// sends what waited. The password reaches libpq only through its password file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "records/record_store.h"
#include "tests/cli/cli_support.h"
#include "tests/records/records_test_util.h"

namespace {

using clitest::Result;
using records_test::Count;
using records_test::Shell;
using clitest::RunPiped;

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Waits for the state while the run goes on; false if the run ended first.
bool WaitFor(pid_t run, const std::function<bool()>& state) {
  while (!state()) {
    if (::waitpid(run, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class LineDatabase : public clitest::CliRun {
 protected:
  void SetUp() override {
    CliRun::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the server is started as the postgres user, which needs root";
    char name[] = "/tmp/velastro-pg-XXXXXX";
    pg_ = ::mkdtemp(name);
    port_ = FreePort();
    ASSERT_EQ(Server("start " + pg_ + " " + std::to_string(port_)), 0);
    started_ = true;
    url_ = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
    env_ = "env PGPASSFILE='" + pg_ + "/pgpass'";
  }
  void TearDown() override {
    if (started_) Server("stop " + pg_);
    if (!pg_.empty()) std::filesystem::remove_all(pg_);
    CliRun::TearDown();
  }
  int Server(const std::string& args) {
    return std::system(("'" VELASTRO_SOURCE_DIR "/scripts/pg-test-server.sh' " + args).c_str());
  }
  std::string Sql(const std::string& sql) {
    return Shell(env_ + " psql -h 127.0.0.1 -p " + std::to_string(port_) + " -U postgres -At -c \"" + sql +
                 "\" postgres");
  }
  std::string File() const { return (dir_ / "records.sqlite").string(); }
  std::string Args(const std::string& args) const { return args + " --records '" + File() + "'"; }
  std::string Cli(const std::string& args) const { return env_ + " '" VELASTRO_CLI "' " + Args(args); }
  std::string pg_, url_, env_;
  int port_ = 0;
  bool started_ = false;
};

TEST_F(LineDatabase, EveryRowArrivesOnceThroughAServerThatStopsAndComesBack) {
  // No password in a URL, ever.
  const Result withPassword = RunPiped(dir_, "records init-db postgresql://postgres:secret@127.0.0.1:1/postgres");
  EXPECT_EQ(withPassword.code, 1);
  EXPECT_NE(withPassword.err.find("holds a password"), std::string::npos) << withPassword.err;
  const Result init = RunPiped(dir_, "records init-db " + url_, env_);
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(RunPiped(dir_, "records init-db " + url_, env_).code, 0);  // again: nothing to do
  EXPECT_EQ(Sql("SELECT version FROM velastro_schema"), "1");

  // Board 1 fails at once, board 2 is pulled out half way, the rest take some seconds.
  const pid_t run = records_test::Spawn(dir_.string(), Cli("run small.cfg --sim 10 --rate 0.05 --reenum 200 -q --fault 1:zero "
                                    "--fault 2:unplug=150000 --records-to " + url_),
                          (dir_ / "run.out").string());
  const std::string sent = "SELECT count(*) FROM flash WHERE sent = 1";
  ASSERT_TRUE(WaitFor(run, [&] { return Count(File(), sent) >= 1; }))  // board 1's row is on the server
      << clitest::ReadFile(dir_ / "run.out");
  ASSERT_EQ(Server("stop " + pg_), 0);
  started_ = false;
  // Board 2's row is written while the server is away, and waits.
  const std::string board2 = "SELECT count(*) FROM flash WHERE serial = 'SIM1' AND result <> 'running'";
  ASSERT_TRUE(WaitFor(run, [&] { return Count(File(), board2) == 1; })) << clitest::ReadFile(dir_ / "run.out");
  EXPECT_EQ(Count(File(), board2 + " AND sent = 0"), 1);
  ASSERT_EQ(Server("restart " + pg_), 0);
  started_ = true;
  int status = 0;
  ::waitpid(run, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1) << clitest::ReadFile(dir_ / "run.out");
  EXPECT_EQ(Count(File(), "SELECT count(*) FROM flash"), 10);
  EXPECT_EQ(Count(File(), "SELECT count(*) FROM flash WHERE sent = 0"), 0) << clitest::ReadFile(dir_ / "run.out");
  EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT (flash_id, attempt)) FROM flash"), "10|10");
  EXPECT_EQ(Sql("SELECT count(*) FROM flash_image WHERE sha256 <> ''"), "50");
  EXPECT_EQ(Sql("SELECT count(*) FROM flash WHERE serial = 'SIM1' AND result IN ('failed', 'stopped')"), "1");

  // The server is down for a whole run: the run ends as its boards decide and
  // says what waits; `records sync` sends it, once.
  ASSERT_EQ(Server("stop " + pg_), 0);
  started_ = false;
  const Result down = RunPiped(dir_, Args("run small.cfg --sim 3 --fast-clock --reenum 200 --records-to " + url_), env_);
  EXPECT_EQ(down.code, 0) << down.err;
  EXPECT_NE((down.out + down.err).find("3 record(s) wait for the line's database"), std::string::npos)
      << down.out << down.err;
  ASSERT_EQ(Server("restart " + pg_), 0);
  started_ = true;
  const Result sync = RunPiped(dir_, Args("records sync --records-to " + url_), env_);
  EXPECT_EQ(sync.code, 0) << sync.err;
  EXPECT_NE(sync.out.find("3 record(s) sent, 0 waiting"), std::string::npos) << sync.out;
  const Result again = RunPiped(dir_, Args("records sync --records-to " + url_), env_);
  EXPECT_NE(again.out.find("0 record(s) sent, 0 waiting"), std::string::npos) << again.out;
  EXPECT_EQ(Sql("SELECT count(*), count(DISTINCT (flash_id, attempt)) FROM flash"), "13|13");
}

}  // namespace
