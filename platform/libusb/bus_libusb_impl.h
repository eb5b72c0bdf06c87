// Inside the libusb bus: its handles, transfers and notices. One mutex (`mu`)
// guards everything here. libusb calls made with it held never call back into
// the bus: submitting, cancelling and freeing a transfer.
//
// Where udev runs, one libusb context serves the process: udev's events keep
// its list of devices current. Where it does not (containers, minimal hosts;
// libusb cannot tell), the bus reads the boards present from sysfs, and opens
// a board from a scan: a context made afresh, whose list shows the bus as it
// was then. A scan serves later opens while it still lists the board as sysfs
// shows it now (a scan costs far more than an open); the handles keep theirs,
// with a thread for its events, until they close.
#pragma once

#include <libusb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/libusb/bus_libusb.h"
#include "platform/libusb/usb_peers.h"

namespace bus::usb {

// A listed board present on the bus now.
struct Present {
  std::string port;              // "1-2.3": the name (usb_peers.h)
  std::string twin;              // the socket's port on the other bus, if any
  std::vector<int> order;        // bus, then ports: the listing order
  std::uint8_t busNumber = 0;
  std::uint8_t address = 0;
  UsbId id;
  libusb_device* device = nullptr;  // referenced while the entry lives
};

// A fresh libusb context and the thread that handles its events.
struct Scan {
  libusb_context* ctx = nullptr;
  std::thread events;
  std::atomic<bool> stop{false};
  explicit Scan(libusb_context* context);
  ~Scan();
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;
};

// An open board (the handle the program holds).
struct Device {
  std::string port;
  UsbId id;
  std::uint8_t busNumber = 0;
  std::uint8_t address = 0;
  int speed = 0;
  libusb_device_handle* handle = nullptr;
  std::shared_ptr<Scan> scan;  // the scan it was opened from (no udev)
  int interfaceNumber = 0;
  unsigned char endpointOut = 0;
  unsigned char endpointIn = 0;
  std::uint16_t packetOut = 512;  // wMaxPacketSize of each endpoint
  std::uint16_t packetIn = 512;
  std::uint8_t iManufacturer = 0, iProduct = 0, iSerial = 0;
  bool gone = false;  // the board left the bus after the open
  // What the board sent past the end of a read: the next read's first bytes.
  std::vector<unsigned char> spill;
};

// An endpoint that answered with a stall, kept past the handle's close: the
// next open of the same device clears the halt, and only then.
struct Stall {
  std::uint8_t address = 0;
  bool out = false;
  bool in = false;
};

// One overlapped write or read in flight, or finished and not yet collected.
// It moves as pieces of at most kPieceBytes, one after another, each within
// the bus's budget of bytes in flight.
struct Transfer {
  libusb_transfer* xfer = nullptr;
  bus::Overlapped* ov = nullptr;
  Device* device = nullptr;
  unsigned char endpoint = 0;
  unsigned char* data = nullptr;  // the caller's buffer, or `bounce`
  std::uint32_t length = 0;       // bytes at `data`
  void* caller = nullptr;         // a read through `bounce` is copied here
  std::uint32_t asked = 0;        // bytes the caller asked for
  std::vector<unsigned char> bounce;
  std::uint32_t moved = 0;  // bytes of the pieces finished
  std::uint32_t piece = 0;  // bytes of the piece in flight
  bool queued = false;      // waits for room in the budget
  bool control = false;     // a control request: set-up and answer in `bounce`
  bool done = false;
  bool cancelling = false;
  int waiters = 0;  // callers blocked on it: it outlives a Close until they leave
  std::uint32_t bytes = 0;
  std::uint32_t error = 0;
};

// The kernel caps the transfer memory of all programs together (usbfs_memory_mb,
// 16 MiB by default) and refuses a submit past it: the bus keeps well under.
constexpr std::uint32_t kPieceBytes = 1u << 20;
constexpr std::size_t kBudgetBytes = 12u << 20;

// Why the last open of a port failed.
struct OpenFailure {
  int libusbError = 0;
  bool claim = false;  // the claim, not the open, failed
  std::uint8_t busNumber = 0;
  std::uint8_t address = 0;
};

struct Notice {
  std::uint32_t event = 0;
  std::string port;
};

struct SetEntry {
  std::string port;
  std::string twin;
};

class LibusbBus final : public Bus {
 public:
  LibusbBus(libusb_context* ctx, const Options& options);
  ~LibusbBus() override;

