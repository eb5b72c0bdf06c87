// libudev's udev_monitor_receive_device is the one call that hands libusb each
// event; the program exports this one in its place, so libusb calls it. While
// silent it still takes the event off the monitor's socket (umockdev's holds
// only a few and aborts the process when one is full) and hands nothing on.
#include "tests/usb/udev_silence.h"

#include <dlfcn.h>

#include <atomic>

struct udev_device;
struct udev_monitor;

namespace usbbench {
namespace {

std::atomic<bool> g_silent{false};

}  // namespace

void SilenceUdev(bool on) { g_silent.store(on); }

}  // namespace usbbench

extern "C" __attribute__((visibility("default"))) udev_device* udev_monitor_receive_device(udev_monitor* monitor) {
  using Receive = udev_device* (*)(udev_monitor*);
  using Unref = udev_device* (*)(udev_device*);
  static const auto receive = reinterpret_cast<Receive>(dlsym(RTLD_NEXT, "udev_monitor_receive_device"));
  static const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_NEXT, "udev_device_unref"));
  if (receive == nullptr) return nullptr;
  udev_device* device = receive(monitor);
  if (device == nullptr || !usbbench::g_silent.load()) return device;
  if (unref != nullptr) unref(device);
  return nullptr;
}
