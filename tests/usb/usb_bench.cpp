// The emulated USB bench (usb_bench.h). The usbfs requests libusb makes are
// answered here, on umockdev's worker thread, which must never block: a bulk
// URB becomes an overlapped write or read of the simulated board, and a reap
// looks at the simulator's result without waiting.
#include "tests/usb/usb_bench.h"

#include <glib.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/usb/udev_silence.h"

namespace usbbench {
namespace {

constexpr const char* kController = "/devices/pci0000:00/0000:00:14.0";
constexpr const char* kHubPort = "1-1";
constexpr int kFirstBoardAddress = 3;

// Bus 1 is the controller's high-speed side, bus 2 its SuperSpeed side: the
// same sockets, each with a peer on the other bus, and the hub is two hubs
// (1-1 and its twin 2-1), as an xHCI host and a USB 3 hub show.
const char* kRootHub =
    "P: /devices/pci0000:00/0000:00:14.0/usb1\n"
    "N: bus/usb/001/001\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=001\n"
    "E: DEVNAME=/dev/bus/usb/001/001\n"
    "A: busnum=1\\n\nA: devnum=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
    "H: descriptors=12010002090001406b1d020006060302010109021900010100e0000904000001090000000705810304000c\n";
const char* kHub =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
    "N: bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=002\n"
    "E: DEVNAME=/dev/bus/usb/001/002\n"
    "A: busnum=1\\n\nA: devnum=2\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
    "H: descriptors=1201000209000240e30510060000000000010902190001010080000904000001090000000705810301000c\n";
const char* kRootHub3 =
    "P: /devices/pci0000:00/0000:00:14.0/usb2\n"
    "N: bus/usb/002/001\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=002\nE: DEVNUM=001\n"
    "E: DEVNAME=/dev/bus/usb/002/001\n"
    "A: busnum=2\\n\nA: devnum=1\\n\nA: speed=5000\\n\nA: bConfigurationValue=1\\n\n"
    "H: descriptors=12010002090001406b1d020006060302010109021900010100e0000904000001090000000705810304000c\n";
const char* kHub3 =
    "P: /devices/pci0000:00/0000:00:14.0/usb2/2-1\n"
    "N: bus/usb/002/002\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=002\nE: DEVNUM=002\n"
    "E: DEVNAME=/dev/bus/usb/002/002\n"
    "A: busnum=2\\n\nA: devnum=2\\n\nA: speed=5000\\n\nA: bConfigurationValue=1\\n\n"
    "H: descriptors=1201000209000240e30510060000000000010902190001010080000904000001090000000705810301000c\n";

// The port's directory below its hub and the socket's peer on the other bus.
void LinkPeers(UMockdevTestbed* tb, int ports) {
  const std::string root = std::string("/sys") + kController;
  const auto link = [&](const std::string& hub, const std::string& port, const std::string& peer) {
    std::string up;  // from the port's directory back to the controller's
    for (char c : hub + "/" + port + "/")
      if (c == '/') up += "../";
    umockdev_testbed_set_attribute_link(tb, (root + "/" + hub).c_str(), (port + "/peer").c_str(),
                                        (up + peer).c_str());
  };
  // The root ports: 1-1 and 2-1 (the hubs' sockets).
  link("usb1", "1-0:1.0/usb1-port1", "usb2/2-0:1.0/usb2-port1");
  link("usb2", "2-0:1.0/usb2-port1", "usb1/1-0:1.0/usb1-port1");
  for (int n = 1; n <= ports; ++n) {
    const std::string p = std::to_string(n);
    link("usb1/1-1", "1-1:1.0/1-1-port" + p, "usb2/2-1/2-1:1.0/2-1-port" + p);
    link("usb2/2-1", "2-1:1.0/2-1-port" + p, "usb1/1-1/1-1:1.0/1-1-port" + p);
  }
}

std::uint16_t ProductOf(sim::Stage stage) {
  switch (stage) {
    case sim::Stage::kBootRom: return 0x0001;
    case sim::Stage::kBootLoader: return 0x0002;
    case sim::Stage::kFastboot: return 0x0003;
  }
  return 0;
}

std::string Hex(std::uint16_t v) {  // little-endian, as descriptors hold it
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x", v & 0xFF, v >> 8);
  return text;
}

// Device descriptor (strings 1-3), one configuration, one vendor interface (the
// fastboot class in the fastboot stage) with bulk OUT 0x01 and IN 0x81 of 512
// bytes (1024 at SuperSpeed).
std::string Descriptors(sim::Stage stage, bool superSpeed) {
  const bool fastboot = stage == sim::Stage::kFastboot;
  const std::string packet = Hex(superSpeed ? 1024 : 512);
  return std::string(superSpeed ? "1201000300000009" : "1201000200000040") + Hex(0x1209) + Hex(ProductOf(stage)) +
         "0001010203" + "01" + "0902200001010080" + "32" + "0904000002ff" + (fastboot ? "4203" : "0000") + "00" +
         "07050102" + packet + "00" + "07058102" + packet + "00";
}

struct Urb {
  UMockdevIoctlData* urb = nullptr;     // the resolved usbdevfs_urb
  UMockdevIoctlData* buffer = nullptr;  // its data
  std::size_t counted = 0;              // its bytes in the usbfs total, until reaped
  std::vector<std::uint8_t> packets;    // a read's room rounded up to whole packets
  bus::Overlapped ov{};
  bool toSim = false;  // a transfer of the simulated board answers it
  bool done = false;
  bool discarded = false;
  bool reaped = false;
  int status = 0;
  int actual = 0;
};

}  // namespace

struct Node;

struct BoardUsb {
  std::u16string simPath;  // the simulated board's own path
  std::string homePort;
  std::string port;  // where it is now (empty: away)
  Node* node = nullptr;
  std::uint64_t outUrbs = 0;
  std::uint64_t clearHalts = 0;
  std::uint64_t zeroLengthPackets = 0;
  int arrivals = 0;
  int claims = 0;
};

struct Node {
  Bench::Impl* bench = nullptr;
  int board = 0;
  int address = 0;
  std::string port;
  std::string devNode;  // /dev/bus/usb/001/NNN (002: SuperSpeed)
  std::string sysPath;
  bool superSpeed = false;  // on the twin hub, with packets of 1024 bytes
  sim::Stage stage = sim::Stage::kBootRom;
  UMockdevIoctlBase* handler = nullptr;
  sys::Handle simHandle = nullptr;
  bool gone = false;
  bool claimed = false;
  bool haltOut = false;
  std::deque<std::unique_ptr<Urb>> urbs;
};

struct Bench::Impl {
  Options o;
  std::unique_ptr<sim::SimBus> sim;
  UMockdevTestbed* tb = nullptr;
  std::string error;
  mutable std::mutex mu;  // boards, nodes and their URBs
  std::mutex tbMu;        // the testbed's calls
  std::vector<BoardUsb> boards;
  std::vector<std::unique_ptr<Node>> nodes;  // every device ever added, kept to the end
  std::map<int, Node*> byAddress;
  int nextAddress = kFirstBoardAddress;
  int nextPort = 0;
  std::map<std::u16string, std::string> otherPorts;  // simulator path -> port
  std::size_t inFlight = 0;  // bytes of the bulk URBs not reaped, as usbfs counts them
  std::size_t peak = 0;
  std::vector<std::thread> leavers;                  // boards taken off the bus as they were opened
  bool saidUdevRuns = false;                          // set VELASTRO_USB_HOTPLUG=1

