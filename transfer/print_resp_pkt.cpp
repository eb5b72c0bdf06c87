/*
 * Decodes a response into log lines. The received bytes are first copied into a zeroed local
 * packet, and every field is read from that copy. A command code without a name ends in a short
 * hex dump; otherwise the names, the length and then the payload follow.
 */
#include "transfer/print_resp_pkt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/device_log.h"
#include "common/trace.h"

namespace {

constexpr std::size_t kUnknownDumpBytes = 26;  // header and request fields up to bPartitionCount

std::uint32_t ReadLe32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Each byte takes three characters, high digit first, so a full payload line is 7 + 256 * 3 = 775
// characters, within the log's limit.
void AppendHex(std::u16string* text, const std::uint8_t* bytes, std::size_t count) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    text->push_back(kDigits[bytes[i] >> 4]);
    text->push_back(kDigits[bytes[i] & 0x0F]);
    text->push_back(u' ');
  }
}

}  // namespace

void _PrintRespPkt(DevInfo* pDevInfo, const DevicePacket* pRespPkt, std::uint32_t dwReceived) {
  if (pDevInfo == nullptr || pRespPkt == nullptr) {
    DebugTrace(u"_PrintRespPkt - invaild Parameter\n");
    return;
  }
  // Bounds the copy: a larger dwReceived would run past both packet and buffer.
  const std::size_t received = std::min<std::size_t>(dwReceived, kDevicePacketSize);
  std::uint8_t bytes[kDevicePacketSize] = {};
  std::memcpy(bytes, pRespPkt, received);

  const std::uint8_t command = bytes[0];
  if (CommandName(command) == nullptr) {
    std::u16string text = u"Unknown Packet\r\n";
    AppendHex(&text, bytes, std::min(kUnknownDumpBytes, received));
    DeviceLog(pDevInfo, u"%s", text.c_str());
    return;
  }

  const std::uint8_t response = bytes[1];
  const char16_t* responseName = ResponseName(response);
  DeviceLog(pDevInfo, u"Command : %s( %02x )", CommandName(command), unsigned{command});
  DeviceLog(pDevInfo, u"Response : %s( %02x )", responseName != nullptr ? responseName : u"Unknown",
            unsigned{response});
  const std::uint32_t rawLength = ReadLe32(bytes + 4);
  // Read as signed, so 0xFFFFFFFF is logged as -1 and takes the negative branch below instead of
  // starting a dump.
  const auto length = static_cast<std::int32_t>(rawLength);
  DeviceLog(pDevInfo, u"Pay Load Length : %d( %02x )", length, rawLength);

  if (length == 0) return;
  if (length < 0) {
    DeviceLog(pDevInfo, u"%s", u"");
    return;
  }
  // With 512 bytes received and a length of 600, 504 bytes are available: lines of 256 and 248
  // bytes, then the note "504 of 600".
  const std::size_t available = received > kPacketHeaderSize ? received - kPacketHeaderSize : 0;
  const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(length), available);
  std::size_t offset = 0;
  // The body runs at least once, so a non-zero length with no payload received still logs one
  // "Data : " line without bytes.
  do {
    const std::size_t count = std::min<std::size_t>(kDumpBytesPerLine, shown - offset);
    std::u16string text = u"Data : ";
    AppendHex(&text, bytes + kPacketHeaderSize + offset, count);
    DeviceLog(pDevInfo, u"%s", text.c_str());
    offset += count;
  } while (offset < shown);
  if (shown < static_cast<std::size_t>(length)) {
    DeviceLog(pDevInfo, u"Pay Load Length is larger than the data received : %u of %d bytes shown",
              static_cast<unsigned>(shown), length);
  }
}
