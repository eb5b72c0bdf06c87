// Helpers for the log tests: a settable local time, the stored log file read
// back as UTF-16LE, and heap buffers as the posters hand them to the dialog.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace vxtest {

// The local time the program reads while the object lives.
class FixedLocalTime {
 public:
  FixedLocalTime() {
    sys::SetLocalTimeSource([this] {
      std::lock_guard<std::mutex> guard(mu_);
      return now_;
    });
  }
  ~FixedLocalTime() { sys::SetLocalTimeSource(nullptr); }
  FixedLocalTime(const FixedLocalTime&) = delete;
  FixedLocalTime& operator=(const FixedLocalTime&) = delete;

  void Set(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
           std::uint16_t second, std::uint16_t ms) {
    std::lock_guard<std::mutex> guard(mu_);
    now_ = sys::LocalTime{year, month, 0, day, hour, minute, second, ms};
  }

 private:
  std::mutex mu_;
  sys::LocalTime now_{2015, 3, 3, 4, 10, 7, 41, 5};
};

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file decoded as little-endian 16-bit units (an odd last byte is dropped).
inline std::u16string ReadUtf16Le(const std::filesystem::path& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return text;
}

// Entries of a log file: the text before each CR LF.
inline std::vector<std::u16string> SplitEntries(const std::u16string& file) {
  std::vector<std::u16string> entries;
  std::size_t start = 0;
  for (std::size_t at = file.find(u"\r\n"); at != std::u16string::npos; at = file.find(u"\r\n", start)) {
    entries.push_back(file.substr(start, at - start));
    start = at + 2;
  }
  if (start < file.size()) entries.push_back(file.substr(start));
  return entries;
}

inline std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A heap copy as a poster allocates it (the dialog frees it).
inline char16_t* HeapText(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  if (copy != nullptr) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  return copy;
}

inline double* HeapCounts(double done, double total) {
  auto* counts = static_cast<double*>(std::calloc(2, sizeof(double)));
  if (counts != nullptr) {
    counts[0] = done;
    counts[1] = total;
  }
  return counts;
}

}  // namespace vxtest