  void OnNotice(const sim::Notice& n);
  void Add(int board, const std::string& port);
  void Remove(int board);
  bool Handle(Node* node, UMockdevIoctlClient* client);
  void Submit(Node* node, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void Poll(Node* node, Urb* u);
  void Reaped(Urb* u);
  static int Packet(const Node* node) { return node->superSpeed ? 1024 : 512; }
  const UsbFault* FaultFor(int board, UsbFaultKind kind, std::uint64_t outUrb) const;
};

namespace {

// The bench of the process. A node reaches umockdev's worker thread through
// glib, which the thread checker cannot see into: the worker reads the node
// only under the bench's lock, found here rather than through the node.
std::atomic<Bench::Impl*> g_bench{nullptr};

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  Bench::Impl* bench = g_bench.load();
  return bench != nullptr && bench->Handle(static_cast<Node*>(user), client) ? TRUE : FALSE;
}

// umockdev hands a uevent to each listener through a socket that holds only a
// few, and aborts the process when one is full: ten boards re-enumerating at
// once, on a loaded machine, outrun libusb's monitor thread. A short gap after
// each event keeps the bursts small (called with the testbed's lock held).
void PaceUevents() { std::this_thread::sleep_for(std::chrono::milliseconds(4)); }

std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
  }
  return d;
}

}  // namespace

