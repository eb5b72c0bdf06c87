// Arrival and removal notices of the libusb bus, delivered as the driver's
// WM_DEVICECHANGE notices are.
//
// Two sources feed one list of the boards last announced (port path and device
// address), so each change is announced once whichever source sees it first:
// - libusb's hot-plug events, where the system delivers them. libusb forbids
//   blocking calls inside its callback, and the dialog opens the board while it
//   handles an arrival, so the callback only queues the notice;
// - a listing every 200 ms or so, compared with the list: containers without
//   udev never deliver hot-plug events (there the listing is read from sysfs,
//   usb_sysfs.h). A listing taken while a hot-plug event came in is stale and
//   dropped.
// A board back on its port under a new address was away: its removal is
// announced before its arrival, even if the removal itself was never seen.
// A removal waits for the transfers the board had in flight to come in: a
// board that took its last bytes and rebooted leaves sysfs and udev before
// the process reaps that completion, and the worker must see its write done,
// not cut short by the unplug. Later notices of the port wait behind it.
// One thread handles libusb's events (transfers and hot-plug) for the process;
// another delivers the notices, never with the bus's lock held, so a window's
// handler may call back into the bus.
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/libusb/bus_libusb_impl.h"

namespace bus::usb {

void LibusbBus::StartNotices() {
  // The boards present now were there before any window listened: no notices.
  std::vector<Present> boards = Listed();
  for (const Present& p : boards) known_[p.port] = p.address;
  Release(&boards);
  if (options_.hotplug && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
    const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    hotplugOn_ = libusb_hotplug_register_callback(ctx_, static_cast<libusb_hotplug_event>(events),
                                                  static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                                  LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                  &LibusbBus::OnHotplug, this, &hotplugHandle_) == 0;
  }
  events_ = std::thread([this] { EventThread(); });
  notifier_ = std::thread([this] { NotifierThread(); });
}

void LibusbBus::StopNotices() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    noticed_.notify_all();
  }
  notifier_.join();
  if (hotplugOn_) libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
  libusb_interrupt_event_handler(ctx_);
  events_.join();
}

void LibusbBus::EventThread() {
  while (!stopping_.load()) {
    timeval tv{0, 100000};
    libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
  }
}

int LIBUSB_CALL LibusbBus::OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                     void* user) {
  auto* self = static_cast<LibusbBus*>(user);
  std::uint8_t ports[8];
  const int count = libusb_get_port_numbers(device, ports, sizeof ports);
  if (count < 0) return 0;
  const std::string port = NameOfPort(PortPath(libusb_get_bus_number(device), ports, count)).name;
  const std::uint8_t address = libusb_get_device_address(device);
  bool listed = false;
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    libusb_device_descriptor d;
    listed = libusb_get_device_descriptor(device, &d) == 0 && self->Matches(device, d);
  }
  std::lock_guard<std::mutex> lock(self->mu_);
  ++self->hotplugEvents_;
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    if (listed) self->Seen(port, address);
  } else {
    self->Gone(port, address);
  }
  return 0;
}

void LibusbBus::Seen(const std::string& port, std::uint8_t address) {
  const auto it = known_.find(port);
  if (it != known_.end()) {
    if (it->second == address) return;
    Gone(port, it->second);
  }
  known_[port] = address;
  Queue(port, DBT_DEVICEARRIVAL);
}

void LibusbBus::Gone(const std::string& port, std::uint8_t address) {
  const auto it = known_.find(port);
  if (it == known_.end() || it->second != address) return;
  known_.erase(it);
  for (Device* d : devices_)
    if (d->port == port && d->address == address) d->gone = true;
  if (!held_.contains(port) && InFlight(port, address)) {
    held_[port] = Held{address, {DBT_DEVICEREMOVECOMPLETE}};
    return;
  }
  Queue(port, DBT_DEVICEREMOVECOMPLETE);
}

