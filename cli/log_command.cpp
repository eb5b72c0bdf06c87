// velastro-cli log: a log file (UTF-16 little-endian, as the window writes it)
// printed as UTF-8 text, the whole file or one board's lines.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/run_command.h"
#include "common/utf8_path.h"
#include "common/log_text.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The window writes UTF-16 little-endian lines, each ending in CR LF, with no
// zero unit. A UTF-8 or other 8-bit text read that way has no CR LF pair (its
// line ends pair up with other bytes) or has an odd length. A last line cut
// short by a crash is still a log.
bool LooksLikeLog(const std::string& bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() % 2 != 0) return false;
  bool lineEnd = false;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) return false;
    lineEnd = lineEnd || (i + 3 < bytes.size() && bytes[i] == '\r' && bytes[i + 1] == 0 && bytes[i + 2] == '\n' &&
                          bytes[i + 3] == 0);
  }
  return lineEnd;
}

}  // namespace

int ShowLog(const Options& o) {
  fs::path file = utf8::PathOf(o.logFile);
  std::error_code ec;
  if (file.empty()) {
    fs::file_time_type newest{};
    for (const auto& entry : fs::directory_iterator("Logs", ec)) {
      if (!entry.is_regular_file(ec) || entry.path().extension() != ".log") continue;
      const fs::file_time_type t = entry.last_write_time(ec);
      if (file.empty() || t > newest) {
        newest = t;
        file = entry.path();
      }
    }
    if (file.empty()) {
      std::fprintf(stderr, "velastro-cli: no log file in %s\n", (fs::current_path(ec) / "Logs").string().c_str());
      return 1;
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (!in || fs::is_directory(file, ec)) {
    std::fprintf(stderr, "velastro-cli: cannot read log %s: %s\n", file.string().c_str(),
                 fs::exists(file, ec) ? (fs::is_directory(file, ec) ? "it is a folder" : "no permission")
                                      : "no such file");
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!LooksLikeLog(bytes)) {
    std::fprintf(stderr, "velastro-cli: %s is not a Velastro log (UTF-16 lines ending in CR LF)\n",
                 file.string().c_str());
    return 2;
  }
  const std::u16string port = o.only.empty() ? u"" : std::u16string(o.only.front().begin(), o.only.front().end());
  const std::string out = LogLinesUtf8(bytes, port);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!port.empty() && out.empty()) {
    std::fprintf(stderr, "velastro-cli: %s has no line of %s\n", file.string().c_str(), o.only.front().c_str());
    return 1;
  }
  return 0;
}

}  // namespace cli
