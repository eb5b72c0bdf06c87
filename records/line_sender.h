// A line's database: completed rows go from the station's records file to a
// PostgreSQL server. The file is the queue: a row waits there (sent = 0)
// until the server has committed it, so a server that is down or slow never
// stops a flash and never loses a row; the server keeps one row per (flash
// id, attempt), so a row sent twice (a lost acknowledgement, two processes
// sending at once) is stored once.
//
// The connection's password is never taken from a URL: libpq reads it from
// ~/.pgpass (PGPASSFILE) or PGPASSWORD. TLS is libpq's (sslmode=verify-full
// and sslrootcert in the URL, or PGSSLMODE).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace records {

class LineSender {
 public:
  // Checks the URL (no password in it) and starts the sending thread; null with *why.
  static std::unique_ptr<LineSender> Start(const std::string& url, const std::string& recordsPath, std::string* why);
  ~LineSender();
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;

  // Rows were committed to the file: send what waits. Returns at once.
  void Wake();
  // Sends what waits for at most `boundMs`, then ends. Returns the rows still waiting.
  std::size_t Stop(int boundMs);

 private:
  LineSender(std::string url, std::string recordsPath) : url_(std::move(url)), path_(std::move(recordsPath)) {}
  void Loop();
  std::string url_, path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = true;
  bool stopping_ = false;
  int boundMs_ = 0;
  std::size_t waiting_ = 0;
  std::thread thread_;
};

struct SyncResult {
  int sent = 0;
  int waiting = 0;      // still waiting afterwards
  std::string error;    // why the rest could not be sent
};
// Sends every row that waits in the file, now.
SyncResult SyncRecords(const std::string& url, const std::string& recordsPath);

// Creates the server's tables or brings them to this program's schema.
// Empty on success, else why not.
std::string InitLineDatabase(const std::string& url);

// Empty when the URL can be used: a connection string or URI without a password.
std::string CheckLineUrl(const std::string& url);

}  // namespace records