void LibusbBus::Queue(const std::string& port, std::uint32_t event) {
  if (const auto h = held_.find(port); h != held_.end()) {
    h->second.events.push_back(event);
    return;
  }
  notices_.push_back(Notice{event, port});
  noticed_.notify_all();
}

bool LibusbBus::InFlight(const std::string& port, std::uint8_t address) const {
  for (const auto& [ov, t] : transfers_)
    if (!t->done && t->device->port == port && t->device->address == address) return true;
  return false;
}

void LibusbBus::TransferIn(const Device* d) {
  const auto h = held_.find(d->port);
  if (h == held_.end() || h->second.address != d->address || InFlight(d->port, d->address)) return;
  for (std::uint32_t event : h->second.events) notices_.push_back(Notice{event, d->port});
  held_.erase(h);
  noticed_.notify_all();
}

void LibusbBus::Poll() {
  std::uint64_t before = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    before = hotplugEvents_;
  }
  std::vector<std::string> unreadable;
  std::vector<Present> boards = Listed(&unreadable);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (hotplugEvents_ == before) {
      std::map<std::string, std::uint8_t> now;
      for (const Present& p : boards) now[p.port] = p.address;
      // A port present but not readable whole keeps its state until it reads.
      for (const std::string& port : unreadable)
        if (const auto it = known_.find(port); it != known_.end()) now.emplace(port, it->second);
      std::vector<std::pair<std::string, std::uint8_t>> gone;
      for (const auto& [port, address] : known_) {
        const auto it = now.find(port);
        if (it == now.end() || it->second != address) gone.emplace_back(port, address);
      }
      for (const auto& [port, address] : gone) Gone(port, address);
      for (const Present& p : boards) Seen(p.port, p.address);
    }
  }
  Release(&boards);
}

void LibusbBus::NotifierThread() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(options_.pollMs == 0 ? 200 : options_.pollMs);
  auto nextPoll = Clock::now() + period;
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_.load()) {
    if (notices_.empty()) noticed_.wait_until(lock, nextPoll, [&] { return stopping_.load() || !notices_.empty(); });
    if (stopping_.load()) break;
    if (notices_.empty()) {
      lock.unlock();
      Poll();
      lock.lock();
      nextPoll = Clock::now() + period;
      continue;
    }
    const Notice notice = notices_.front();
    notices_.pop_front();
    lock.unlock();
    Deliver(notice);
    lock.lock();
    if (Clock::now() >= nextPoll) {
      lock.unlock();
      Poll();
      lock.lock();
      nextPoll = Clock::now() + period;
    }
  }
}

void LibusbBus::Deliver(const Notice& notice) {
  std::vector<ui::Hwnd> windows;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [token, window] : registrations_)
      if (window != nullptr) windows.push_back(window);
  }
  if (windows.empty()) return;
  const std::u16string path = InterfacePath(notice.port);
  // DEV_BROADCAST_DEVICEINTERFACE_W with the path in place of its one-unit name.
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  const std::size_t bytes = nameOffset + (path.size() + 1) * sizeof(char16_t);
  std::vector<std::uint64_t> storage(bytes / sizeof(std::uint64_t) + 1, 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  record->dbcc_size = static_cast<std::uint32_t>(bytes);
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_classguid = GUID_DEVINTERFACE_USB_DOWNLOAD;
  std::memcpy(reinterpret_cast<char*>(record) + nameOffset, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  for (ui::Hwnd window : windows)
    ui::SendMessage(window, WM_DEVICECHANGE, notice.event, reinterpret_cast<ui::LParam>(record));
}

void* LibusbBus::RegisterDeviceNotification(ui::Hwnd window, const Guid& interfaceClass) {
  if (window == nullptr) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mu_);
  void* token = reinterpret_cast<void*>(nextToken_ += 0x10);
  registrations_[token] = interfaceClass == GUID_DEVINTERFACE_USB_DOWNLOAD ? window : nullptr;
  return token;
}

bool LibusbBus::UnregisterDeviceNotification(void* registration) {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_.erase(registration) != 0;
}

}  // namespace bus::usb
