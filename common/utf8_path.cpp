#include "common/utf8_path.h"

#include "platform/sys.h"

namespace utf8 {

// On POSIX a path is the bytes given, which need not be UTF-8: they pass as they are.
#ifdef _WIN32
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* OpenPath(const std::string& utf8, const char* mode) {
  return sys::OpenFile(sys::Utf8ToWide(utf8).c_str(), mode);
}

std::string FromAnsi(std::string_view ansi) { return sys::WideToUtf8(sys::AnsiToWide(ansi)); }
#else
std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string TextOf(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenPath(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

std::string FromAnsi(std::string_view ansi) { return std::string(ansi); }
#endif

}  // namespace utf8
