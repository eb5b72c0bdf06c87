// The download driver's calls, served by libusb-1.0.
//
// How each call maps:
// - enumeration lists the boards the id list names, in port order; a board's
//   interface path is made from its port path (usb_names.h), so a board that
//   re-enumerates in its next stage comes back under the same path, and one
//   on another port is another board;
// - the port-name request answers the port path ("1-2.3"); the location texts
//   give the hub chain, so neither is ever empty;
// - an open claims the board's bulk interface (libusb detaches a kernel driver
//   bound to it first); a claim held by another program fails as a sharing
//   error would. It clears the halt of an endpoint that stalled under the last
//   handle of the same device, and of no other;
// - a write moves the unit's bytes straight from the caller's buffer, as bulk
//   OUT pieces of at most 1 MiB one after another: Linux caps the transfer
//   memory of all programs (usbfs_memory_mb, 16 MiB by default), and ten
//   boards' 4 MB chunks at once would pass it. Pieces of all boards wait for
//   room within 12 MiB. No zero-length packet ends a write: the boards know
//   every length beforehand;
// - a read asks for whole packets of the endpoint (512 at high speed, 1024 at
//   SuperSpeed): a longer packet than the room left would overflow. What the
//   board sent past the caller's size is the next read's;
// - libusb reports a transfer that moved fewer bytes as a success: the count
//   is passed on as it is and the worker judges it;
// - a halted endpoint fails the transfer at once; a cancel, a removal or any
//   other failure completes with 0 bytes and kErrorGenFailure. libusb's own
//   time-out is not used: the worker times its waits and cancels;
// - a transfer's buffer belongs to libusb until its callback has run: Close
//   and the worker's cancel wait for that before the buffer is let go;
// - the device-information request answers a text made from the descriptors.
// The completion callbacks run on the bus's one event-handling thread; they
// only record the result and signal the caller's event.
#include "platform/libusb/bus_libusb_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/libusb/usb_sysfs.h"

namespace bus::usb {
namespace {

constexpr std::uintptr_t kStatusPending = 0x103;

bool Fail(std::uint32_t error) {
  sys::SetLastError(error);
  return false;
}

std::uint32_t OpenError(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_ACCESS: return sys::kErrorAccessDenied;
    case LIBUSB_ERROR_BUSY: return sys::kErrorSharingViolation;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return sys::kErrorFileNotFound;
    case LIBUSB_ERROR_NO_MEM: return sys::kErrorNotEnoughMemory;
    default: return sys::kErrorGenFailure;
  }
}

// The board's bulk interface: the fastboot one where there is one, else the
// first with a bulk OUT and a bulk IN endpoint.
struct BulkInterface {
  int number = 0;
  unsigned char out = 0, in = 0;
  std::uint16_t packetOut = 0, packetIn = 0;
  bool fastboot = false;
};

bool FindBulkInterface(libusb_device* device, BulkInterface* found) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0)
    return false;
  bool any = false;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    BulkInterface b;
    b.number = alt.bInterfaceNumber;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      const std::uint16_t packet = static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF);
      if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
        if (b.in == 0) b.in = ep.bEndpointAddress, b.packetIn = packet;
      } else if (b.out == 0) {
        b.out = ep.bEndpointAddress, b.packetOut = packet;
      }
    }
    if (b.out == 0 || b.in == 0) continue;
    b.fastboot = alt.bInterfaceClass == kFastbootClass && alt.bInterfaceSubClass == kFastbootSubclass &&
                 alt.bInterfaceProtocol == kFastbootProtocol;
    if (!any || b.fastboot) *found = b;
    any = true;
    if (b.fastboot) break;
  }
  libusb_free_config_descriptor(config);
  return any;
}

std::string NodeName(std::uint8_t busNumber, std::uint8_t address) {
  char text[64];
#ifdef __linux__
  std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", busNumber, address);
#else
  std::snprintf(text, sizeof text, "USB bus %u device %u", busNumber, address);
#endif
  return text;
}

bool PutText(const std::u16string& text, void* buffer, std::uint32_t capacityBytes, std::uint32_t* required,
             bool multi) {
  const std::uint32_t bytes = static_cast<std::uint32_t>((text.size() + (multi ? 2 : 1)) * sizeof(char16_t));
  if (required != nullptr) *required = bytes;
  if (buffer == nullptr || capacityBytes < bytes) return Fail(sys::kErrorInsufficientBuffer);
  std::memset(buffer, 0, bytes);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  return true;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

LibusbBus::LibusbBus(libusb_context* ctx, const Options& options) : ctx_(ctx), options_(options) {
#ifdef __linux__
  sysfs_ = !options_.hotplug;
#endif
  StartNotices();
}

LibusbBus::~LibusbBus() {
  // Handles still open are closed while the event thread still runs: their
  // cancelled transfers complete there.
  std::vector<Device*> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open.assign(devices_.begin(), devices_.end());
  }
  for (Device* d : open) Close(d);
  {
    std::shared_ptr<Scan> last;
    {
      std::lock_guard<std::mutex> lock(scanMu_);
      last = std::move(scan_);
    }
  }
  StopNotices();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [ov, t] : transfers_) libusb_free_transfer(t->xfer);
    transfers_.clear();
  }
  libusb_exit(ctx_);
}

