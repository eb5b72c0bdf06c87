/*
 * Turns the log file or the captured traces into lists of lines that tests can compare. Bytes
 * become UTF-16 units, units become lines, and the port filters then pick out one board's lines in
 * their original order. The functions keep no state and report no errors, so a caller that needs
 * lines must check for an empty list itself.
 */
#include "tests/support/log_file.h"

#include <fstream>
#include <iterator>

#include "tests/support/trace_log.h"

namespace vxtest {

std::vector<std::u16string> ReadLogTexts(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The low byte comes first: 41 00 gives u'A'. An odd last byte is dropped, and the unsigned
  // casts keep bytes from 0x80 up from spreading their sign into the high half.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  std::vector<std::u16string> texts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = units.find(u"\r\n", from);
    // Text after the last CR LF is left out, so a line still being written does not show up half
    // done.
    if (end == std::u16string::npos) break;
    std::u16string line = units.substr(from, end - from);
    // The search runs from the end, so tabs within the text survive; a line without three tabs is
    // kept whole.
    const std::size_t tabs = line.rfind(u"\t\t\t");
    if (tabs != std::u16string::npos) line.resize(tabs);
    texts.push_back(std::move(line));
    from = end + 2;
  }
  return texts;
}

std::vector<std::u16string> LinesOfPort(const std::vector<std::u16string>& texts, const std::u16string& port) {
  const std::u16string logged = u"[" + port + u"]";
  const std::u16string posted = port + u" - ";
  std::vector<std::u16string> out;
  for (const std::u16string& text : texts) {
    // rfind at position 0 is a starts-with test. The closing bracket keeps COM1 from also taking
    // the lines of COM14.
    if (text.rfind(logged, 0) == 0) out.push_back(u"[@]" + text.substr(logged.size()));
    else if (text.rfind(posted, 0) == 0) out.push_back(u"@ - " + text.substr(posted.size()));
  }
  return out;
}

std::vector<std::u16string> TracedLinesOfPort(const std::vector<std::u16string>& traces,
                                              const std::u16string& port) {
  const std::u16string logged = u"[" + port + u"]";
  std::vector<std::u16string> out;
  for (const std::u16string& trace : traces) {
    // The prefix test comes first because it rules out an empty trace, on which back() would be
    // undefined.
    if (trace.rfind(logged, 0) != 0 || trace.back() != u'\n') continue;
    out.push_back(u"[@]" + trace.substr(logged.size(), trace.size() - logged.size() - 1));
  }
  return out;
}

std::string JoinLines(const std::vector<std::u16string>& lines) {
  std::string out;
  for (const std::u16string& line : lines) out += "  " + Utf8(line) + "\n";
  return out;
}

}  // namespace vxtest
