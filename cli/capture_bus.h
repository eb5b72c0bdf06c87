// A bus that passes every call to another bus and records each bulk transfer,
// both directions, in a pcap file per board. Every transfer of the program
// crosses the bus seam, so capturing works on the simulated and the real bus.
//
// A transfer is recorded twice, as USB captures show it: its submit (with the
// data of a write) when it starts, and its completion (with the data of a read)
// when the caller takes its result. Files are named after the board's COM port
// once the driver has told it, else after the order in which boards were opened.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/pcap_writer.h"
#include "platform/bus.h"

namespace cli {

class CaptureBus : public bus::Bus {
 public:
  CaptureBus(bus::Bus* inner, std::string folder);
  ~CaptureBus() override;

  // The capture files written so far, by interface path.
  std::map<std::u16string, std::string> Files() const;

  bus::DeviceInfoSet GetClassDevs(const bus::Guid& interfaceClass) override;
  bool EnumDeviceInterfaces(bus::DeviceInfoSet set, std::uint32_t index) override;
  bool GetDeviceInterfaceDetail(bus::DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool GetDeviceRegistryProperty(bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                 void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool DestroyDeviceInfoList(bus::DeviceInfoSet set) override;
  sys::Handle Open(const char16_t* path, bool overlapped) override;
  bool Close(sys::Handle device) override;
  bool DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes,
                       void* out, std::uint32_t outBytes, std::uint32_t* returned,
                       bus::Overlapped* ov) override;
  bool Write(sys::Handle device, const void* data, std::uint32_t bytes, bus::Overlapped* ov) override;
  bool Read(sys::Handle device, void* buffer, std::uint32_t bytes, bus::Overlapped* ov) override;
  bool GetOverlappedResult(sys::Handle device, bus::Overlapped* ov, std::uint32_t* transferred,
                           bool wait) override;
  bool CancelIo(sys::Handle device) override;
  void* RegisterDeviceNotification(ui::Hwnd window, const bus::Guid& interfaceClass) override;
  bool UnregisterDeviceNotification(void* registration) override;

 private:
  struct Board {
    std::u16string path;
    std::u16string port;
    std::unique_ptr<PcapWriter> writer;
    std::string file;
  };
  struct Pending {
    std::uint64_t id;
    bool in;
    void* buffer;
    Board* board;
  };
  Board* BoardOf(sys::Handle device);  // under mutex_
  PcapWriter* WriterOf(Board* board);  // opens the file on first use; under mutex_
  void Complete(sys::Handle device, bus::Overlapped* ov, bool ok, std::uint32_t transferred);

  bus::Bus* inner_;
  std::string folder_;
  mutable std::mutex mutex_;
  std::map<std::u16string, std::unique_ptr<Board>> boards_;  // by upper-cased path
  std::map<sys::Handle, Board*> handles_;
  std::map<bus::Overlapped*, Pending> pending_;
  std::uint64_t nextId_ = 1;
  int opened_ = 0;
};

}  // namespace cli
