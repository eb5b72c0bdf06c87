#include "cli/board_serial.h"

#include <cstring>

#include "platform/sys.h"

namespace cli {
namespace {

// A driver that never answers must not hold the caller (the dialog's thread).
constexpr std::uint32_t kAnswerMs = 2000;

}  // namespace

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
  const sys::Handle device = b.Open(path.c_str(), true);
  if (!sys::IsHeld(device)) return "";
  std::uint8_t out[1024] = {};
  std::uint32_t returned = 0;
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(true, false);
  if (sys::IsHeld(ov.hEvent) && !b.DeviceIoControl(device, bus::IOCTL_GET_DEVICE_INFO, nullptr, 0, out,
                                                   sizeof out, &returned, &ov)) {
    returned = 0;
    if (sys::GetLastError() == sys::kErrorIoPending) {
      if (sys::WaitForSingleObject(ov.hEvent, kAnswerMs) == sys::kWaitObject0) {
        if (!b.GetOverlappedResult(device, &ov, &returned, false)) returned = 0;
      } else {
        b.CancelIo(device);
        std::uint32_t ignored = 0;
        while (!b.GetOverlappedResult(device, &ov, &ignored, false) &&
               sys::GetLastError() == sys::kErrorIoIncomplete)
          sys::WaitForSingleObject(ov.hEvent, 10);
      }
    }
  }
  b.Close(device);
  if (sys::IsHeld(ov.hEvent)) sys::CloseHandle(ov.hEvent);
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

}  // namespace cli
