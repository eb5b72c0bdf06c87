// Writes USB bulk traffic as a classic pcap file with the USBPcap link type
// (249), which Wireshark and tshark open as USB. One file per board.
//
// Each record: the 16-byte pcap record header, then a packed 27-byte USBPcap
// header (little-endian) and the data. A bulk OUT carries its data on the submit
// record; a bulk IN carries its data on the completion record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace cli {

class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates the file and writes the global header; false when it cannot be created.
  bool Open(const std::string& path, std::uint16_t deviceAddress);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();

  // One record. `in` selects the IN endpoint (0x81) over OUT (0x01);
  // `completion` marks the record travelling back to the host.
  void Record(std::uint64_t requestId, bool in, bool completion, std::uint32_t status,
              const void* data, std::uint32_t length);

 private:
  std::FILE* file_ = nullptr;
  std::uint16_t device_ = 1;
  std::mutex mutex_;
};

}  // namespace cli
