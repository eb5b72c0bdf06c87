// Expected log lines of a board, as the dialog receives them: logged lines
// carry "[port]" in front, posted lines "port - ".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "tests/support/trace_log.h"

namespace vxtest {

constexpr const char16_t* kDisplayResponse =
    u"Display Response Packet----------------------------------------------------";
constexpr const char16_t* kResponseRuler =
    u"---------------------------------------------------------------------------";

class Lines {
 public:
  explicit Lines(std::u16string port) : port_(std::move(port)) {}
  std::u16string Log(const std::u16string& text) const { return u"[" + port_ + u"]" + text; }
  std::u16string Post(const std::u16string& text) const { return port_ + u" - " + text; }

 private:
  std::u16string port_;
};

inline std::u16string Wide(const std::string& text) { return sys::AnsiToWide(text); }

inline std::vector<std::string> Utf8Lines(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(Utf8(std::u16string_view(line)));
  return out;
}

// Lines as one UTF-8 text, one a line, for failure messages.
inline std::string Joined(const std::vector<std::u16string>& lines) {
  std::string out;
  for (const auto& line : Utf8Lines(lines)) out += line + "\n";
  return out;
}

inline std::uint16_t Sum16(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (auto b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

}  // namespace vxtest
