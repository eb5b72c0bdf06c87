// The server over a source filled by hand: what each route answers, what it
// refuses, and that refused requests reach nothing behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "station/station_server.h"
#include "tests/station/fake_source.h"
#include "tests/station/raw_http.h"

namespace {

using namespace stationtest;
namespace fs = std::filesystem;

class StationApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vxstation-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    source_.SetBoards({Board("COM11", "done", 1.0), Board("COM12", "running", 0.25), Board("COM10", "running", 0.5)});
    for (int i = 0; i < 4; ++i) {
      auto r = Flash("0000-" + std::to_string(i), "2026-12-1" + std::to_string(5 + i) + "T08:00:00.000Z",
                     "SN" + std::to_string(i % 2), i == 2 ? "failed" : "done", i == 3 ? "line-2" : "bench");
      r.logPath = (dir_ / "run.log").string();
      source_.AddRecord(r);
    }
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }
  void Serve(station::ServerOptions o = {}) {
    o.port = 0;
    o.station = "bench";
    o.samplePeriodMs = 10;
    server_ = std::make_unique<station::StationServer>(&source_, o);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
  }
  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
    return client_->Get(path.c_str(), headers);
  }

  fs::path dir_;
  FakeSource source_;
  std::unique_ptr<station::StationServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StationApi, BoardsComeRunningFirstWithTheApiVersion) {
  Serve();
  auto res = Get("/api/boards");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  const std::string& body = res->body;
  EXPECT_EQ(body.rfind("{\"api\":1,\"station\":\"bench\"", 0), 0u) << body;
  const auto com10 = body.find("\"COM10\""), com12 = body.find("\"COM12\""), com11 = body.find("\"COM11\"");
  ASSERT_NE(com11, std::string::npos);
  EXPECT_LT(com10, com12);
  EXPECT_LT(com12, com11) << "a finished board comes after the running ones";
  EXPECT_NE(body.find("\"progress\":0.2500"), std::string::npos);
}