bool LibusbBus::Matches(libusb_device* device, const libusb_device_descriptor& d) const {
  if (options_.filter.Lists(UsbId{d.idVendor, d.idProduct})) return true;
  if (!options_.filter.fastboot) return false;
  BulkInterface b;
  return FindBulkInterface(device, &b) && b.fastboot;
}

namespace {

// The name's numbers, bus first: the listing order.
std::vector<int> OrderOf(const std::string& port) {
  std::vector<int> order;
  for (std::size_t at = 0; at < port.size();) {
    std::size_t end = port.find_first_of("-.", at);
    if (end == std::string::npos) end = port.size();
    order.push_back(std::atoi(port.substr(at, end - at).c_str()));
    at = end + 1;
  }
  return order;
}

void SortByPort(std::vector<Present>* boards) {
  std::sort(boards->begin(), boards->end(), [](const Present& a, const Present& b) { return a.order < b.order; });
}

}  // namespace

std::vector<Present> LibusbBus::Snapshot(libusb_context* ctx) {
  std::vector<Present> boards;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* dev = list[i];
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) != 0 || !Matches(dev, d)) continue;
    std::uint8_t ports[8];
    const int count = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (count < 0) continue;
    Present p;
    p.busNumber = libusb_get_bus_number(dev);
    p.address = libusb_get_device_address(dev);
    const PortName name = NameOfPort(PortPath(p.busNumber, ports, count));
    p.port = name.name;
    p.twin = name.twin;
    p.order = OrderOf(p.port);
    p.id = UsbId{d.idVendor, d.idProduct};
    p.device = libusb_ref_device(dev);
    boards.push_back(std::move(p));
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  SortByPort(&boards);
  return boards;
}

std::vector<Present> LibusbBus::Listed(std::vector<std::string>* unreadable) {
  if (!sysfs_) return Snapshot(ctx_);
  const SysfsListing listing = ListSysfs();
  std::vector<Present> boards;
  for (const SysfsDevice& s : listing.devices) {
    if (!options_.filter.Lists(s.id) && !(options_.filter.fastboot && s.fastboot)) continue;
    Present p;
    const PortName name = NameOfPort(s.port);
    p.port = name.name;
    p.twin = name.twin;
    p.order = OrderOf(p.port);
    p.busNumber = s.busNumber;
    p.address = s.address;
    p.id = s.id;
    boards.push_back(std::move(p));
  }
  if (unreadable != nullptr)
    for (const std::string& port : listing.unreadable) unreadable->push_back(NameOfPort(port).name);
  SortByPort(&boards);
  return boards;
}

void LibusbBus::Release(std::vector<Present>* boards) {
  for (Present& p : *boards) libusb_unref_device(p.device);
  boards->clear();
}

Scan::Scan(libusb_context* context) : ctx(context) {
  events = std::thread([this] {
    while (!stop.load()) {
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
  });
}

Scan::~Scan() {
  stop = true;
  libusb_interrupt_event_handler(ctx);
  events.join();
  libusb_exit(ctx);
}

std::shared_ptr<Scan> LibusbBus::ScanFor(const std::string& port, int* error) {
  const std::vector<Present> now = Listed();
  const auto it = std::find_if(now.begin(), now.end(), [&](const Present& p) { return p.port == port; });
  *error = LIBUSB_ERROR_NO_DEVICE;
  if (it == now.end()) return nullptr;
  std::shared_ptr<Scan> stale;  // ended after the lock is let go
  std::lock_guard<std::mutex> lock(scanMu_);
  if (scan_ != nullptr) {
    std::vector<Present> listed = Snapshot(scan_->ctx);
    const bool current = std::any_of(listed.begin(), listed.end(), [&](const Present& p) {
      return p.port == port && p.address == it->address && p.id == it->id;
    });
    Release(&listed);
    if (current) return scan_;
  }
  libusb_context* ctx = nullptr;
  const int rc = libusb_init(&ctx);
  if (rc != 0) {
    *error = rc;
    return nullptr;
  }
  stale = std::move(scan_);
  scan_ = std::make_shared<Scan>(ctx);
  return scan_;
}

// --- enumeration ---------------------------------------------------------

DeviceInfoSet LibusbBus::GetClassDevs(const Guid& interfaceClass) {
  std::vector<Present> boards;
  // Only the download interface's class exists on this bus.
  if (interfaceClass == GUID_DEVINTERFACE_USB_DOWNLOAD) boards = Listed();
  std::vector<SetEntry> entries;
  for (const Present& p : boards) entries.push_back(SetEntry{p.port, p.twin});
  Release(&boards);
  std::lock_guard<std::mutex> lock(mu_);
  auto* token = reinterpret_cast<DeviceInfoSet>(nextToken_ += 0x10);
  sets_[token] = std::move(entries);
  return token;
}

bool LibusbBus::PortOf(DeviceInfoSet set, std::uint32_t index, std::string* port, std::string* twin) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = sets_.find(set);
  if (it == sets_.end()) return Fail(sys::kErrorInvalidHandle);
  if (index >= it->second.size()) return Fail(sys::kErrorNoMoreItems);
  if (port) *port = it->second[index].port;
  if (twin) *twin = it->second[index].twin;
  return true;
}

