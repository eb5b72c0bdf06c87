/*
 * Forwards each call to the inner bus and writes the bulk transfers to pcap files, one writer per
 * board. Open ties a handle to a Board kept by path; Write and Read record a submit and leave a
 * Pending entry under the Overlapped's address; GetOverlappedResult turns that entry into the
 * completion record. The mutex guards the maps, counters and writers but is not held during calls
 * to the inner bus, so a transfer that blocks on one board does not stall the others. The inner
 * bus is borrowed and must stay alive while calls come in.
 */
#include "cli/capture_bus.h"

#include <string>

#include "common/text.h"

namespace cli {
namespace {

// Folding the letters lets two spellings of one path, differing only in case, find the same Board.
// A null path gives an empty key.
std::u16string Key(const char16_t* path) {
  std::u16string key(path ? path : u"");
  for (char16_t& c : key) c = FoldAZ(c);
  return key;
}

// Keeps a file name to letters, digits and a few marks.
std::string SafeName(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    const bool ok = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                    c == u'-' || c == u'_' || c == u'.';  // "1-2.3"; no separator can come through
    out += ok ? static_cast<char>(c) : '_';
  }
  return out;
}

}  // namespace

CaptureBus::CaptureBus(bus::Bus* inner, std::string folder) : inner_(inner), folder_(std::move(folder)) {}
CaptureBus::~CaptureBus() = default;

std::map<std::u16string, std::string> CaptureBus::Files() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::map<std::u16string, std::string> files;
  // A board whose file could not be opened has its name cleared and is left out.
  for (const auto& [key, board] : boards_)
    if (!board->file.empty()) files[board->path] = board->file;
  return files;
}

bus::DeviceInfoSet CaptureBus::GetClassDevs(const bus::Guid& c) { return inner_->GetClassDevs(c); }
bool CaptureBus::EnumDeviceInterfaces(bus::DeviceInfoSet s, std::uint32_t i) {
  return inner_->EnumDeviceInterfaces(s, i);
}
bool CaptureBus::GetDeviceInterfaceDetail(bus::DeviceInfoSet s, std::uint32_t i, char16_t* p, std::uint32_t c,
                                          std::uint32_t* r) {
  return inner_->GetDeviceInterfaceDetail(s, i, p, c, r);
}
bool CaptureBus::GetDeviceRegistryProperty(bus::DeviceInfoSet s, std::uint32_t i, std::uint32_t prop, void* b,
                                           std::uint32_t c, std::uint32_t* r) {
  return inner_->GetDeviceRegistryProperty(s, i, prop, b, c, r);
}
bool CaptureBus::DestroyDeviceInfoList(bus::DeviceInfoSet s) { return inner_->DestroyDeviceInfoList(s); }

sys::Handle CaptureBus::Open(const char16_t* path, bool overlapped) {
  sys::Handle h = inner_->Open(path, overlapped);
  if (!sys::IsHeld(h)) return h;
  std::lock_guard<std::mutex> guard(mutex_);
  // Boards are not removed when their handle closes. Opening the same path again therefore
  // continues in the same file, and the raw Board pointers in handles_ and pending_ stay valid.
  auto& board = boards_[Key(path)];
  if (!board) {
    board = std::make_unique<Board>();
    board->path = path;
  }
  handles_[h] = board.get();
  return h;
}

bool CaptureBus::Close(sys::Handle device) {
  {
    // The entry must go before the inner close: once closed, the same handle value may be given to
    // another thread's Open, and erasing afterwards would remove that new entry.
    std::lock_guard<std::mutex> guard(mutex_);
    handles_.erase(device);
  }
  return inner_->Close(device);
}

bool CaptureBus::DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes,
                                 void* out, std::uint32_t outBytes, std::uint32_t* returned,
                                 bus::Overlapped* ov) {
  const bool ok = inner_->DeviceIoControl(device, code, in, inBytes, out, outBytes, returned, ov);
  // The port name names the capture file; it arrives before the worker opens the board.
  if (code == bus::IOCTL_GET_COMPORT_NAME && ov == nullptr && returned != nullptr && *returned > 0 && out) {
    // The driver counts bytes, so 10 of them are 5 units; whatever follows the first null is
    // dropped.
    std::u16string text(static_cast<const char16_t*>(out), *returned / sizeof(char16_t));
    text = text.substr(0, text.find(u'\0'));
    // Ends at the first "COM", or past the last possible start if there is none. "Board (COM7)"
    // gives the port "COM7)", which SafeName turns into the file name "COM7_".
    std::size_t at = 0;
    for (; at + 3 <= text.size(); ++at)
      if (CompareNoCaseAZ(text.substr(at, 3).c_str(), u"COM") == 0) break;
    std::lock_guard<std::mutex> guard(mutex_);
    // Named as port naming names the board: from the first COM on, else the whole text.
    if (Board* board = BoardOf(device); board != nullptr && board->file.empty() && !text.empty())
      board->port = at + 3 <= text.size() ? text.substr(at) : text;
  }
  return ok;
}

