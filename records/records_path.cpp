#include "records/records_path.h"

#include <cstdlib>
#include <filesystem>

#include "common/utf8_path.h"

namespace records {
namespace {

// In UTF-8, as the records' paths are (Windows gives it in the ANSI code page).
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : utf8::FromAnsi(v);
}

}  // namespace

std::string DefaultRecordsPath() {
  namespace fs = std::filesystem;
  if (std::string chosen = Env("VELASTRO_RECORDS"); !chosen.empty()) return chosen;
#ifdef _WIN32
  const std::string local = Env("LOCALAPPDATA");
  if (local.empty()) return "";
  return utf8::TextOf(utf8::PathOf(local) / "Velastro" / "records.sqlite");
#else
  std::string data = Env("XDG_DATA_HOME");
  // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
  if (data.empty() || data[0] != '/') {
    const std::string home = Env("HOME");
    if (home.empty()) return "";
    data = (fs::path(home) / ".local" / "share").string();
  }
  return (fs::path(data) / "velastro" / "records.sqlite").string();
#endif
}

}  // namespace records