bool LibusbBus::EnumDeviceInterfaces(DeviceInfoSet set, std::uint32_t index) { return PortOf(set, index, nullptr); }

bool LibusbBus::GetDeviceInterfaceDetail(DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                         std::uint32_t capacityBytes, std::uint32_t* required) {
  std::string port;
  if (!PortOf(set, index, &port)) return false;
  return PutText(InterfacePath(port), path, capacityBytes, required, false);
}

bool LibusbBus::GetDeviceRegistryProperty(DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                          void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) {
  std::string port, twin;
  if (!PortOf(set, index, &port, &twin)) return false;
  if (property == SPDRP_LOCATION_INFORMATION) {
    // The socket's SuperSpeed side too: where a board at 5 Gbit/s shows in the system's own tools.
    const std::string text = LocationInfo(port) + (twin.empty() ? "" : ", USB 3 " + twin);
    return PutText(Wide(text), buffer, capacityBytes, required, false);
  }
  if (property == SPDRP_LOCATION_PATHS)
    return PutText(Wide(LocationPath(port)), buffer, capacityBytes, required, true);
  return Fail(sys::kErrorInvalidParameter);
}

bool LibusbBus::DestroyDeviceInfoList(DeviceInfoSet set) {
  std::lock_guard<std::mutex> lock(mu_);
  return sets_.erase(set) != 0 || Fail(sys::kErrorInvalidHandle);
}

// --- open and close ------------------------------------------------------

sys::Handle LibusbBus::Open(const char16_t* path, bool /*overlapped*/) {
  const std::string port = path != nullptr ? PortPathOf(path) : std::string();
  if (port.empty()) {
    Fail(sys::kErrorFileNotFound);
    return sys::InvalidHandle();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Device* d : devices_)
      if (d->port == port && !d->gone) {
        failures_[port] = OpenFailure{LIBUSB_ERROR_BUSY, true, d->busNumber, d->address};
        Fail(sys::kErrorSharingViolation);
        return sys::InvalidHandle();
      }
  }
  std::shared_ptr<Scan> scan;
  if (sysfs_) {
    int error = 0;
    scan = ScanFor(port, &error);
    if (scan == nullptr) {
      std::lock_guard<std::mutex> lock(mu_);
      failures_[port] = OpenFailure{error, false, 0, 0};
      Fail(OpenError(error));
      return sys::InvalidHandle();
    }
  }
  libusb_context* ctx = scan != nullptr ? scan->ctx : ctx_;
  std::vector<Present> boards = Snapshot(ctx);
  const auto it = std::find_if(boards.begin(), boards.end(), [&](const Present& p) { return p.port == port; });
  auto device = std::make_unique<Device>();
  int rc = LIBUSB_ERROR_NO_DEVICE;
  BulkInterface b;
  if (it != boards.end()) {
    device->port = port;
    device->id = it->id;
    device->busNumber = it->busNumber;
    device->address = it->address;
    device->speed = libusb_get_device_speed(it->device);
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(it->device, &d) == 0) {
      device->iManufacturer = d.iManufacturer;
      device->iProduct = d.iProduct;
      device->iSerial = d.iSerialNumber;
    }
    rc = FindBulkInterface(it->device, &b) ? libusb_open(it->device, &device->handle) : LIBUSB_ERROR_NOT_SUPPORTED;
  }
  Release(&boards);
  device->interfaceNumber = b.number;
  device->endpointOut = b.out;
  device->endpointIn = b.in;
  // A descriptor that gives no size is taken as high speed's.
  device->packetOut = b.packetOut != 0 ? b.packetOut : 512;
  device->packetIn = b.packetIn != 0 ? b.packetIn : 512;
  bool claim = false;
  if (rc == 0) {
    // Not every system can detach a kernel driver (macOS cannot): that is no failure.
    libusb_set_auto_detach_kernel_driver(device->handle, 1);
    claim = true;
    rc = libusb_claim_interface(device->handle, device->interfaceNumber);
    if (rc != 0) {
      libusb_close(device->handle);
    } else {
      // A halt the last handle met would fail the first transfer. Only such an
      // endpoint is cleared: some boot ROMs do not reset the data toggle on a
      // clear of an endpoint that was not halted, and drop the next packet.
      Stall stall;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (const auto s = stalls_.find(port); s != stalls_.end()) {
          if (s->second.address == device->address) stall = s->second;
          stalls_.erase(s);
        }
      }
      if (stall.out) libusb_clear_halt(device->handle, device->endpointOut);
      if (stall.in) libusb_clear_halt(device->handle, device->endpointIn);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (rc != 0) {
    failures_[port] = OpenFailure{rc, claim, device->busNumber, device->address};
    Fail(OpenError(rc));
    return sys::InvalidHandle();
  }
  failures_.erase(port);
  device->scan = std::move(scan);
  Device* raw = device.release();
  devices_.insert(raw);
  return raw;
}

