/*
 * Converts between the texts that name a board and the values behind them, without touching USB or
 * keeping state between calls. ParseIdFilter turns the operator's list into an IdFilter, which
 * Lists then answers from and Text prints; a filter that isn't empty prints to text that parses
 * back to the same filter. PortPath builds the key that InterfacePath, LocationInfo and
 * LocationPath take as input, and PortPathOf undoes InterfacePath.
 */
#include "platform/libusb/usb_names.h"

#include <cctype>
#include <cstdio>

namespace bus::usb {
namespace {

// Must stay in lower case: PortPathOf lowers only the incoming path before comparing.
constexpr char16_t kPathPrefix[] = u"\\\\?\\usb#port#";

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The limit of four digits keeps the value within 0xFFFF, so the narrowing cast loses nothing.
bool ReadHex16(const std::string& s, std::uint16_t* out) {
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Setting bit 0x20 folds capitals: 'B' (0x42) becomes 'b' (0x62), and less 'a' plus 10 gives
    // 11.
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *out = static_cast<std::uint16_t>(v);
  return true;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

bool IdFilter::Lists(UsbId id) const {
  for (const UsbId& i : ids)
    if (i == id) return true;
  return false;
}

std::string IdFilter::Text() const {
  std::string text;
  char buf[16];
  for (const UsbId& i : ids) {
    std::snprintf(buf, sizeof buf, "%04x:%04x", i.vendor, i.product);
    text += (text.empty() ? "" : ",") + std::string(buf);
  }
  if (fastboot) text += text.empty() ? "fastboot" : ",fastboot";
  return text;
}

bool ParseIdFilter(const std::string& text, IdFilter* out, std::string* error) {
  IdFilter f;
  std::size_t at = 0;
  // Equality is allowed so that a trailing comma gets one more pass and fails as an empty entry,
  // as empty text does. After a last item without a comma, `at` is size + 1 and the loop ends.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(at, comma - at));
    at = comma + 1;
    if (item.empty()) {
      *error = "empty entry in the id list '" + text + "' (expected VID:PID[,VID:PID...] or fastboot)";
      return false;
    }
    std::string lower;
    for (char c : item) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "fastboot") {
      f.fastboot = true;
      continue;
    }
    const std::size_t colon = item.find(':');
    UsbId id;
    // Only the ends of the item were trimmed, so a blank next to the colon or a second colon fails
    // the hex check.
    if (colon == std::string::npos || !ReadHex16(item.substr(0, colon), &id.vendor) ||
        !ReadHex16(item.substr(colon + 1), &id.product)) {
      *error = "'" + item + "' is not a USB id: expected VID:PID in hexadecimal (e.g. 1209:0001) or fastboot";
      return false;
    }
    if (!f.Lists(id)) f.ids.push_back(id);
  }
  *out = f;
  return true;
}

std::string PortPath(std::uint8_t busNumber, const std::uint8_t* ports, int count) {
  std::string text = std::to_string(busNumber);
  for (int i = 0; i < count; ++i) text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return text;
}

std::u16string InterfacePath(const std::string& portPath) {
  std::u16string path = kPathPrefix;
  for (char c : portPath) path.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return path;
}

std::string PortPathOf(const std::u16string& interfacePath) {
  const std::u16string prefix = kPathPrefix;
  // The prefix alone names no port, hence `<=`.
  if (interfacePath.size() <= prefix.size()) return {};
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(interfacePath[i]) != prefix[i]) return {};
  std::string port;
  for (std::size_t i = prefix.size(); i < interfacePath.size(); ++i) {
    const char16_t c = interfacePath[i];
    // PortPath emits no other characters, and the check keeps the cast to char lossless. The order
    // of digits and separators isn't checked.
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'.')) return {};
    port.push_back(static_cast<char>(c));
  }
  return port;
}

// The last dot splits a port from its hub: "1-2.3" gives port 3 on hub 1-2, while "1-2" has no dot
// and gives port 2 on bus 1.
std::string LocationInfo(const std::string& portPath) {
  const std::size_t dash = portPath.find('-');
  if (dash == std::string::npos) return "Bus " + portPath;
  const std::size_t dot = portPath.rfind('.');
  if (dot == std::string::npos) return "Port " + portPath.substr(dash + 1) + " on bus " + portPath.substr(0, dash);
  return "Port " + portPath.substr(dot + 1) + " on hub " + portPath.substr(0, dot);
}

std::string LocationPath(const std::string& portPath) {
  const std::size_t dash = portPath.find('-');
  std::string text = "USBROOT(" + portPath.substr(0, dash) + ")";
  if (dash == std::string::npos) return text;
  std::size_t at = dash + 1;
  // For "1-2.3" the passes start at 2 and 4, adding "#USB(2)" and "#USB(3)"; `at` is then 6, past
  // the size of 5.
  while (at <= portPath.size()) {
    std::size_t dot = portPath.find('.', at);
    if (dot == std::string::npos) dot = portPath.size();
    text += "#USB(" + portPath.substr(at, dot - at) + ")";
    at = dot + 1;
  }
  return text;
}

std::string SpeedText(int speed) {
  switch (speed) {
    case 1: return "low speed (1.5 Mbit/s)";
    case 2: return "full speed (12 Mbit/s)";
    case 3: return "high speed (480 Mbit/s)";
    case 4: return "super speed (5 Gbit/s)";
    case 5: return "super speed plus (10 Gbit/s)";
    default: return "unknown speed";
  }
}

}  // namespace bus::usb
