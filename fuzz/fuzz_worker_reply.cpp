// A board's reply, of any length and content, through the worker's own paths
// that turn it into log lines: a fastboot reply ("Read : %s"), a response
// packet after a vendor packet and after its raw image (the dump, with any
// received length), the reply after a fastboot download, and the driver's
// "devices" text. The worker runs its real command loop on this thread against
// a bus that answers every read with the fuzzer's bytes.
//
// Input: byte 0 picks the command list (low three bits) and whether the reads
// fail (bit 3: 0 bytes and ERROR_GEN_FAILURE); the rest is the reply.
// Every log line the worker traces must stay within the formatter's limit and
// carry the board's port in front.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device/dev_info.h"
#include "platform/bus.h"
#include "platform/sys.h"
#include "script/command_record.h"
#include "transfer/device_packet.h"
#include "transfer/worker.h"

namespace {

constexpr std::uint32_t kLineLimit = 1023;  // the formatter's longest text
constexpr std::size_t kImageBytes = 64;
const sys::Handle kDevice = reinterpret_cast<sys::Handle>(0x5EE0);

void Check(bool ok) {
  if (!ok) std::abort();
}

// One board that takes every write at once and answers every read and
// control request with the same reply.
class ReplyBus : public bus::Bus {
 public:
  std::vector<std::uint8_t> reply;
  bool failReads = false;

  bus::DeviceInfoSet GetClassDevs(const bus::Guid&) override { return sys::InvalidHandle(); }
  bool EnumDeviceInterfaces(bus::DeviceInfoSet, std::uint32_t) override { return false; }
  bool GetDeviceInterfaceDetail(bus::DeviceInfoSet, std::uint32_t, char16_t*, std::uint32_t,
                                std::uint32_t*) override {
    return false;
  }
  bool GetDeviceRegistryProperty(bus::DeviceInfoSet, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                                 std::uint32_t*) override {
    return false;
  }
  bool DestroyDeviceInfoList(bus::DeviceInfoSet) override { return false; }
  sys::Handle Open(const char16_t*, bool) override { return kDevice; }
  bool Close(sys::Handle) override { return true; }
  bool DeviceIoControl(sys::Handle, std::uint32_t, const void*, std::uint32_t, void* out, std::uint32_t outBytes,
                       std::uint32_t* returned, bus::Overlapped* ov) override {
    return Complete(out, outBytes, returned, ov);
  }
  bool Write(sys::Handle, const void*, std::uint32_t bytes, bus::Overlapped* ov) override {
    ov->Internal = 0;
    ov->InternalHigh = bytes;
    return true;
  }
  bool Read(sys::Handle, void* buffer, std::uint32_t bytes, bus::Overlapped* ov) override {
    return Complete(buffer, bytes, nullptr, ov);
  }
  bool GetOverlappedResult(sys::Handle, bus::Overlapped* ov, std::uint32_t* transferred, bool) override {
    *transferred = static_cast<std::uint32_t>(ov->InternalHigh);
    if (ov->Internal != 0) {
      sys::SetLastError(static_cast<std::uint32_t>(ov->Internal));
      return false;
    }
    return true;
  }
  bool CancelIo(sys::Handle) override { return true; }
  void* RegisterDeviceNotification(ui::Hwnd, const bus::Guid&) override { return nullptr; }
  bool UnregisterDeviceNotification(void*) override { return false; }

 private:
  bool Complete(void* out, std::uint32_t capacity, std::uint32_t* returned, bus::Overlapped* ov) {
    const std::uint32_t n = failReads ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), capacity));
    if (n != 0) std::memcpy(out, reply.data(), n);
    if (returned != nullptr) *returned = n;
    ov->Internal = failReads ? sys::kErrorGenFailure : 0;
    ov->InternalHigh = n;
    if (failReads) {
      sys::SetLastError(sys::kErrorGenFailure);
      return false;
    }
    return true;
  }
};

std::uint8_t* HeapCopy(const void* data, std::size_t bytes) {
  auto* block = static_cast<std::uint8_t*>(std::calloc(bytes + 1, 1));
  Check(block != nullptr);
  std::memcpy(block, data, bytes);
  return block;
}

CommandRecord Text(const char* text, std::uint32_t bytes) {
  CommandRecord r{};
  r.dwFlags = CMDF_FASTBOOT;
  r.bReadResponse = 1;
  r.pData = HeapCopy(text, bytes);
  r.dwDataSize = bytes;
  r.dwTimeout = 1;
  return r;
}