Device* LibusbBus::Live(sys::Handle device) {
  const auto it = devices_.find(static_cast<Device*>(device));
  return it == devices_.end() ? nullptr : *it;
}

bool LibusbBus::Close(sys::Handle handle) {
  Device* d = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    d = Live(handle);
    if (d == nullptr) return Fail(sys::kErrorInvalidHandle);
    devices_.erase(d);
    CancelAll(d);
    // Outstanding transfers complete as cancelled; their buffers are the callers'
    // again only once libusb has let go of them. A record a caller still waits
    // on stays until that caller has read it.
    done_.wait(lock, [&] {
      for (const auto& [ov, t] : transfers_)
        if (t->device == d && (!t->done || t->waiters > 0)) return false;
      return true;
    });
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (it->second->device == d) {
        libusb_free_transfer(it->second->xfer);
        it = transfers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  libusb_release_interface(d->handle, d->interfaceNumber);
  libusb_close(d->handle);
  // The last handle of a scan that is not the latest ends it (its thread calls
  // back into the bus: never under mu).
  delete d;
  return true;
}

// --- transfers -----------------------------------------------------------

void LibusbBus::Warn(int libusbError) {
  if (libusbError != LIBUSB_ERROR_NO_MEM || warned_ || !options_.warn) return;
  warned_ = true;
  options_.warn(
      "the kernel refused a USB transfer for lack of usbfs memory: raise its limit, e.g. "
      "'echo 64 | sudo tee /sys/module/usbcore/parameters/usbfs_memory_mb' (16 MiB by default; 0 lifts it)");
}

void LibusbBus::Finish(Transfer* t, std::uint32_t bytes, std::uint32_t error) {
  if (error != 0) bytes = 0;
  t->bytes = bytes;
  t->error = error;
  t->ov->InternalHigh = bytes;
  t->ov->Internal = error;
  // Signalled under the lock: a caller that sees the transfer done may close
  // the event at once.
  if (sys::IsHeld(t->ov->hEvent)) sys::SetEvent(t->ov->hEvent);
  t->done = true;
  done_.notify_all();
  TransferIn(t->device);
}

void LibusbBus::FinishRead(Transfer* t) {
  std::uint32_t n = t->moved;
  if (!t->bounce.empty()) {
    // Read a whole number of packets; what came past the caller's size waits
    // for the next read.
    n = std::min(t->moved, t->asked);
    std::memcpy(t->caller, t->bounce.data(), n);
    t->device->spill.insert(t->device->spill.end(), t->bounce.begin() + n, t->bounce.begin() + t->moved);
  }
  Finish(t, n, 0);
}

int LibusbBus::SubmitPiece(Transfer* t) {
  const std::uint32_t piece = std::min(kPieceBytes, t->length - t->moved);
  if (t->control) {
    // Data and set-up in one buffer; a board that never answers ends at the limit.
    libusb_fill_control_transfer(t->xfer, t->device->handle, t->data, &LibusbBus::OnTransfer, this, 1000);
    const int rc = libusb_submit_transfer(t->xfer);
    if (rc == 0) {
      t->piece = piece;
      inFlight_ += piece;
    }
    return rc;
  }
  if (inFlight_ > 0 && inFlight_ + piece > kBudgetBytes) {
    t->queued = true;
    queued_.push_back(t);
    return 0;
  }
  libusb_fill_bulk_transfer(t->xfer, t->device->handle, t->endpoint, t->data + t->moved, static_cast<int>(piece),
                            &LibusbBus::OnTransfer, this, 0);
  // Submitted under the lock, so the callback finds its record; libusb never
  // calls back from inside the submit.
  const int rc = libusb_submit_transfer(t->xfer);
  if (rc == LIBUSB_ERROR_NO_MEM && inFlight_ > 0) {
    // Other programs hold usbfs memory too: this piece waits for ours to finish.
    t->queued = true;
    queued_.push_back(t);
    return 0;
  }
  if (rc != 0) return rc;
  t->piece = piece;
  inFlight_ += piece;
  return 0;
}

void LibusbBus::StartQueued() {
  while (!queued_.empty()) {
    Transfer* t = queued_.front();
    const std::uint32_t piece = std::min(kPieceBytes, t->length - t->moved);
    if (inFlight_ > 0 && inFlight_ + piece > kBudgetBytes) return;
    queued_.pop_front();
    t->queued = false;
    const int rc = SubmitPiece(t);
    if (t->queued) return;  // refused for memory again: the next completion retries
    if (rc != 0) {
      Warn(rc);
      if (rc == LIBUSB_ERROR_NO_DEVICE) t->device->gone = true;
      Finish(t, 0, rc == LIBUSB_ERROR_NO_MEM ? sys::kErrorNotEnoughMemory : sys::kErrorGenFailure);
    }
  }
}

void LibusbBus::CancelAll(Device* d) {
  for (auto& [ov, t] : transfers_) {
    if (t->device != d || t->done || t->cancelling) continue;
    t->cancelling = true;
    if (t->queued) {
      queued_.erase(std::find(queued_.begin(), queued_.end(), t.get()));
      t->queued = false;
      Finish(t.get(), 0, sys::kErrorGenFailure);
    } else {
      // Completes as cancelled on the event thread.
      libusb_cancel_transfer(t->xfer);
    }
  }
}

void LIBUSB_CALL LibusbBus::OnTransfer(libusb_transfer* xfer) {
  auto* self = static_cast<LibusbBus*>(xfer->user_data);
  std::lock_guard<std::mutex> lock(self->mu_);
  Transfer* t = nullptr;
  for (auto& [ov, rec] : self->transfers_)
    if (rec->xfer == xfer) t = rec.get();
  if (t == nullptr) return;
  self->inFlight_ -= t->piece;
  const std::uint32_t piece = t->piece;
  t->piece = 0;
  const bool read = (t->endpoint & LIBUSB_ENDPOINT_IN) != 0;
  switch (xfer->status) {
    case LIBUSB_TRANSFER_COMPLETED: {
      const auto actual = static_cast<std::uint32_t>(std::max(0, xfer->actual_length));
      t->moved += actual;
      // A short piece ends the transfer: a read's short packet, or a write the
      // board took less of (passed on as the count; the worker judges it).
      if (actual == piece && t->moved < t->length && !t->cancelling) {
        const int rc = self->SubmitPiece(t);
        if (rc == 0) break;
        self->Warn(rc);
        if (rc == LIBUSB_ERROR_NO_DEVICE) t->device->gone = true;
        self->Finish(t, 0, rc == LIBUSB_ERROR_NO_MEM ? sys::kErrorNotEnoughMemory : sys::kErrorGenFailure);
      } else if (read && !t->control) {
        self->FinishRead(t);
      } else {
        self->Finish(t, t->moved, 0);
      }
      break;
    }
    case LIBUSB_TRANSFER_STALL: {
      Stall& s = self->stalls_[t->device->port];
      if (s.address != t->device->address) s = Stall{t->device->address, false, false};
      (read ? s.in : s.out) = true;
      self->Finish(t, 0, sys::kErrorGenFailure);
      break;
    }
    case LIBUSB_TRANSFER_NO_DEVICE:
      t->device->gone = true;
      self->Finish(t, 0, sys::kErrorGenFailure);
      break;
    default:  // cancelled, timed out, error, overflow
      self->Finish(t, 0, sys::kErrorGenFailure);
      break;
  }
  self->StartQueued();
}

bool LibusbBus::Submit(Device* d, bool read, void* buffer, std::uint32_t bytes, Overlapped* ov) {
  auto t = std::make_unique<Transfer>();
  t->ov = ov;
  t->device = d;
  t->endpoint = read ? d->endpointIn : d->endpointOut;
  t->data = static_cast<unsigned char*>(buffer);
  t->length = bytes;
  t->caller = buffer;
  t->asked = bytes;
  ov->Internal = kStatusPending;
  ov->InternalHigh = 0;
  Transfer* raw = t.get();
  transfers_[ov] = std::move(t);
  if (read && !d->spill.empty()) {
    // Bytes the board sent past the last read are this read's, at once.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, d->spill.size()));
    std::memcpy(buffer, d->spill.data(), n);
    d->spill.erase(d->spill.begin(), d->spill.begin() + n);
    Finish(raw, n, 0);
    return Fail(sys::kErrorIoPending);
  }
  if (read && bytes % d->packetIn != 0) {
    // A packet longer than the room left overflows the transfer: a read asks
    // for whole packets.
    raw->bounce.resize((bytes / d->packetIn + 1) * d->packetIn);
    raw->data = raw->bounce.data();
    raw->length = static_cast<std::uint32_t>(raw->bounce.size());
  }
  raw->xfer = libusb_alloc_transfer(0);
  const int rc = raw->xfer == nullptr ? LIBUSB_ERROR_NO_MEM : SubmitPiece(raw);
  if (rc == 0) return Fail(sys::kErrorIoPending);
  libusb_free_transfer(raw->xfer);
  transfers_.erase(ov);
  Warn(rc);
  if (rc == LIBUSB_ERROR_NO_DEVICE) {
    ov->Internal = sys::kErrorGenFailure;
    d->gone = true;
    return Fail(sys::kErrorDeviceNotConnected);
  }
  const std::uint32_t error = rc == LIBUSB_ERROR_NO_MEM ? sys::kErrorNotEnoughMemory : sys::kErrorGenFailure;
  ov->Internal = error;
  return Fail(error);
}

bool LibusbBus::SyncTransfer(sys::Handle device, bool read, void* buffer, std::uint32_t bytes,
                             std::uint32_t* done) {
  Overlapped own{};
  own.hEvent = sys::CreateEvent(true, false);
  if (own.hEvent == nullptr) return false;
  bool ok = read ? Read(device, buffer, bytes, &own) : Write(device, buffer, bytes, &own);
  if (!ok && sys::GetLastError() == sys::kErrorIoPending) ok = GetOverlappedResult(device, &own, done, true);
  const std::uint32_t error = sys::GetLastError();
  sys::CloseHandle(own.hEvent);
  sys::SetLastError(error);
  return ok;
}

bool LibusbBus::Start(sys::Handle device, bool read, void* buffer, std::uint32_t bytes, Overlapped* ov) {
  if (ov == nullptr) {
    std::uint32_t done = 0;
    return SyncTransfer(device, read, buffer, bytes, &done);
  }
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Live(device);
  if (d == nullptr) return Fail(sys::kErrorInvalidHandle);
  if (bytes == 0 || buffer == nullptr) return Fail(sys::kErrorInvalidParameter);
  if (d->gone) return Fail(sys::kErrorDeviceNotConnected);
  if (const auto it = transfers_.find(ov); it != transfers_.end()) {
    if (!it->second->done || it->second->waiters > 0) return Fail(sys::kErrorInvalidParameter);
    libusb_free_transfer(it->second->xfer);
    transfers_.erase(it);
  }
  return Submit(d, read, buffer, bytes, ov);
}

bool LibusbBus::Write(sys::Handle device, const void* data, std::uint32_t bytes, Overlapped* ov) {
  // The caller's own buffer: libusb writes from it, no copy is made.
  return Start(device, false, const_cast<void*>(data), bytes, ov);
}

bool LibusbBus::Read(sys::Handle device, void* buffer, std::uint32_t bytes, Overlapped* ov) {
  return Start(device, true, buffer, bytes, ov);
}

bool LibusbBus::GetOverlappedResult(sys::Handle /*device*/, Overlapped* ov, std::uint32_t* transferred,
                                    bool wait) {
  if (ov == nullptr) return Fail(sys::kErrorInvalidParameter);
  std::unique_lock<std::mutex> lock(mu_);
  const auto it = transfers_.find(ov);
  std::uint32_t bytes = 0, error = 0;
  if (it == transfers_.end()) {
    // Collected already (or closed): the OVERLAPPED keeps the result.
    if (ov->Internal == kStatusPending) return Fail(sys::kErrorInvalidParameter);
    bytes = static_cast<std::uint32_t>(ov->InternalHigh);
    error = static_cast<std::uint32_t>(ov->Internal);
  } else {
    Transfer* t = it->second.get();
    if (!t->done) {
      if (!wait) return Fail(sys::kErrorIoIncomplete);
      // A concurrent Close keeps the record while this waiter holds it.
      ++t->waiters;
      done_.wait(lock, [&] { return t->done; });
      --t->waiters;
    }
    bytes = t->bytes;
    error = t->error;
    if (t->waiters == 0) {
      libusb_free_transfer(t->xfer);
      transfers_.erase(ov);
      done_.notify_all();  // a Close may wait for this record to go
    }
  }
  if (transferred != nullptr) *transferred = error == 0 ? bytes : 0;
  return error == 0 || Fail(error);
}

bool LibusbBus::CancelIo(sys::Handle device) {
  std::lock_guard<std::mutex> lock(mu_);
  Device* d = Live(device);
  if (d == nullptr) return Fail(sys::kErrorInvalidHandle);
  // The worker owns its handle and collects its transfers itself.
  CancelAll(d);
  return true;
}

// --- control requests ----------------------------------------------------

int LibusbBus::GetStringDescriptor(Device* d, std::uint8_t index, std::uint16_t language, unsigned char* out,
                                   std::uint16_t length) {
  // Not libusb's synchronous call: its waiter frees the transfer against a
  // completion the thread checker cannot order; here the bus's lock orders it.
  Overlapped own{};
  std::unique_lock<std::mutex> lock(mu_);
  if (Live(d) == nullptr || d->gone) return -1;
  auto owned = std::make_unique<Transfer>();
  Transfer* t = owned.get();
  t->ov = &own;
  t->device = d;
  t->control = true;
  t->endpoint = LIBUSB_ENDPOINT_IN;
  t->bounce.resize(LIBUSB_CONTROL_SETUP_SIZE + length);
  libusb_fill_control_setup(t->bounce.data(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                            static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | index), language, length);
  t->data = t->bounce.data();
  t->length = length;
  t->xfer = libusb_alloc_transfer(0);
  transfers_[&own] = std::move(owned);
  const int rc = t->xfer == nullptr ? LIBUSB_ERROR_NO_MEM : SubmitPiece(t);
  if (rc == 0) {
    ++t->waiters;  // a concurrent Close keeps the record
    done_.wait(lock, [&] { return t->done; });
    --t->waiters;
  }
  const int n = rc == 0 && t->error == 0 ? static_cast<int>(t->bytes) : -1;
  if (n > 0) std::memcpy(out, t->bounce.data() + LIBUSB_CONTROL_SETUP_SIZE, static_cast<std::size_t>(n));
  libusb_free_transfer(t->xfer);
  transfers_.erase(&own);
  done_.notify_all();
  return n;
}

int LibusbBus::ReadString(Device* d, std::uint8_t index, char* out, int capacity) {
  unsigned char languages[4] = {}, text[255] = {};
  if (GetStringDescriptor(d, 0, 0, languages, sizeof languages) < 4) return -1;
  const auto language = static_cast<std::uint16_t>(languages[2] | languages[3] << 8);
  const int n = GetStringDescriptor(d, index, language, text, sizeof text);
  if (n < 2 || text[1] != LIBUSB_DT_STRING) return -1;
  int chars = 0;
  // UTF-16LE; what ASCII cannot show is a '?'.
  for (int at = 2; at + 1 < std::min<int>(n, text[0]) && chars < capacity; at += 2)
    out[chars++] = text[at + 1] == 0 && text[at] < 0x80 ? static_cast<char>(text[at]) : '?';
  return chars;
}

std::u16string LibusbBus::DeviceText(Device* d) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "ID %04x:%04x", d->id.vendor, d->id.product);
  std::string text = buf;
  const std::uint8_t indices[3] = {d->iManufacturer, d->iProduct, d->iSerial};
  for (int i = 0; i < 3; ++i) {
    if (indices[i] == 0) continue;
    char s[128] = {};
    const int n = ReadString(d, indices[i], s, sizeof s - 1);
    if (n <= 0) continue;
    text += i == 2 ? ", serial " : ", ";
    text.append(s, static_cast<std::size_t>(n));
  }
  text += ", " + SpeedText(d->speed) + ", port " + d->port;
  return Wide(text);
}