const UsbFault* Bench::Impl::FaultFor(int board, UsbFaultKind kind, std::uint64_t outUrb) const {
  for (const UsbFault& f : o.usbFaults)
    if (f.board == board && f.kind == kind && (outUrb == 0 || f.outUrb == outUrb)) return &f;
  return nullptr;
}

void Bench::Impl::OnNotice(const sim::Notice& n) {
  if (n.board < 0 || n.board >= static_cast<int>(boards.size())) return;
  if (n.event == bus::DBT_DEVICEREMOVECOMPLETE) {
    Remove(n.board);
    return;
  }
  std::string port;
  {
    std::lock_guard<std::mutex> lock(mu);
    const BoardUsb& b = boards[static_cast<std::size_t>(n.board)];
    if (n.path == b.simPath) {
      port = b.homePort;
    } else {
      auto it = otherPorts.find(n.path);
      if (it == otherPorts.end())
        it = otherPorts.emplace(n.path, std::string(kHubPort) + "." + std::to_string(++nextPort)).first;
      port = it->second;
    }
  }
  Add(n.board, port);
}

void Bench::Impl::Add(int board, const std::string& port) {
  Node* node = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto owned = std::make_unique<Node>();
    node = owned.get();
    node->bench = this;
    node->board = board;
    node->port = port;
    node->stage = sim->State(board).stage;
    BoardUsb& b = boards[static_cast<std::size_t>(board)];
    const int arrival = ++b.arrivals;
    node->superSpeed = o.superSpeed;
    for (const UsbFault& f : o.usbFaults)
      if (f.board == board && f.kind == UsbFaultKind::kSuperSpeed && arrival >= static_cast<int>(f.outUrb))
        node->superSpeed = true;
    // A new address at every arrival, as a hub gives; 1 and 2 are the hubs'.
    // Addresses are unique over both buses: the bench finds a node by its own.
    node->address = nextAddress;
    nextAddress = nextAddress >= 127 ? kFirstBoardAddress : nextAddress + 1;
    const int bus = node->superSpeed ? 2 : 1;
    char dev[64];
    std::snprintf(dev, sizeof dev, "/dev/bus/usb/%03d/%03d", bus, node->address);
    node->devNode = dev;
    // "1-1.3" at high speed, its twin "2-1.3" at SuperSpeed.
    const std::string where = std::to_string(bus) + port.substr(port.find('-'));
    node->sysPath = std::string("/sys") + kController + "/usb" + std::to_string(bus) + "/" +
                    where.substr(0, where.rfind('.')) + "/" + where;
    if (auto old = byAddress.find(node->address); old != byAddress.end() && old->second->handler != nullptr) {
      std::lock_guard<std::mutex> tbLock(tbMu);
      umockdev_testbed_detach_ioctl(tb, old->second->devNode.c_str(), nullptr);
    }
    byAddress[node->address] = node;
    b.port = port;
    b.node = node;
    nodes.push_back(std::move(owned));
  }
  char text[1024];
  std::snprintf(text, sizeof text,
                "P: %s\nN: %s\n"
                "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=%03d\nE: DEVNUM=%03d\n"
                "E: DEVNAME=%s\n"
                "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=%d\\n\nA: bConfigurationValue=1\\n\n"
                "H: descriptors=%s\n",
                node->sysPath.c_str() + 4, node->devNode.c_str() + 5, node->superSpeed ? 2 : 1, node->address,
                node->devNode.c_str(), node->superSpeed ? 2 : 1, node->address, node->superSpeed ? 5000 : 480,
                Descriptors(node->stage, node->superSpeed).c_str());
  std::lock_guard<std::mutex> tbLock(tbMu);
  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "handle-ioctl", reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(&OnIoctl)),
                   node);
  umockdev_testbed_attach_ioctl(tb, node->devNode.c_str(), node->handler, nullptr);
  umockdev_testbed_add_from_string(tb, text, nullptr);
  PaceUevents();
}

