/*
 * Builds the byte strings a host sends to the simulated boards and runs overlapped transfers on
 * the bus, reporting each as an Io. Write and Read both go through Transfer, which owns the event
 * and the Overlapped of a single transfer and returns only once the bus has finished with them;
 * Ask chains the two. Transfers wait on the sys clock, while the waits for board state and notices
 * use real milliseconds.
 */
#include "tests/sim/sim_test_util.h"

#include <cstring>

namespace simtest {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Command(const std::string& text, int zeros) {
  Bytes bytes = Text(text);
  bytes.insert(bytes.end(), static_cast<std::size_t>(zeros), 0);
  return bytes;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes bytes(n);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The low bits of a generator modulo 2^32 repeat after very short cycles, so the byte comes
    // from bits 16 to 23.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Stores the low `bytes` bytes of value, least significant first: 0x0102 over 4 bytes becomes 02
// 01 00 00. The vector is not grown, so it must already hold at + bytes elements.
static void PutLe(Bytes* out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) (*out)[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

Bytes Frame(const Bytes& image, std::uint32_t loadAddress, std::int64_t lengthDelta, int sumDelta) {
  Bytes frame(image.size() + 10);
  PutLe(&frame, 0, loadAddress, 4);
  // The length field counts the whole frame, 8 bytes of header and 2 of sum included. A 100-byte
  // image gives 110; with lengthDelta -1 the field says 109 while 110 bytes are still returned.
  PutLe(&frame, 4, static_cast<std::uint64_t>(static_cast<std::int64_t>(image.size() + 10) + lengthDelta), 4);
  if (!image.empty()) std::memcpy(frame.data() + 8, image.data(), image.size());
  unsigned sum = 0;
  for (std::uint8_t b : image) sum += b;
  // The sum covers the image only. A negative delta wraps as unsigned and the mask below keeps it
  // right modulo 65536: sum 0 with delta -1 is stored as 0xFFFF.
  sum += static_cast<unsigned>(sumDelta);
  PutLe(&frame, 8 + image.size(), sum & 0xFFFF, 2);
  return frame;
}

Bytes Packet(std::uint8_t command, std::uint64_t address, std::uint64_t imageSize, std::uint8_t storage,
             std::uint8_t partitionCount, std::uint8_t partition) {
  Bytes p(512, 0);
  p[0] = command;
  PutLe(&p, 8, address, 8);
  PutLe(&p, 16, imageSize, 8);
  p[24] = storage;
  p[25] = partitionCount;
  p[26] = partition;
  return p;
}

sys::Handle SimBench::OpenBoard(int id) {
  EXPECT_TRUE(WaitPresent(id, true));
  sys::Handle h = bus.Open(bus.State(id).path.c_str(), true);
  EXPECT_TRUE(sys::IsHeld(h)) << "open failed with " << sys::GetLastError();
  return h;
}

namespace {

// Starts one transfer with `start` and waits for it as the worker does.
template <typename Start>
Io Transfer(sim::SimBus& bus, sys::Handle h, std::uint32_t waitMs, Start start) {
  Io io;
  bus::Overlapped ov{};
  ov.hEvent = sys::CreateEvent(false, false);
  const bool done = start(&ov);
  const std::uint32_t startError = done ? 0 : sys::GetLastError();
  // Refused at once: nothing is pending, so this counts as completed with an error, unlike a wait
  // that ran out.
  if (!done && startError != sys::kErrorIoPending) {
    sys::CloseHandle(ov.hEvent);
    io.completed = true;
    io.error = startError;
    return io;
  }
  if (!done && sys::WaitForSingleObject(ov.hEvent, waitMs) != sys::kWaitObject0) {
    // The bus may still use ov, the event and the caller's buffer, so after the cancel the result
    // is awaited before any of them goes away.
    bus.CancelIo(h);
    std::uint32_t n = 0;
    bus.GetOverlappedResult(h, &ov, &n, true);
    sys::CloseHandle(ov.hEvent);
    return io;  // not completed
  }
  io.completed = true;
  io.ok = bus.GetOverlappedResult(h, &ov, &io.bytes, false);
  if (!io.ok) io.error = sys::GetLastError();
  sys::CloseHandle(ov.hEvent);
  return io;
}

}  // namespace

Io SimBench::Write(sys::Handle h, const Bytes& data, std::uint32_t waitMs) {
  return Transfer(bus, h, waitMs, [&](bus::Overlapped* ov) {
    return bus.Write(h, data.data(), static_cast<std::uint32_t>(data.size()), ov);
  });
}

Io SimBench::Read(sys::Handle h, Bytes* reply, std::uint32_t capacity, std::uint32_t waitMs) {
  reply->assign(capacity, 0);
  Io io = Transfer(bus, h, waitMs, [&](bus::Overlapped* ov) { return bus.Read(h, reply->data(), capacity, ov); });
  // Cuts the buffer to the bytes received; a failed or cancelled read leaves it empty.
  reply->resize(io.ok ? io.bytes : 0);
  return io;
}

std::string SimBench::Ask(sys::Handle h, const Bytes& command) {
  Io w = Write(h, command);
  EXPECT_TRUE(w.ok) << "write failed with " << w.error;
  Bytes reply;
  Io r = Read(h, &reply);
  EXPECT_TRUE(r.ok) << "read failed with " << r.error << (r.completed ? "" : " (no reply)");
  return AsText(reply);
}

bool SimBench::WaitPresent(int id, bool present) {
  return bus.WaitFor(id, [present](const sim::BoardState& s) { return s.present == present; }, kRealMs);
}

bool SimBench::WaitStage(int id, sim::Stage stage) {
  return bus.WaitFor(id, [stage](const sim::BoardState& s) { return s.present && s.stage == stage; }, kRealMs);
}

std::vector<std::string> SimBench::NoticeTrail() {
  EXPECT_TRUE(bus.WaitNoticesDelivered(kRealMs));
  std::vector<std::string> trail;
  // Any event other than an arrival is shown as "-".
  for (const sim::Notice& n : bus.Notices())
    trail.push_back((n.event == bus::DBT_DEVICEARRIVAL ? "+" : "-") + std::to_string(n.board));
  return trail;
}

}  // namespace simtest