bool LibusbBus::DeviceIoControl(sys::Handle device, std::uint32_t code, const void* /*in*/,
                                std::uint32_t /*inBytes*/, void* out, std::uint32_t outBytes,
                                std::uint32_t* returned, Overlapped* ov) {
  Device* d = nullptr;
  std::string port;
  {
    std::lock_guard<std::mutex> lock(mu_);
    d = Live(device);
    if (d == nullptr) return Fail(sys::kErrorInvalidHandle);
    if (d->gone) return Fail(sys::kErrorDeviceNotConnected);
    port = d->port;
  }
  if (returned != nullptr) *returned = 0;
  if (out == nullptr) return Fail(sys::kErrorInvalidParameter);
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::uint32_t n = 0;
  if (code == IOCTL_GET_COMPORT_NAME) {
    // The port path is the board's name: no "COM" in it, so it is kept whole.
    const std::u16string name = Wide(port);
    const std::size_t units = std::min<std::size_t>(name.size(), outBytes / 2 == 0 ? 0 : outBytes / 2 - 1);
    if (units == 0) return Fail(sys::kErrorInsufficientBuffer);
    std::memset(out, 0, outBytes);
    std::memcpy(out, name.data(), units * sizeof(char16_t));
    n = static_cast<std::uint32_t>((units + 1) * sizeof(char16_t));
  } else if (code == IOCTL_GET_DEVICE_INFO) {
    if (outBytes < 4) return Fail(sys::kErrorInsufficientBuffer);
    // Bytes 0-1: the text's length in bytes; the UTF-16 text from byte 2, zero-terminated.
    const std::u16string text = DeviceText(d);
    const std::size_t units = std::min<std::size_t>(text.size(), (outBytes - 4) / 2);
    std::memset(out, 0, outBytes);
    const auto length = static_cast<std::uint16_t>(units * 2);
    bytes[0] = static_cast<std::uint8_t>(length);
    bytes[1] = static_cast<std::uint8_t>(length >> 8);
    std::memcpy(bytes + 2, text.data(), units * sizeof(char16_t));
    n = static_cast<std::uint32_t>(4 + units * 2);
  } else {
    return Fail(sys::kErrorInvalidParameter);
  }
  if (returned != nullptr) *returned = n;
  if (ov != nullptr) {
    ov->Internal = 0;
    ov->InternalHigh = n;
  }
  return true;
}

