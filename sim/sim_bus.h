// The simulated bench: a bus::Bus whose devices are simulated boards.
//
// It behaves as the download driver does (platform/bus.h): SetupDi-shaped
// enumeration of the boards present, exclusive opens, the driver's two control
// codes, overlapped writes and reads that pend and complete later by signalling
// the OVERLAPPED's event, cancels, and arrival / removal notices.
//
// Each board has its own link and its own thread that serves the transfers in
// flight: a transfer takes the board's per-transfer latency plus its bytes at
// the link rate, measured on the sys clock (tests speed it up with
// sys::SetClockSpeed; the benchmark pays real time). Nothing spins: the
// threads sleep in timed waits. Callers never serve their own transfers.
//
// Notices go out from one notifier thread of the bus, in the order the boards
// came and went: WM_DEVICECHANGE is sent (ui::SendMessage) to every window
// that was registered when the board came or went (one registered later never
// hears of it, however late the notifier runs), never while the bus holds its
// own lock, so a handler may call back into the bus. Tests may also observe
// them directly (SetNoticeObserver).
//
// Completion codes, as the driver gives them:
//  - a cancelled transfer (CancelIo, Close) completes with 0 bytes and
//    kErrorGenFailure; so does one in flight when its board leaves the bus;
//  - calls on a handle whose board has left fail with kErrorDeviceNotConnected
//    (the handle stays valid for Close); a board that comes back needs a new open;
//  - an open of a path not on the bus fails with kErrorFileNotFound, a second
//    open of a board with kErrorSharingViolation.
// A write of 0 bytes fails at once with kErrorInvalidParameter. A read whose
// buffer is shorter than the reply gets the head of the reply; the rest is lost.
//
// All methods are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus.h"
#include "sim/sim_board.h"

namespace sim {

struct Notice {
  std::uint32_t event = 0;  // bus::DBT_DEVICEARRIVAL or bus::DBT_DEVICEREMOVECOMPLETE
  std::u16string path;
  int board = -1;
};

class SimBus : public bus::Bus {
 public:
  SimBus();
  // Takes every board off the bus (pending transfers complete as unplugged),
  // delivers no further notices and stops the threads.
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  // --- the bench ---
  // Adds a board; it arrives at once when `plugged`. Returns its id (0, 1, ...).
  int AddBoard(const BoardConfig& config, bool plugged = true);
  int BoardCount() const;
  // Puts a board on the bus (an arrival notice) in the stage it had, or in
  // `stage`; false when it is present already.
  bool Plug(int id);
  bool Plug(int id, Stage stage);
  // Takes a board off the bus (a removal notice): its transfers in flight
  // complete with 0 bytes and kErrorGenFailure, a pending re-enumeration is
  // called off. False when it is absent already.
  bool Unplug(int id);
  void AddFault(int id, const Fault& fault);

  // --- what the boards did ---
  BoardState State(int id) const;
  // Waits (real milliseconds) until `pred` holds for the board's state. `pred`
  // runs under the bus's lock and must not call the bus.
  bool WaitFor(int id, const std::function<bool(const BoardState&)>& pred, std::uint32_t realMs) const;
  std::map<std::string, PartitionRecord> Partitions(int id) const;
  std::optional<PartitionRecord> Partition(int id, const std::string& name) const;
  std::vector<TranscriptEntry> Transcript(int id) const;
  // Forgets a board's partitions and transcript (long soak runs).
  void ClearRecords(int id);
  // CPU time the boards' link threads have used so far, in milliseconds,
  // measured on those threads: the boards' own work (the hash of every byte
  // they receive), which real boards take off the host.
  double LinkCpuMs() const;
  // Every notice delivered so far, in order (since the last ClearNotices).
  std::vector<Notice> Notices() const;
  void ClearNotices();
  // Called on the notifier thread for every notice, before the windows get it.
  void SetNoticeObserver(std::function<void(const Notice&)> observer);
  // Waits (real milliseconds) until every notice queued so far has been delivered.
  bool WaitNoticesDelivered(std::uint32_t realMs) const;

  // --- bus::Bus ---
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

  struct Impl;  // sim/sim_bus_impl.h

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