TEST_F(StationApi, RecordsFollowTheirFilters) {
  Serve();
  struct Case {
    const char* query;
    std::vector<std::string> ids;  // newest first
  } cases[] = {
      {"", {"0000-3", "0000-2", "0000-1", "0000-0"}},
      {"?serial=SN1", {"0000-3", "0000-1"}},
      {"?result=failed", {"0000-2"}},
      {"?station=line-2", {"0000-3"}},
      {"?since=2026-12-16&until=2026-12-17", {"0000-2", "0000-1"}},
      {"?limit=1", {"0000-3"}},
      {"?serial=nobody", {}},
  };
  for (const Case& c : cases) {
    auto res = Get(std::string("/api/records") + c.query);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, 200) << c.query << res->body;
    std::vector<std::string> ids;
    for (std::size_t at = res->body.find("\"id\":\""); at != std::string::npos; at = res->body.find("\"id\":\"", at + 1))
      ids.push_back(res->body.substr(at + 6, 6));
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

TEST_F(StationApi, CsvHasAHeaderAndQuotesWhatNeedsIt) {
  auto r = Flash("0000-9", "2026-12-19T08:00:00.000Z", "SN,\"9\"", "failed");
  r.reason = "image boot.img: time-out";
  source_.AddRecord(r);
  Serve();
  auto res = Get("/api/records?format=csv&serial=SN,%229%22");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(res->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_EQ(res->body.rfind("id,station,operator,", 0), 0u);
  EXPECT_NE(res->body.find("\r\n0000-9,bench,,velastro-cli,"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find(",\"SN,\"\"9\"\"\",1,failed,image boot.img: time-out,"), std::string::npos) << res->body;
}

// A serial a spreadsheet would run as a formula downloads as text; the JSON
// gives it as the board did.
TEST_F(StationApi, CsvShowsAFormulaAsTextAndJsonKeepsIt) {
  auto r = Flash("0000-8", "2026-12-19T09:00:00.000Z", "@SUM(A1)", "failed");
  r.reason = "=1+1";
  source_.AddRecord(r);
  Serve();
  auto csv = Get("/api/records?format=csv&serial=%40SUM(A1)");
  ASSERT_TRUE(csv);
  EXPECT_NE(csv->body.find(",'@SUM(A1),1,failed,'=1+1,"), std::string::npos) << csv->body;
  auto json = Get("/api/records?serial=%40SUM(A1)");
  ASSERT_TRUE(json);
  EXPECT_NE(json->body.find("\"serial\":\"@SUM(A1)\""), std::string::npos) << json->body;
  EXPECT_NE(json->body.find("\"reason\":\"=1+1\""), std::string::npos) << json->body;
}

TEST_F(StationApi, AFlashsLogIsItsBoardsLinesFoundByItsId) {
  // The run's log file as the window writes it: UTF-16LE, CR LF, several boards.
  std::u16string text = u"[COM10]Write thread Start\t\t\t1\r\n[COM11]Write thread Start\t\t\t2\r\n"
                        u"COM10 - OKAY\t\t\t3\r\n[COM10]Transfer Done : boot.img \u00e9\t\t\t4\r\n";
  std::string bytes;
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  std::ofstream(dir_ / "run.log", std::ios::binary) << bytes;
  Serve();
  auto res = Get("/api/records/0000-0/log");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->body, "[COM10]Write thread Start\t\t\t1\nCOM10 - OKAY\t\t\t3\n[COM10]Transfer Done : boot.img \xc3\xa9\t\t\t4\n");
  fs::remove(dir_ / "run.log");
  res = Get("/api/records/0000-0/log");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_NE(res->body.find("cannot be read"), std::string::npos);
}

TEST_F(StationApi, BadRequestsGetTheirStatusAndReachNothing) {
  Serve();
  const int port = server_->Port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /api/records/0000-1 HTTP/1.1\r\n" + host + "\r\n", 200},
      {"GET /api/records/0000-7 HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/records/../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/records/..%2F..%2Fetc%2Fpasswd/log HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/records/0000-1/../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/records/%2Fetc%2Fpasswd/log HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/records/" + std::string(65, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/records?path=/etc/passwd HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /api/records?format=xml HTTP/1.1\r\n" + host + "\r\n", 400},
      {"DELETE /api/records/0000-1 HTTP/1.1\r\n" + host + "\r\n", 405},
      {"POST /api/boards HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 405},
      {"PUT / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      // A page elsewhere whose name was made to point here.
      {"GET /api/boards HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n", 403},
      {"GET /api/boards HTTP/1.1\r\n\r\n", 403},
      {"GET /api/boards HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'x') + "\r\n\r\n", 400},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
  };
  for (const Case& c : cases) {
    const std::string res = Raw(port, c.request);
    const int status = StatusOf(res);
    // A request too large may also be cut off before any answer.
    if (c.status == 400 || c.status == 414)
      EXPECT_TRUE(status == 0 || status >= 400) << c.request.substr(0, 60) << " -> " << res.substr(0, 40);
    else
      EXPECT_EQ(status, c.status) << c.request.substr(0, 60) << " -> " << res.substr(0, 200);
  }
  // Only the well-formed ids were ever looked up.
  for (const std::string& id : source_.askedIds) EXPECT_TRUE(id == "0000-1" || id == "0000-7") << id;
  // And the server still answers.
  auto res = Get("/api/boards");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(StationApi, ATokenGuardsTheApiButNotThePage) {
  station::ServerOptions o;
  o.token = "0123456789abcdef-token";
  Serve(o);
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/api/boards", {}, 401},
      {"/api/records", {{"Authorization", "Bearer wrong-token-0123456"}}, 401},
      {"/api/records/0000-1/log", {{"Authorization", "Basic 0123456789abcdef-token"}}, 401},
      {"/api/events", {{"Authorization", "Bearer 0123456789abcdef-toke"}}, 401},
      {"/api/boards", {{"Authorization", "Bearer 0123456789abcdef-token"}}, 200},
      {"/api/records/0000-1", {{"Authorization", "Bearer 0123456789abcdef-token"}}, 200},
      {"/", {}, 200},
      {"/station.js", {}, 200},
  };
  for (const Case& c : cases) {
    auto res = Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
    }
  }
  for (const std::string& id : source_.askedIds) EXPECT_EQ(id, "0000-1");
}

TEST_F(StationApi, ElsewhereThanLoopbackNeedsAToken) {
  station::ServerOptions o;
  o.host = "0.0.0.0";
  o.port = 0;
  station::StationServer server(&source_, o);
  std::string error;
  EXPECT_FALSE(server.Start(&error));
  EXPECT_NE(error.find("needs a token"), std::string::npos) << error;
}

// A run that ends at once stops its page at once: no stop is lost.
TEST_F(StationApi, AServerStoppedAsSoonAsStartedEnds) {
  for (int i = 0; i < 20; ++i) {
    station::ServerOptions o;
    o.port = 0;
    station::StationServer server(&source_, o);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    server.Stop();
  }
}

TEST_F(StationApi, ThePageIsServedWhole) {
  Serve();
  for (const char* path : {"/", "/station.css", "/station.js"}) {
    auto res = Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_GT(res->body.size(), 500u) << path;
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  }
  auto page = Get("/");
  // Nothing from elsewhere: every reference is the server's own.
  EXPECT_EQ(page->body.find("http"), std::string::npos);
  EXPECT_NE(page->body.find("/station.js"), std::string::npos);
}

// The stream sends the boards at once and again whenever they change.
TEST_F(StationApi, TheLiveStreamFollowsTheBoards) {
  Serve();
  const int fd = Connect(server_->Port());
  const std::string request =
      "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = ReadSome(fd, "\"COM12\"");
  EXPECT_NE(got.find("text/event-stream"), std::string::npos);
  EXPECT_NE(got.find("event: boards\n"), std::string::npos);
  source_.SetBoards({Board("COM12", "running", 0.75)});
  got += ReadSome(fd, "\"progress\":0.7500");
  EXPECT_NE(got.find("\"progress\":0.7500"), std::string::npos) << got;
  ::close(fd);
}

// Fifty pages open at once: the streams take their own threads, the API
// still answers, and a stream beyond the limit is refused at once.
TEST_F(StationApi, FiftyStreamsLeaveRoomForRequests) {
  station::ServerOptions o;
  o.maxStreams = 50;
  Serve(o);
  const std::string request =
      "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n\r\n";
  std::vector<int> streams;
  for (int i = 0; i < 50; ++i) {
    const int fd = Connect(server_->Port());
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    streams.push_back(fd);
  }
  for (int fd : streams) EXPECT_NE(ReadSome(fd, "event: boards").find("event: boards"), std::string::npos);
  auto res = Get("/api/boards");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(StatusOf(Raw(server_->Port(), request)), 503);
  for (int fd : streams) ::close(fd);
  server_->Stop();  // ends with streams open: returns, nothing left running
}

}  // namespace
