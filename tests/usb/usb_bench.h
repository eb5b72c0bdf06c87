// The emulated USB bench: simulated boards (sim/) behind emulated USB devices
// under umockdev, so the program's libusb bus talks to them through the real
// libusb stack. Runs only inside umockdev's preload (umockdev-wrapper).
//
// Every board sits on one emulated hub, "1-1.<n>" for board n-1; at SuperSpeed
// it sits on the same socket of the hub's twin on the SuperSpeed bus, "2-1.<n>". Its bulk OUT
// and IN endpoints are served by the board's simulator stage: a bulk OUT URB
// is one write to the simulated board, a bulk IN URB one read. A stage change
// of the simulator (a re-enumeration) is a removal and an arrival at the same
// sysfs port path with the next stage's product id (1209:0001 boot ROM,
// 1209:0002 loader, 1209:0003 fastboot) and a new device address.
//
// Simulator faults keep their meaning on USB: an unplug at byte N ends the
// pending URBs with the device gone; a reply never given leaves the IN URB
// pending; a board that never comes back, or comes back on another port (the
// next free port of the hub). The bench adds what exists on USB only: a halted
// endpoint (the URB fails with a stall until the halt is cleared), a short write
// (the URB completes with one byte less, and one byte less reaches the board),
// a board claimed by another program, a board that leaves as it is opened, one
// whose n-th open finds it still claimed (as when the program itself has not
// let go of it), and a device that flips one byte of a write (to prove
// comparisons can fail).
//
// As the kernel does, the bench refuses a bulk URB that would take the bytes
// of all URBs in flight past usbfs's cap (ENOMEM), and moves each transfer as
// packets of the endpoint's size: a read whose room ends inside a packet the
// board sends more into overflows (EOVERFLOW), as a host controller reports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_bus.h"

namespace usbbench {

enum class UsbFaultKind { kHalt, kShortWrite, kBusy, kLeaveOnOpen, kFlipByte, kSuperSpeed, kHeldAt };

struct UsbFault {
  int board = 0;
  UsbFaultKind kind = UsbFaultKind::kHalt;
  // kHalt, kShortWrite, kFlipByte: the n-th bulk OUT URB of the board (from 1);
  // kSuperSpeed: from the n-th arrival on (1: plugged at SuperSpeed);
  // kHeldAt: the n-th claim of the board's interface finds it still claimed.
  std::uint32_t outUrb = 1;
};

struct Options {
  int boards = 10;
  bool plugged = true;          // false: AddBoards only, Plug() puts them on the bus
  bool scatterGather = true;    // advertise bulk scatter-gather (else libusb splits writes into 16 KB URBs)
  double rateMBps = 0;          // link rate of each simulated board (0: unlimited)
  std::uint32_t latencyUs = 0;
  std::uint32_t reenumMs = 300;
  std::vector<std::pair<int, sim::Fault>> simFaults;  // board index, simulator fault
  std::vector<UsbFault> usbFaults;
  std::size_t usbfsLimitBytes = 16u << 20;  // usbfs_memory_mb's default (0: no cap)
  bool superSpeed = false;                   // boards at 5 Gbit/s: packets of 1024 bytes
  // The host runs udev, whose events reach libusb (the emulation's /run/udev
  // is missing: VELASTRO_USB_HOTPLUG=1 says so unless the caller set it).
  // false: no event reaches libusb, and the bus must find out by itself.
  bool udev = true;
  sim::Stage startStage = sim::Stage::kBootRom;
  std::uint32_t maxDownloadSize = 0x20000000;  // the fastboot stage's limit
};

// Parses a fault of the bench program: BOARD:KIND[=VALUE][@STEP] with the
// simulator's kinds (unplug, noreturn, otherpath, ...; "noreply" = a read never
// answered) and the USB ones: halt[@N], shortwrite[@N], busy, leave, flip[@N]
// (N: the n-th bulk OUT URB), held@N (the n-th claim fails busy), usb3[@N] (on the SuperSpeed twin from the N-th
// arrival: 2 = back at SuperSpeed after the first re-enumeration). False with *error.
bool ParseFault(const std::string& text, int boards, Options* options, std::string* error);

class Bench {
 public:
  // Builds the emulated hub and the boards. Ok() tells whether it worked.
  explicit Bench(const Options& options);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  bool Ok(std::string* why) const;
  sim::SimBus& Sim();
  int Boards() const;
  // The board's port path now ("1-1.3"), empty while it is away.
  std::string PortOf(int board) const;
  void Plug(int board);
  // Waits until every board present in the simulator is on the emulated bus.
  bool WaitSettled(std::uint32_t realMs) const;
  // Bulk URBs submitted and not reaped, over every device (tests: none left).
  std::size_t UrbsInFlight() const;
  std::uint64_t OutUrbs(int board) const;  // bulk OUT URBs the board received
  std::uint64_t ClearHalts(int board) const;  // halts cleared on the board's endpoints
  std::size_t PeakBytesInFlight() const;      // the most bulk URB bytes submitted at once
  // Bulk OUT transfers that ended with a zero-length packet.
  std::uint64_t ZeroLengthPackets(int board) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace usbbench