CommandRecord Packet(std::uint8_t command, std::uint32_t flags) {
  DevicePacket p{};
  p.bCommand = command;
  p.qwImageSize = kImageBytes;
  CommandRecord r{};
  r.dwFlags = flags;
  r.bReadResponse = command == 9 ? 0 : 1;
  r.pData = HeapCopy(&p, sizeof p);
  r.dwDataSize = sizeof p;
  r.dwTimeout = 1;
  r.dwSkipOnError = flags == 0x41 ? 1 : 0;
  return r;
}

CommandRecord Image(const std::string& path, std::uint32_t flags) {
  CommandRecord r{};
  r.dwFlags = flags;
  r.bReadResponse = 1;
  r.pData = HeapCopy(path.c_str(), path.size() + 1);
  r.dwDataSize = static_cast<std::uint32_t>(path.size() + 1);
  r.dwTimeout = 1;
  return r;
}

// A small image whose word at offset 8 is not 0, so a stamped first chunk is sent.
std::string MakeImage() {
  char name[] = "/tmp/velastro-fuzz-image-XXXXXX";
  const int fd = mkstemp(name);
  Check(fd >= 0);
  std::uint8_t bytes[kImageBytes];
  for (std::size_t i = 0; i < kImageBytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  Check(write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes));
  close(fd);
  return name;
}

std::vector<CommandRecord> MakeList(unsigned which, const std::string& image) {
  switch (which % 6) {
    case 0: return {Text("getvar:version", 15), Text("flash:boot", 11)};
    case 1: return {Packet(5, 0x40), Packet(7, 0x40)};
    case 2: return {Packet(1, 0x41), Image(image, 0x50), Packet(5, 0x40)};
    case 3: return {Text("devices", 8)};
    case 4: return {Text("download:00000040", 18), Image(image, 0x30)};
    default: return {Packet(8, 0x41), Image(image, 0x50), Text("reboot", 8)};
  }
}

struct Traces {
  std::mutex mu;
  std::vector<std::u16string> lines;
};

Traces& Captured() {
  static Traces* t = new Traces;
  return *t;
}

ReplyBus& Bench() {
  static ReplyBus* b = [] {
    sys::SetClockSpeed(1e9);  // the worker's pauses cost nothing here
    sys::SetDebugSink([](std::u16string_view text) {
      std::lock_guard<std::mutex> guard(Captured().mu);
      Captured().lines.emplace_back(text);
    });
    auto* created = new ReplyBus;
    bus::SetCurrent(created);
    return created;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  static const std::string image = MakeImage();
  ReplyBus& b = Bench();
  b.reply.assign(data + 1, data + size);
  b.failReads = (data[0] & 8) != 0;
  {
    std::lock_guard<std::mutex> guard(Captured().mu);
    Captured().lines.clear();
  }

  const std::vector<CommandRecord> list = MakeList(data[0] & 7, image);
  auto* slot = new DevInfo{};
  std::memcpy(slot->DevPath, u"\\\\?\\USB#FUZZ", sizeof u"\\\\?\\USB#FUZZ");
  std::memcpy(slot->wcComPort, u"COM7", sizeof u"COM7");
  std::memcpy(slot->wcLocationInfo, u"Port_#0001.Hub_#0001", sizeof u"Port_#0001.Hub_#0001");
  const auto bytes = static_cast<std::int32_t>(list.size() * sizeof(CommandRecord));
  slot->pCmdList = static_cast<CommandRecord*>(std::calloc(list.size(), sizeof(CommandRecord)));
  Check(slot->pCmdList != nullptr);
  std::memcpy(static_cast<void*>(slot->pCmdList), list.data(), static_cast<std::size_t>(bytes));
  slot->dwCmdListSize = static_cast<std::uint64_t>(bytes);
  slot->bThreadRun.store(1);

  GetFileHandle(slot);  // releases the list and clears the slot
  Check(slot->pCmdList == nullptr && !sys::IsHeld(slot->hDevice));
  delete slot;

  std::lock_guard<std::mutex> guard(Captured().mu);
  bool sawExit = false;
  for (const std::u16string& line : Captured().lines) {
    Check(line.size() <= kLineLimit + 1);  // the line and its "\n"
    if (line.rfind(u"[COM7]", 0) == 0) sawExit = sawExit || line == u"[COM7]Write thread Exit##################\n";
  }
  Check(sawExit);
  return 0;
}
