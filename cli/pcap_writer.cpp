/*
 * Builds each header byte by byte in memory and appends it to one open file, so the layout depends
 * neither on struct padding nor on the host's byte order. Open closes any earlier file and writes
 * the global header, which must come before the first record. Record and Close share the file
 * pointer under a mutex: records from several threads never mix, and one that comes after Close is
 * dropped.
 */
#include "cli/pcap_writer.h"

#include "common/utf8_path.h"

#include <chrono>
#include <cstring>

namespace cli {
namespace {

constexpr std::uint32_t kLinkTypeUsbPcap = 249;
constexpr std::uint16_t kUsbPcapHeaderLength = 27;
constexpr std::uint16_t kUrbFunctionBulk = 9;
constexpr std::uint8_t kTransferBulk = 3;
constexpr std::uint32_t kSnapLength = 0x7FFFFFFF;

// Writes the low byte first and moves `out` past the value: 0x1234 as 16 bits becomes 34 12.
// Callers name T explicitly because it sets the field's width.
template <typename T>
void Put(unsigned char*& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) *out++ = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
}

}  // namespace

PcapWriter::~PcapWriter() { Close(); }

bool PcapWriter::Open(const std::string& path, std::uint16_t deviceAddress) {
  Close();
  file_ = utf8::OpenPath(path, "wb");
  if (file_ == nullptr) return false;
  device_ = deviceAddress;
  unsigned char header[24];
  unsigned char* p = header;
  Put<std::uint32_t>(p, 0xa1b2c3d4u);
  Put<std::uint16_t>(p, 2);
  Put<std::uint16_t>(p, 4);
  Put<std::int32_t>(p, 0);
  Put<std::uint32_t>(p, 0);
  Put<std::uint32_t>(p, kSnapLength);
  Put<std::uint32_t>(p, kLinkTypeUsbPcap);
  return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
}

void PcapWriter::Close() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void PcapWriter::Record(std::uint64_t requestId, bool in, bool completion, std::uint32_t status,
                        const void* data, std::uint32_t length) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  unsigned char head[16 + kUsbPcapHeaderLength];
  unsigned char* p = head;
  // Counts the USBPcap header too: 512 data bytes give 539. It is written twice, as captured and
  // original length, because nothing is cut.
  const std::uint32_t captured = kUsbPcapHeaderLength + length;
  Put<std::uint32_t>(p, static_cast<std::uint32_t>(micros / 1000000));
  Put<std::uint32_t>(p, static_cast<std::uint32_t>(micros % 1000000));
  Put<std::uint32_t>(p, captured);
  Put<std::uint32_t>(p, captured);
  Put<std::uint16_t>(p, kUsbPcapHeaderLength);
  Put<std::uint64_t>(p, requestId);
  Put<std::uint32_t>(p, status);
  Put<std::uint16_t>(p, kUrbFunctionBulk);
  Put<std::uint8_t>(p, completion ? 1 : 0);
  Put<std::uint16_t>(p, 1);  // bus
  Put<std::uint16_t>(p, device_);
  Put<std::uint8_t>(p, in ? 0x81 : 0x01);
  Put<std::uint8_t>(p, kTransferBulk);
  Put<std::uint32_t>(p, length);
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_ == nullptr) return;
  std::fwrite(head, 1, sizeof head, file_);
  if (length != 0 && data != nullptr) std::fwrite(data, 1, length, file_);
  // Flushed per record, so the capture keeps what was written if the process dies.
  std::fflush(file_);
}

}  // namespace cli
