#include "cli/board_serial.h"

#include <cstring>

#include "platform/sys.h"

namespace cli {

std::string SerialInDeviceText(const std::u16string& text) {
  const std::string narrow = sys::WideToAnsi(text);
  constexpr char kWord[] = "serial ";
  for (std::size_t at = narrow.find(kWord); at != std::string::npos; at = narrow.find(kWord, at + 1)) {
    if (at != 0 && narrow[at - 1] != ' ') continue;  // "myserial " is not the word
    const std::size_t from = at + sizeof kWord - 1;
    const std::size_t end = narrow.find_first_of(", ", from);
    const std::string serial = narrow.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!serial.empty()) return serial;
  }
  return "";
}

std::string ReadBoardSerial(bus::Bus& b, const std::u16string& path) {
  // Opened overlapped and asked without an OVERLAPPED: the bus then bounds the
  // wait for a driver that never answers and, if it ignores the cancel too,
  // leaves that request its own buffers, so the caller's thread never hangs.
  const sys::Handle device = b.Open(path.c_str(), true);
  if (!sys::IsHeld(device)) return "";
  std::uint8_t out[1024] = {};
  std::uint32_t returned = 0;
  if (!b.DeviceIoControl(device, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, out, sizeof out, &returned, nullptr))
    returned = 0;
  b.Close(device);
  // Bytes 0-1: the text's length in bytes; the UTF-16 text from byte 2.
  if (returned > sizeof out) returned = sizeof out;
  std::u16string text;
  for (std::uint32_t at = 2; at + 1 < returned; at += 2) {
    char16_t unit;
    std::memcpy(&unit, out + at, sizeof unit);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return SerialInDeviceText(text);
}

std::u16string ReadPortText(bus::Bus& b, const std::u16string& path) {
  // Overlapped, as above: on a handle opened without it the system waits for
  // the driver whatever is asked, and a silent driver would hang list for ever.
  sys::Handle h = b.Open(path.c_str(), true);
  if (!sys::IsHeld(h)) return u"(busy)";
  char16_t port[255] = {};
  std::uint32_t returned = 0;
  b.DeviceIoControl(h, bus::IOCTL_GET_COMPORT_NAME, nullptr, 0, port, sizeof port - sizeof(char16_t), &returned,
                    nullptr);
  b.Close(h);
  std::u16string text(port);
  for (std::size_t at = 0; at + 3 <= text.size(); ++at) {
    const std::u16string three = text.substr(at, 3);
    if ((three[0] | 0x20) == u'c' && (three[1] | 0x20) == u'o' && (three[2] | 0x20) == u'm') return text.substr(at);
  }
  return text.empty() ? u"(unnamed)" : text;
}

}  // namespace cli