void Bench::Impl::Remove(int board) {
  Node* node = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    node = boards[static_cast<std::size_t>(board)].node;
    if (node == nullptr) return;
  }
  // A board hands its last reply over before it drops off the bus, and a hub
  // reports the disconnect well after that: what the board finished is reaped
  // by the host before the device goes (bounded, in case nobody reaps).
  for (int waited = 0; waited < 2000; ++waited) {
    {
      std::lock_guard<std::mutex> lock(mu);
      bool finishedUnreaped = false;
      for (auto& u : node->urbs) {
        Poll(node, u.get());
        finishedUnreaped = finishedUnreaped || (u->done && !u->reaped);
      }
      if (!finishedUnreaped) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    BoardUsb& b = boards[static_cast<std::size_t>(board)];
    b.node = nullptr;
    b.port.clear();
    node->gone = true;
    // The kernel lets go of a departed device's transfer memory.
    for (auto& u : node->urbs) {
      inFlight -= u->counted;
      u->counted = 0;
    }
  }
  std::lock_guard<std::mutex> tbLock(tbMu);
  umockdev_testbed_uevent(tb, node->sysPath.c_str(), "remove");
  umockdev_testbed_remove_device(tb, node->sysPath.c_str());
  PaceUevents();
}

// The simulator's result of a URB, without waiting.
void Bench::Impl::Poll(Node* node, Urb* u) {
  if (u->done || !u->toSim) return;
  std::uint32_t n = 0;
  if (sim->GetOverlappedResult(node->simHandle, &u->ov, &n, false)) {
    u->done = true;
    u->status = 0;
    u->actual = static_cast<int>(n);
    if (!u->packets.empty()) {
      // The board's last packet did not fit the room left: the data up to the
      // room arrives, and the transfer fails.
      const auto room = static_cast<std::uint32_t>(u->buffer->data_len);
      std::memcpy(u->buffer->data, u->packets.data(), std::min(n, room));
      if (n > room) {
        u->status = -EOVERFLOW;
        u->actual = static_cast<int>(room);
      }
    }
  } else if (sys::GetLastError() != sys::kErrorIoIncomplete) {
    u->done = true;
    u->status = u->discarded ? -ENOENT : node->gone ? -ESHUTDOWN : -EPROTO;
    u->actual = 0;
  }
}

