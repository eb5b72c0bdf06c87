// The bus over libusb-1.0: real boards on Linux (and, untested, macOS) in the
// place of the maker's download driver. See bus_libusb.cpp for how each driver
// call maps to USB.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bus.h"
#include "platform/libusb/usb_names.h"

namespace bus::usb {

struct Options {
  IdFilter filter;
  // Arrival and removal notices from libusb's hot-plug events as well as from
  // polling; false: polling only, of the bus as sysfs shows it (on Linux).
  // Off too where udev does not run (containers, minimal hosts never deliver
  // the events): no /run/udev/control, or VELASTRO_USB_HOTPLUG=0 in the
  // environment (=1: udev runs, wherever its socket is).
  bool hotplug = true;
  std::uint32_t pollMs = 200;
  // Told once what the operator must change on the host (the kernel's usbfs
  // memory cap); called on the bus's threads.
  std::function<void(const std::string&)> warn;
};

// A bus of the listed boards, or null and a one-line *error when libusb cannot
// start. The program makes one: it owns the process's event-handling thread.
std::unique_ptr<Bus> MakeLibusbBus(const Options& options, std::string* error);

// Why the open of `interfacePath` failed, for the operator: the device node
// when permission was refused (and how to grant it), a claim by another
// program, a board that is gone. Empty when the board opens.
std::string DescribeOpenFailure(Bus& bus, const std::u16string& interfacePath);

// Transfers, handles and threads of the bus alive now (tests check that a run
// leaves none behind).
struct Usage {
  std::size_t transfers = 0;
  std::size_t handles = 0;
  std::size_t threads = 0;
  std::size_t waiters = 0;  // callers blocked in GetOverlappedResult
};
Usage CurrentUsage(Bus& bus);

}  // namespace bus::usb