// --- diagnostics -----------------------------------------------------------

std::string LibusbBus::DescribeOpenFailure(const std::string& port) {
  OpenFailure f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = failures_.find(port);
    if (it == failures_.end()) return {};
    f = it->second;
  }
  switch (f.libusbError) {
    case LIBUSB_ERROR_ACCESS:
      return "no permission to open " + NodeName(f.busNumber, f.address) + " (board " + port +
             "): install a udev rule for the boards' ids ('velastro-cli udev-rule --usb " + options_.filter.Text() +
             "' prints one), then unplug and replug the boards, or run as a member of the group plugdev";
    case LIBUSB_ERROR_BUSY:
      return "board " + port + " is busy: another program has claimed it (" + NodeName(f.busNumber, f.address) +
             ")";
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return "board " + port + " is gone: it left the bus while it was being listed";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "board " + port + " has no bulk interface to talk to";
    default:
      return "board " + port + " cannot be opened: " + libusb_strerror(static_cast<libusb_error>(f.libusbError));
  }
}

Usage LibusbBus::CurrentUsage() {
  std::lock_guard<std::mutex> scanLock(scanMu_);
  std::lock_guard<std::mutex> lock(mu_);
  Usage u;
  u.transfers = transfers_.size();
  for (const auto& [ov, t] : transfers_) u.waiters += static_cast<std::size_t>(t->waiters);
  u.handles = devices_.size();
  u.threads = (events_.joinable() ? 1 : 0) + (notifier_.joinable() ? 1 : 0);
  std::set<const Scan*> scans;
  if (scan_ != nullptr) scans.insert(scan_.get());
  for (const Device* d : devices_)
    if (d->scan != nullptr) scans.insert(d->scan.get());
  u.threads += scans.size();
  return u;
}

