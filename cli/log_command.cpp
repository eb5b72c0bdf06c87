// velastro-cli log: a log file (UTF-16 little-endian, as the window writes it)
// printed as UTF-8 text, the whole file or one board's lines.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/run_command.h"
#include "common/text.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(&out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(&out, 0xFFFD);
    } else {
      AppendUtf8(&out, u);
    }
  }
  return out;
}

// The board's lines: "[COM11]..." from DeviceLog, "COM11 - ..." from the fastboot replies.
bool OfBoard(const std::u16string& line, const std::u16string& port) {
  if (line.size() > port.size() + 1 && line[0] == u'[' && line[port.size() + 1] == u']' &&
      CompareNoCaseAZ(line.substr(1, port.size()).c_str(), port.c_str()) == 0)
    return true;
  const std::u16string dash = u" - ";
  return line.size() >= port.size() + dash.size() && line.compare(port.size(), dash.size(), dash) == 0 &&
         CompareNoCaseAZ(line.substr(0, port.size()).c_str(), port.c_str()) == 0;
}

}  // namespace

int ShowLog(const Options& o) {
  fs::path file = o.logFile;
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
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  const std::u16string port = o.only.empty() ? u"" : std::u16string(o.only.front().begin(), o.only.front().end());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(u"\r\n", at);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(at, end - at);
    at = end + 2;
    if (!port.empty() && !OfBoard(line, port)) continue;
    const std::string out = Utf8(line) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

}  // namespace cli