void Bench::Impl::Submit(Node* node, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  if (node->gone) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  auto u = std::make_unique<Urb>();
  u->urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urb->data);
  const int length = std::max(0, urb->buffer_length);
  if (length > 0)
    u->buffer = umockdev_ioctl_data_resolve(u->urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(length), nullptr);
  std::uint8_t* data = u->buffer != nullptr ? u->buffer->data : nullptr;
  const bool in = (urb->endpoint & 0x80) != 0;
  if (urb->type == USBDEVFS_URB_TYPE_BULK) {
    const auto bytes = static_cast<std::size_t>(length);
    if (o.usbfsLimitBytes != 0 && inFlight + bytes > o.usbfsLimitBytes) {
      umockdev_ioctl_data_unref(u->buffer);
      umockdev_ioctl_data_unref(u->urb);
      umockdev_ioctl_client_complete(client, -1, ENOMEM);
      return;
    }
    u->counted = bytes;
    inFlight += bytes;
    peak = std::max(peak, inFlight);
  }

  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    // Only the string descriptors are asked for (the device-information request).
    u->done = true;
    u->status = -EPIPE;
    if (data != nullptr && length >= 8 && data[1] == 6 && data[3] == 3) {
      const int index = data[2];
      const int want = data[6] | data[7] << 8;
      std::vector<std::uint8_t> d;
      if (index == 0) d = {4, 3, 0x09, 0x04};
      if (index == 1) d = StringDescriptor("Velastro");
      if (index == 2) d = StringDescriptor(std::string("emulated bench board, ") + sim::StageName(node->stage));
      if (index == 3) d = StringDescriptor("SIM" + std::to_string(node->board));
      if (!d.empty()) {
        const int n = std::min({static_cast<int>(d.size()), want, length - 8});
        std::memcpy(data + 8, d.data(), static_cast<std::size_t>(n));
        u->status = 0;
        u->actual = n;
      }
    }
  } else if (urb->type != USBDEVFS_URB_TYPE_BULK || node->simHandle == nullptr) {
    u->done = true;
    u->status = -EPROTO;
  } else if (!in) {
    BoardUsb& b = boards[static_cast<std::size_t>(node->board)];
    const std::uint64_t index = ++b.outUrbs;
    if ((urb->flags & USBDEVFS_URB_ZERO_PACKET) != 0 && length % Packet(node) == 0) ++b.zeroLengthPackets;
    if (FaultFor(node->board, UsbFaultKind::kHalt, index) != nullptr) node->haltOut = true;
    std::uint32_t bytes = static_cast<std::uint32_t>(length);
    if (FaultFor(node->board, UsbFaultKind::kShortWrite, index) != nullptr && bytes > 1) --bytes;
    if (FaultFor(node->board, UsbFaultKind::kFlipByte, index) != nullptr && bytes > 0) data[bytes / 2] ^= 0x5A;
    if (node->haltOut) {
      u->done = true;
      u->status = -EPIPE;
    } else {
      u->toSim = true;
      u->ov.Internal = 0;
      if (!sim->Write(node->simHandle, data, bytes, &u->ov) && sys::GetLastError() != sys::kErrorIoPending) {
        u->toSim = false;
        u->done = true;
        u->status = -EPROTO;
      }
    }
  } else {
    u->toSim = true;
    std::uint8_t* into = data;
    std::uint32_t room = static_cast<std::uint32_t>(length);
    if (length % Packet(node) != 0) {
      // The board sends whole packets: read what it would send into the room.
      u->packets.resize(static_cast<std::size_t>((length / Packet(node) + 1) * Packet(node)));
      into = u->packets.data();
      room = static_cast<std::uint32_t>(u->packets.size());
    }
    if (!sim->Read(node->simHandle, into, room, &u->ov) &&
        sys::GetLastError() != sys::kErrorIoPending) {
      u->toSim = false;
      u->done = true;
      u->status = -EPROTO;
    }
  }
  node->urbs.push_back(std::move(u));
  umockdev_ioctl_client_complete(client, 0, 0);
}

