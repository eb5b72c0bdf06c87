/*
 * Turns the log file named by a flash's record into the UTF-8 lines of that flash's port, holding
 * little more than kMaxLogBytes of it in memory.
 */
#include "station/flash_log.h"

#include <filesystem>
#include <fstream>

#include "common/log_text.h"

namespace station {

std::optional<std::string> FlashLogText(const FlashRecord& record, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (record.logPath.empty()) {
    *error = "this flash has no log file";
    return std::nullopt;
  }
  const fs::path path = fs::u8path(record.logPath);
  const std::uintmax_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in || !fs::is_regular_file(path, ec)) {
    *error = "the log file cannot be read";
    return std::nullopt;
  }
  // From an even offset: the file is UTF-16 throughout.
  const std::uintmax_t skip = size > kMaxLogBytes ? (size - kMaxLogBytes) & ~std::uintmax_t{1} : 0;
  // A file of 33554437 bytes is 5 over the limit; 5 is cut to 4, so one byte more than the limit
  // is read.
  in.seekg(static_cast<std::streamoff>(skip));
  std::string bytes(static_cast<std::size_t>(size - skip), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since its size was taken yields fewer bytes, and the zero padding goes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const std::u16string port(record.port.begin(), record.port.end());
  return LogLinesUtf8(bytes, port);
}

}  // namespace station
