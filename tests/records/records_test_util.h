// A temporary folder for a test's records file, and raw access to the file.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "records/flash_record.h"

namespace records_test {

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/velastro-records-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs SQL on the file outside the store, as another program would.
inline void RawSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One number that `sql` counts in the file, read as another process would.
inline int Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// What a shell command prints, without its last line end.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Starts a shell command in `dir` in the background, its output to `log`.
inline pid_t Spawn(const std::string& dir, const std::string& command, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string line = "cd '" + dir + "' && exec " + command + " >'" + log + "' 2>&1 </dev/null";
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

inline records::FlashRecord Row(const std::string& id, int attempt, const std::string& result) {
  records::FlashRecord r;
  r.flashId = id;
  r.attempt = attempt;
  r.station = "bench-1";
  r.program = "velastro-cli";
  r.version = "1.0.0.0";
  r.scriptPath = "/tmp/script.cfg";
  r.startedUtc = records::UtcNow();
  r.port = "COM" + std::to_string(attempt);
  r.serial = "SN-" + id.substr(0, 4);
  r.result = result;
  return r;
}

}  // namespace records_test
