// A temporary folder for a test's records file, and raw access to the file.
#pragma once

#include <sqlite3.h>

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
