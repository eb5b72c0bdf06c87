// run --serve on ten simulated boards with faults: the API as a client sees
// it during the run, against the run's own summary at its end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "tests/cli/cli_support.h"
#include "tests/station/raw_http.h"
#include "tests/support/wait_until.h"

namespace {

using clitest::CliRun;

// velastro-cli in the background, its standard output read for the page's address.
class Background {
 public:
  Background(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv{const_cast<char*>(VELASTRO_CLI)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(VELASTRO_CLI, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // "http://127.0.0.1:PORT/" from "station page: ..." (a run) or "listening on ..."
  // (serve); empty if it never came.
  std::string Url(const std::string& label = "station page: ") {
    const std::string got = stationtest::ReadSome(out_, "/\n", 60000);
    std::smatch m;
    return std::regex_search(got, m, std::regex(label + "(http://[^ \n]+/)\n")) ? m[1].str() : "";
  }
  int Interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Every value of `field` in a JSON text, in order ("result" -> "done", ...).
std::vector<std::string> Values(const std::string& json, const std::string& field) {
  std::vector<std::string> out;
  const std::regex re("\"" + field + "\": ?(\"([^\"]*)\"|null|[0-9.]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[1].str());
  return out;
}

class StationRun : public CliRun {};

TEST_F(StationRun, TheApiFollowsATenBoardRunWithFaults) {
  // No final reboot: each board is flashed once, and the run (Auto Run) stays
  // up with its page until it is interrupted.
  WriteScript("once.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\n"
              "OXA_WAIT\n"
              "OXA_COMMAND getstate 5\n"
              "OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin 30 10\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\n"
              "OXA_WAIT\n"
              "OXA_FASTBOOT flash boot 30 images/boot.img\n"
              "OXA_FASTBOOT flash system 60 images/system.img\n");
  Background run(dir_, {"run", "once.cfg", "--sim", "10", "--auto", "--rate", "0.005", "--reenum", "300",
                        "--fault", "3:stall", "--fault", "5:unplug=70000", "--fast-clock", "--json", "sum.json",
                        "--records", "records.sqlite", "--serve", "127.0.0.1:0", "-q"});
  const std::string url = run.Url();
  ASSERT_FALSE(url.empty());
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  httplib::Client client("127.0.0.1", port);
  auto boards = [&] {
    auto res = client.Get("/api/boards");
    return res && res->status == 200 ? res->body : std::string();
  };

  // Ten boards appear.
  std::string doc;
  ASSERT_TRUE(vxtest::WaitUntil([&] { return Values(doc = boards(), "port").size() == 10; }, 60000)) << doc;
  // Progress rises on a board that runs (one without a fault).
  const std::regex running("\"port\":\"(COM10)\",[^}]*\"result\":\"running\"[^}]*\"progress\":([0-9.]+)");
  std::smatch m;
  ASSERT_TRUE(vxtest::WaitUntil([&] { doc = boards(); return std::regex_search(doc, m, running); }, 60000));
  const std::string portRunning = m[1].str();
  const double before = std::stod(m[2].str());
  const std::regex again("\"port\":\"" + portRunning + "\",[^}]*\"progress\":([0-9.]+)");
  ASSERT_TRUE(vxtest::WaitUntil([&] {
    doc = boards();
    std::smatch n;
    return std::regex_search(doc, n, again) && std::stod(n[1].str()) > before;
  }, 60000)) << doc;
  // Every board ends.
  ASSERT_TRUE(vxtest::WaitUntil([&] {
    doc = boards();
    const auto results = Values(doc, "result");
    return results.size() == 10 && std::none_of(results.begin(), results.end(), [](const std::string& r) {
             return r == "running" || r == "waiting";
           });
  }, 120000)) << doc;
  auto records = client.Get("/api/records");
  ASSERT_TRUE(records);
  const std::string recordsDoc = records->body;
  EXPECT_EQ(Values(recordsDoc, "id").size(), 10u) << recordsDoc;

  // A failed board's record and log, by its id.
  const std::regex failed("\"id\":\"([0-9a-f-]{36})\"[^}]*\"port\":\"COM12\"[^}]*\"result\":\"failed\"");
  ASSERT_TRUE(std::regex_search(recordsDoc, m, failed)) << recordsDoc;
  auto log = client.Get(("/api/records/" + m[1].str() + "/log").c_str());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_NE(log->body.find("[COM12]"), std::string::npos);
  EXPECT_EQ(log->body.find("[COM11]"), std::string::npos);
  auto onlyFailed = client.Get("/api/records?result=failed");
  ASSERT_TRUE(onlyFailed);
  std::vector<std::string> failedPorts = Values(onlyFailed->body, "port");

  EXPECT_EQ(run.Interrupt(), 130);
  // serve reads the same file once the run is gone: the records, and the
  // finished boards below the (now no) running ones.
  Background serve(dir_, {"serve", "--records", "records.sqlite", "--listen", "127.0.0.1:0"});
  const std::string served = serve.Url("listening on ");
  ASSERT_FALSE(served.empty());
  httplib::Client later("127.0.0.1", std::stoi(served.substr(served.rfind(':') + 1)));
  auto kept = later.Get("/api/records?limit=100");
  ASSERT_TRUE(kept);
  EXPECT_EQ(Values(kept->body, "id"), Values(recordsDoc, "id"));
  auto finished = later.Get("/api/boards");
  ASSERT_TRUE(finished);
  EXPECT_EQ(Values(finished->body, "port").size(), 10u) << finished->body;
  EXPECT_EQ(serve.Interrupt(), 0);
  // The summary says what the page said.
  const std::string summary = clitest::ReadFile(dir_ / "sum.json");
  const auto ports = Values(summary, "port"), results = Values(summary, "result"), reasons = Values(summary, "reason");
  ASSERT_EQ(ports.size(), 10u) << summary;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::regex row("\"port\":\"" + ports[i] + "\",[^}]*\"result\":\"([a-z]+)\"[^}]*\"reason\":(null|\"[^\"]*\")");
    ASSERT_TRUE(std::regex_search(doc, m, row)) << ports[i] << doc;
    EXPECT_EQ(m[1].str(), results[i]) << ports[i];
    if (reasons[i] != "null") {
      EXPECT_NE(m[2].str().find(reasons[i]), std::string::npos) << ports[i] << m[2].str();
    }
  }
  EXPECT_EQ(results[2], "failed");
  EXPECT_NE(results[4], "done");
  EXPECT_EQ(std::count(results.begin(), results.end(), "done"), 8);
  // The records' filter found exactly the summary's failed flashes.
  std::vector<std::string> failedInSummary;
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (results[i] == "failed") failedInSummary.push_back(ports[i]);
  std::sort(failedPorts.begin(), failedPorts.end());
  EXPECT_EQ(failedPorts, failedInSummary);
}

// Without records the page shows the run's own flashes, sampled from the run.
TEST_F(StationRun, WithoutRecordsThePageIsTheRunsOwn) {
  WriteScript("once.cfg", "OXA_STORE bl1 stage1 10 100 images/bl1.bin\nOXA_WAIT\nOXA_COMMAND getstate 5\n");
  Background run(dir_, {"run", "once.cfg", "--sim", "10", "--auto", "--reenum", "300", "--fault", "2:stall",
                        "--fast-clock", "--no-records", "--serve", "127.0.0.1:0", "-q"});
  const std::string url = run.Url();
  ASSERT_FALSE(url.empty());
  httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
  std::string doc;
  ASSERT_TRUE(vxtest::WaitUntil([&] {
    auto res = client.Get("/api/records");
    doc = res ? res->body : "";
    const auto results = Values(doc, "result");
    return results.size() == 10 && std::count(results.begin(), results.end(), "running") == 0;
  }, 60000)) << doc;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(doc, m, std::regex("\"id\":\"([0-9a-f-]{36})\"[^}]*\"port\":\"COM11\"[^}]*"
                                                   "\"result\":\"failed\"")))
      << doc;
  auto log = client.Get(("/api/records/" + m[1].str() + "/log").c_str());
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_NE(log->body.find("[COM11]"), std::string::npos);
  EXPECT_EQ(log->body.find("[COM10]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "records.sqlite"));
  EXPECT_EQ(run.Interrupt(), 130);
}

TEST_F(StationRun, ServeRefusesWhatItCannotDoSafely) {
  std::ofstream(dir_ / "short.token") << "abc\n";
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"serve --listen 0.0.0.0:0", "needs a token"},
      {"serve --listen 127.0.0.1", "is not ADDR:PORT"},
      {"serve --listen 127.0.0.1:0 --token-file short.token", "shorter than 16"},
      {"serve --listen 127.0.0.1:0 --token-file missing.token", "cannot read the token file"},
      {"serve --port 1", "unknown option"},
      {"run small.cfg --sim 1 --no-records --serve 0.0.0.0:0", "needs a token"},
  };
  for (const Case& c : cases) {
    const clitest::Result r = clitest::RunPiped(dir_, c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
