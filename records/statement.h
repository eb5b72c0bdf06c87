// One prepared SQLite statement, finalized with its scope. The store and the
// station's read-only page both read and write the records file through it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace records {

// Parameters count from 1 and columns from 0, as in SQLite. A failed prepare is kept in rc_ and
// comes back from Step.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  }
  // After a failed prepare stmt_ is null, which sqlite3_finalize ignores.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK; }
  Statement& Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be a temporary.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Real(int i, std::optional<double> v) {
    if (v) sqlite3_bind_double(stmt_, i, *v);
    else sqlite3_bind_null(stmt_, i);
    return *this;
  }
  int Step() { return Ok() ? sqlite3_step(stmt_) : rc_; }
  // False both at the end of the rows and on an error; use Step where the two must be told apart.
  bool Next() { return Step() == SQLITE_ROW; }
  void Reset() {
    sqlite3_reset(stmt_);
    // A reset alone keeps the old bindings; cleared, a parameter not bound again is NULL.
    sqlite3_clear_bindings(stmt_);
  }
  std::string ColText(int i) const {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    // NULL reads as an empty string, and the text ends at its first zero byte.
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
  }
  std::int64_t ColInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::optional<double> ColReal(int i) const {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(stmt_, i);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace records