namespace {

// udev's events are what keep libusb's list current. VELASTRO_USB_HOTPLUG=0
// says the host runs no udev, =1 that it does though its control socket is
// not where udevd puts it (an emulated host); otherwise the socket tells.
bool UdevRuns() {
  const char* env = std::getenv("VELASTRO_USB_HOTPLUG");
  if (env != nullptr && std::strcmp(env, "0") == 0) return false;
  if (env != nullptr && std::strcmp(env, "1") == 0) return true;
#ifdef __linux__
  return access("/run/udev/control", F_OK) == 0;
#else
  return true;
#endif
}

}  // namespace

std::unique_ptr<Bus> MakeLibusbBus(const Options& options, std::string* error) {
  libusb_context* ctx = nullptr;
  const int rc = libusb_init(&ctx);
  if (rc != 0) {
    *error = std::string("libusb cannot start: ") + libusb_strerror(static_cast<libusb_error>(rc));
    return nullptr;
  }
  Options o = options;
  o.hotplug = o.hotplug && UdevRuns();
  return std::make_unique<LibusbBus>(ctx, o);
}

std::string DescribeOpenFailure(Bus& bus, const std::u16string& interfacePath) {
  auto* b = dynamic_cast<LibusbBus*>(&bus);
  if (b == nullptr) return {};
  return b->DescribeOpenFailure(PortPathOf(interfacePath));
}

Usage CurrentUsage(Bus& bus) {
  auto* b = dynamic_cast<LibusbBus*>(&bus);
  return b != nullptr ? b->CurrentUsage() : Usage{};
}

}  // namespace bus::usb
