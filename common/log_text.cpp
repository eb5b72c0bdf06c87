/*
 * Turns raw UTF-16 log bytes into UTF-8 text in one pass: bytes are paired into units, the units
 * cut at CR LF, each line tested against the port, and the kept ones converted and ended with a
 * bare line feed. An empty port keeps every line.
 */
#include "common/log_text.h"

#include "common/text.h"

namespace {

// The lead byte carries the length and top bits, each later byte six more: 0x20AC gives E2 82 AC.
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

bool OfBoard(const std::u16string& line, const std::u16string& port) {
  // The size test comes first, so the index of the closing bracket is within the line; for COM11
  // that is index 6.
  if (line.size() > port.size() + 1 && line[0] == u'[' && line[port.size() + 1] == u']' &&
      CompareNoCaseAZ(line.substr(1, port.size()).c_str(), port.c_str()) == 0)
    return true;
  const std::u16string dash = u" - ";
  return line.size() >= port.size() + dash.size() && line.compare(port.size(), dash.size(), dash) == 0 &&
         CompareNoCaseAZ(line.substr(0, port.size()).c_str(), port.c_str()) == 0;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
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

std::string LogLinesUtf8(const std::string& bytes, const std::u16string& port) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(u"\r\n", at);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(at, end - at);
    // Without a final CR LF this passes the end of the text, which ends the loop.
    at = end + 2;
    if (!port.empty() && !OfBoard(line, port)) continue;
    out += Utf16ToUtf8(line) + "\n";
  }
  return out;
}