CaptureBus::Board* CaptureBus::BoardOf(sys::Handle device) {
  auto it = handles_.find(device);
  return it == handles_.end() ? nullptr : it->second;
}

PcapWriter* CaptureBus::WriterOf(Board* board) {
  if (board == nullptr) return nullptr;
  // The file is made at the first transfer, not at Open, which leaves time for the port name to
  // arrive. The writer is kept even if its file fails to open, so the attempt is not repeated for
  // each transfer and the board simply runs without a capture.
  if (!board->writer) {
    ++opened_;
    const std::string name = board->port.empty() ? "board" + std::to_string(opened_) : SafeName(board->port);
    board->file = folder_ + "/" + name + ".pcap";
    board->writer = std::make_unique<PcapWriter>();
    if (!board->writer->Open(board->file, static_cast<std::uint16_t>(opened_))) board->file.clear();
  }
  return board->writer->IsOpen() ? board->writer.get() : nullptr;
}

bool CaptureBus::Write(sys::Handle device, const void* data, std::uint32_t bytes, bus::Overlapped* ov) {
  {
    // Recorded before the inner call, so that the submit precedes the completion in the file and
    // the Pending entry exists by the time a result can be taken. The shared id ties the two
    // records together.
    std::lock_guard<std::mutex> guard(mutex_);
    Board* board = BoardOf(device);
    if (PcapWriter* writer = WriterOf(board)) {
      const std::uint64_t id = nextId_++;
      writer->Record(id, false, false, 0, data, bytes);
      if (ov != nullptr) pending_[ov] = Pending{id, false, nullptr, board};
    }
  }
  return inner_->Write(device, data, bytes, ov);
}

bool CaptureBus::Read(sys::Handle device, void* buffer, std::uint32_t bytes, bus::Overlapped* ov) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Board* board = BoardOf(device);
    if (PcapWriter* writer = WriterOf(board)) {
      const std::uint64_t id = nextId_++;
      writer->Record(id, true, false, 0, nullptr, 0);
      // Only the buffer's address is kept. The caller must leave the buffer alive and unchanged
      // until it takes the result, because the data is recorded then.
      if (ov != nullptr) pending_[ov] = Pending{id, true, buffer, board};
    }
  }
  return inner_->Read(device, buffer, bytes, ov);
}

void CaptureBus::Complete(sys::Handle, bus::Overlapped* ov, bool ok, std::uint32_t transferred) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = pending_.find(ov);
  // Nothing is pending when the transfer was not recorded or its completion already was, so asking
  // twice for a result adds no second record.
  if (it == pending_.end()) return;
  // Copied, because the erase below destroys the entry.
  const Pending p = it->second;
  pending_.erase(it);
  PcapWriter* writer = p.board && p.board->writer ? p.board->writer.get() : nullptr;
  if (writer == nullptr) return;
  // USBD status: success, or a generic error for a failed or cancelled transfer.
  const std::uint32_t status = ok ? 0u : 0xC0000001u;
  if (p.in)
    writer->Record(p.id, true, true, status, ok ? p.buffer : nullptr, ok ? transferred : 0);
  else
    writer->Record(p.id, false, true, status, nullptr, 0);
}

bool CaptureBus::GetOverlappedResult(sys::Handle device, bus::Overlapped* ov, std::uint32_t* transferred,
                                     bool wait) {
  std::uint32_t count = 0;
  const bool ok = inner_->GetOverlappedResult(device, ov, &count, wait);
  // Saved at once and put back before returning: the locking and file writing in Complete may
  // change the last error, which the caller reads to tell a running transfer from a failed one.
  const std::uint32_t error = sys::GetLastError();
  if (transferred != nullptr) *transferred = count;
  // A transfer still running keeps its entry for a later call. Success with 0 bytes is recorded
  // with the error status, though the caller still gets the inner bus's own answer.
  if (ok || error != sys::kErrorIoIncomplete) Complete(device, ov, ok && count > 0, count);
  sys::SetLastError(error);
  return ok;
}

bool CaptureBus::CancelIo(sys::Handle device) { return inner_->CancelIo(device); }
void* CaptureBus::RegisterDeviceNotification(ui::Hwnd w, const bus::Guid& c) {
  return inner_->RegisterDeviceNotification(w, c);
}
bool CaptureBus::UnregisterDeviceNotification(void* r) { return inner_->UnregisterDeviceNotification(r); }

}  // namespace cli