bool Bench::Impl::Handle(Node* node, UMockdevIoctlClient* client) {
  std::unique_lock<std::mutex> lock(mu);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
      guint32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                     USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
      if (o.scatterGather) caps |= USBDEVFS_CAP_BULK_SCATTER_GATHER;
      std::memcpy(d->data, &caps, sizeof caps);
      umockdev_ioctl_data_unref(d);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_CLAIMINTERFACE: {
      if (node->gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
      }
      const int claim = ++boards[static_cast<std::size_t>(node->board)].claims;
      if (node->claimed || FaultFor(node->board, UsbFaultKind::kBusy, 0) != nullptr ||
          FaultFor(node->board, UsbFaultKind::kHeldAt, static_cast<std::uint64_t>(claim)) != nullptr) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return true;
      }
      if (FaultFor(node->board, UsbFaultKind::kLeaveOnOpen, 0) != nullptr) {
        // The board leaves as it is opened: the claim finds it gone.
        node->gone = true;
        const int board = node->board;
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        leavers.emplace_back([this, board] { sim->Unplug(board); });
        return true;
      }
      const std::u16string path = sim->State(node->board).path;
      node->simHandle = sim->Open(path.c_str(), true);
      if (!sys::IsHeld(node->simHandle)) {
        node->simHandle = nullptr;
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
      }
      node->claimed = true;
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_RELEASEINTERFACE: {
      if (node->simHandle != nullptr) {
        // Completes what is still in flight as cancelled; reaped below as such.
        sim->Close(node->simHandle);
        for (auto& u : node->urbs) Poll(node, u.get());
        node->simHandle = nullptr;
      }
      node->claimed = false;
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_CLEAR_HALT:
      ++boards[static_cast<std::size_t>(node->board)].clearHalts;
      node->haltOut = false;
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound
      return true;
    case USBDEVFS_SUBMITURB:
      Submit(node, client, arg);
      return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      Urb* found = nullptr;
      for (auto& u : node->urbs) {
        if (u->reaped) continue;
        if (node->gone && !u->done) {
          // The device is gone: the URB ends now; its buffer stays with us until
          // the simulator has let go of it.
          Poll(node, u.get());
          if (!u->done) {
            u->status = -ESHUTDOWN;
            u->actual = 0;
            Reaped(u.get());
            found = u.get();
            break;
          }
        }
        Poll(node, u.get());
        if (u->done) {
          Reaped(u.get());
          found = u.get();
          break;
        }
      }
      if (found == nullptr) {
        umockdev_ioctl_client_complete(client, -1, node->gone ? ENODEV : EAGAIN);
        return true;
      }
      auto* urb = reinterpret_cast<usbdevfs_urb*>(found->urb->data);
      urb->status = found->status;
      urb->actual_length = found->actual;
      UMockdevIoctlData* ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
      umockdev_ioctl_data_set_ptr(ptr, 0, found->urb);
      umockdev_ioctl_data_unref(ptr);
      umockdev_ioctl_client_complete(client, 0, 0);
      // Forget what is reaped and finished with by the simulator too.
      for (auto it = node->urbs.begin(); it != node->urbs.end();) {
        Urb* u = it->get();
        if (u->reaped && (!u->toSim || u->done || (Poll(node, u), u->done))) {
          if (u->buffer != nullptr) umockdev_ioctl_data_unref(u->buffer);
          umockdev_ioctl_data_unref(u->urb);
          it = node->urbs.erase(it);
        } else {
          ++it;
        }
      }
      return true;
    }
    case USBDEVFS_DISCARDURB: {
      const auto addr = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
      for (auto& u : node->urbs) {
        if (u->urb->client_addr != addr || u->done || u->reaped) continue;
        u->discarded = true;
        if (u->toSim) {
          sim->CancelIo(node->simHandle);
          Poll(node, u.get());
        } else {
          u->done = true;
          u->status = -ENOENT;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
      }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return true;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
}

void Bench::Impl::Reaped(Urb* u) {
  u->reaped = true;
  inFlight -= u->counted;
  u->counted = 0;
}

bool ParseFault(const std::string& text, int boards, Options* options, std::string* error) {
  const std::size_t colon = text.find(':');
  const std::string number = colon == std::string::npos ? "" : text.substr(0, colon);
  char* end = nullptr;
  const long board = number.empty() ? 0 : std::strtol(number.c_str(), &end, 10);
  if (colon == std::string::npos || end == nullptr || *end != '\0' || board < 1 || board > boards) {
    *error = "--fault " + text + ": expected BOARD:KIND with BOARD from 1 to " + std::to_string(boards);
    return false;
  }
  std::string kind = text.substr(colon + 1);
  std::uint32_t step = 1;
  if (const std::size_t at = kind.find('@'); at != std::string::npos) {
    step = static_cast<std::uint32_t>(std::strtoul(kind.c_str() + at + 1, nullptr, 10));
    if (step == 0) step = 1;
  }
  const std::string word = kind.substr(0, kind.find_first_of("=@"));
  const struct {
    const char* name;
    UsbFaultKind kind;
  } usb[] = {{"halt", UsbFaultKind::kHalt},   {"shortwrite", UsbFaultKind::kShortWrite},
             {"busy", UsbFaultKind::kBusy},   {"leave", UsbFaultKind::kLeaveOnOpen},
             {"flip", UsbFaultKind::kFlipByte}, {"usb3", UsbFaultKind::kSuperSpeed},
             {"held", UsbFaultKind::kHeldAt}};
  for (const auto& u : usb)
    if (word == u.name) {
      options->usbFaults.push_back(UsbFault{static_cast<int>(board - 1), u.kind, step});
      return true;
    }
  if (word == "noreply") kind = "stall";  // a reply the board sits on: the IN URB stays pending
  sim::Fault fault;
  std::string why;
  if (!sim::ParseFault(kind, &fault, &why)) {
    *error = "--fault " + text + ": " + why;
    return false;
  }
  if (word == "noreply") fault.unit = sim::Unit::kReply;
  options->simFaults.emplace_back(static_cast<int>(board - 1), fault);
  return true;
}

Bench::Bench(const Options& options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.o = options;
  g_bench.store(&m);
  m.sim = std::make_unique<sim::SimBus>();
  if (!options.udev) {
    SilenceUdev(true);
  } else if (std::getenv("VELASTRO_USB_HOTPLUG") == nullptr) {
    ::setenv("VELASTRO_USB_HOTPLUG", "1", 1);
    m.saidUdevRuns = true;
  }
  m.tb = umockdev_testbed_new();
  if (!umockdev_in_mock_environment()) {
    m.error = "not inside umockdev: run under umockdev-wrapper";
    return;
  }
  umockdev_testbed_add_from_string(m.tb, kRootHub, nullptr);
  umockdev_testbed_add_from_string(m.tb, kHub, nullptr);
  umockdev_testbed_add_from_string(m.tb, kRootHub3, nullptr);
  umockdev_testbed_add_from_string(m.tb, kHub3, nullptr);
  LinkPeers(m.tb, 2 * options.boards + 1);
  m.nextPort = options.boards;
  m.boards.resize(static_cast<std::size_t>(options.boards));
  m.sim->SetNoticeObserver([&m](const sim::Notice& n) { m.OnNotice(n); });
  for (int i = 0; i < options.boards; ++i) {
    sim::BoardConfig config = sim::MakeBoardConfig(i);
    config.linkBytesPerSecond = static_cast<std::uint64_t>(options.rateMBps * 1e6);
    config.latencyUs = options.latencyUs;
    config.reenumerateMs = options.reenumMs;
    config.startStage = options.startStage;
    config.maxDownloadSize = options.maxDownloadSize;
    for (const auto& [board, fault] : options.simFaults)
      if (board == i) config.faults.push_back(fault);
    {
      std::lock_guard<std::mutex> lock(m.mu);
      m.boards[static_cast<std::size_t>(i)].simPath = config.path;
      m.boards[static_cast<std::size_t>(i)].homePort = std::string(kHubPort) + "." + std::to_string(i + 1);
    }
    m.sim->AddBoard(config, options.plugged);
  }
  if (!WaitSettled(10000)) m.error = "the emulated boards did not arrive";
}

Bench::~Bench() {
  Impl& m = *impl_;
  // The simulator goes first: every transfer it holds completes, so no
  // buffer below is still in its hands.
  std::vector<std::thread> leavers;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    leavers.swap(m.leavers);
  }
  for (std::thread& t : leavers) t.join();
  m.sim->SetNoticeObserver(nullptr);
  m.sim.reset();
  std::lock_guard<std::mutex> lock(m.mu);
  for (auto& node : m.nodes) {
    for (auto& u : node->urbs) {
      if (u->buffer != nullptr) umockdev_ioctl_data_unref(u->buffer);
      umockdev_ioctl_data_unref(u->urb);
    }
    node->urbs.clear();
  }
  std::lock_guard<std::mutex> tbLock(m.tbMu);
  for (auto& node : m.nodes)
    if (node->handler != nullptr) {
      if (m.byAddress[node->address] == node.get()) umockdev_testbed_detach_ioctl(m.tb, node->devNode.c_str(), nullptr);
      g_object_unref(node->handler);
    }
  g_object_unref(m.tb);
  g_bench.store(nullptr);
  if (m.saidUdevRuns) ::unsetenv("VELASTRO_USB_HOTPLUG");
  SilenceUdev(false);
}

bool Bench::Ok(std::string* why) const {
  if (why != nullptr) *why = impl_->error;
  return impl_->error.empty();
}

sim::SimBus& Bench::Sim() { return *impl_->sim; }
int Bench::Boards() const { return impl_->o.boards; }

std::string Bench::PortOf(int board) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->boards.at(static_cast<std::size_t>(board)).port;
}

void Bench::Plug(int board) { impl_->sim->Plug(board); }

bool Bench::WaitSettled(std::uint32_t realMs) const { return impl_->sim->WaitNoticesDelivered(realMs); }

std::size_t Bench::UrbsInFlight() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& node : impl_->nodes)
    for (const auto& u : node->urbs) n += u->reaped ? 0 : 1;
  return n;
}

std::uint64_t Bench::OutUrbs(int board) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->boards.at(static_cast<std::size_t>(board)).outUrbs;
}

std::uint64_t Bench::ClearHalts(int board) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->boards.at(static_cast<std::size_t>(board)).clearHalts;
}

std::uint64_t Bench::ZeroLengthPackets(int board) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->boards.at(static_cast<std::size_t>(board)).zeroLengthPackets;
}

std::size_t Bench::PeakBytesInFlight() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->peak;
}

}  // namespace usbbench