  DeviceInfoSet GetClassDevs(const Guid& interfaceClass) override;
  bool EnumDeviceInterfaces(DeviceInfoSet set, std::uint32_t index) override;
  bool GetDeviceInterfaceDetail(DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool GetDeviceRegistryProperty(DeviceInfoSet set, std::uint32_t index, std::uint32_t property, void* buffer,
                                 std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool DestroyDeviceInfoList(DeviceInfoSet set) override;
  sys::Handle Open(const char16_t* path, bool overlapped) override;
  bool Close(sys::Handle device) override;
  bool DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes, void* out,
                       std::uint32_t outBytes, std::uint32_t* returned, Overlapped* ov) override;
  bool Write(sys::Handle device, const void* data, std::uint32_t bytes, Overlapped* ov) override;
  bool Read(sys::Handle device, void* buffer, std::uint32_t bytes, Overlapped* ov) override;
  bool GetOverlappedResult(sys::Handle device, Overlapped* ov, std::uint32_t* transferred, bool wait) override;
  bool CancelIo(sys::Handle device) override;
  void* RegisterDeviceNotification(ui::Hwnd window, const Guid& interfaceClass) override;
  bool UnregisterDeviceNotification(void* registration) override;

  std::string DescribeOpenFailure(const std::string& port);
  Usage CurrentUsage();

  // The listed boards of `ctx`'s list, in port order (the caller unreferences them).
  std::vector<Present> Snapshot(libusb_context* ctx);
  static void Release(std::vector<Present>* boards);
  // The listed boards present now as polling and enumeration see them: from
  // sysfs without udev (no libusb device referenced; `unreadable`: the names
  // of ports present but not readable whole), else from the context's list.
  std::vector<Present> Listed(std::vector<std::string>* unreadable = nullptr);

 private:
  // The port path of a listed set's entry (`port` may be null); false and the error when there is none.
  bool PortOf(DeviceInfoSet set, std::uint32_t index, std::string* port, std::string* twin = nullptr);
  bool Matches(libusb_device* device, const libusb_device_descriptor& d) const;
  // A scan that lists `port` as sysfs shows it now: the latest, or a new one.
  // Null when sysfs does not show the board, or libusb cannot start.
  std::shared_ptr<Scan> ScanFor(const std::string& port, int* error);
  bool Submit(Device* device, bool read, void* buffer, std::uint32_t bytes, Overlapped* ov);  // under mu
  // The transfer's next piece, or queued while the budget is full; a libusb error otherwise (under mu).
  int SubmitPiece(Transfer* t);
  void Finish(Transfer* t, std::uint32_t bytes, std::uint32_t error);  // under mu
  void FinishRead(Transfer* t);                                         // under mu
  void StartQueued();                                                   // under mu
  void CancelAll(Device* device);                                       // under mu
  void Warn(int libusbError);                                           // under mu
  // A write or read: overlapped, or awaited here when `ov` is null.
  bool Start(sys::Handle device, bool read, void* buffer, std::uint32_t bytes, Overlapped* ov);
  bool SyncTransfer(sys::Handle device, bool read, void* buffer, std::uint32_t bytes, std::uint32_t* done);
  Device* Live(sys::Handle device);  // under mu
  static void LIBUSB_CALL OnTransfer(libusb_transfer* xfer);
  std::u16string DeviceText(Device* device);
  // A string descriptor's bytes (-1: none), and its text in ASCII.
  int GetStringDescriptor(Device* device, std::uint8_t index, std::uint16_t language, unsigned char* out,
                          std::uint16_t length);
  int ReadString(Device* device, std::uint8_t index, char* out, int capacity);

  // notices (bus_libusb_notices.cpp)
  void StartNotices();
  void StopNotices();
  static int LIBUSB_CALL OnHotplug(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event,
                                   void* self);
  void Seen(const std::string& port, std::uint8_t address);  // under mu
  void Gone(const std::string& port, std::uint8_t address);  // under mu
  void Queue(const std::string& port, std::uint32_t event);  // under mu; behind a held removal
  bool InFlight(const std::string& port, std::uint8_t address) const;  // under mu
  void TransferIn(const Device* device);  // under mu: a held removal may go now
  void Poll();
  void EventThread();
  void NotifierThread();
  void Deliver(const Notice& notice);

  libusb_context* ctx_;
  Options options_;
  bool sysfs_ = false;  // no udev: the bus is read from sysfs, opens come from scans
  std::mutex scanMu_;   // taken before mu
  std::shared_ptr<Scan> scan_;  // the latest scan (under scanMu_)
  std::mutex mu_;
  std::condition_variable done_;     // a transfer completed
  std::condition_variable noticed_;  // a notice was queued, or the bus is stopping
  std::set<Device*> devices_;
  std::map<Overlapped*, std::unique_ptr<Transfer>> transfers_;
  std::map<DeviceInfoSet, std::vector<SetEntry>> sets_;
  std::map<std::string, OpenFailure> failures_;
  std::map<std::string, Stall> stalls_;  // by port
  std::size_t inFlight_ = 0;             // bytes of the pieces submitted
  std::deque<Transfer*> queued_;
  bool warned_ = false;
  std::uintptr_t nextToken_ = 0x05B00000;

  std::map<std::string, std::uint8_t> known_;  // port -> device address, as last announced
  std::deque<Notice> notices_;
  struct Held {
    std::uint8_t address = 0;  // the removed device's
    std::vector<std::uint32_t> events;
  };
  std::map<std::string, Held> held_;  // by port: a removal waiting for the device's transfers
  std::map<void*, ui::Hwnd> registrations_;
  std::uint64_t hotplugEvents_ = 0;  // a poll listed before the last event is stale
  bool hotplugOn_ = false;
  libusb_hotplug_callback_handle hotplugHandle_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread events_;
  std::thread notifier_;
};

}  // namespace bus::usb
