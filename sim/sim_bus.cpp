// The simulated bus: the bench (boards, plugging, records), enumeration,
// opens and notices. Transfers are in sim_bus_io.cpp, the boards' links in
// board_link.cpp.
#include <chrono>
#include <cstddef>
#include <cstring>

#include "common/text.h"
#include "sim/sim_bus_impl.h"

namespace sim {

// Keeps a bench of simulated boards under one mutex and turns their comings and goings into what a
// host program sees: device sets, exclusive handles and WM_DEVICECHANGE messages. Arrive and Leave
// change a board's presence; each steps the generation, queues a notice and wakes the board's link
// thread. The notifier thread started here takes notices in queue order, drops the mutex while it
// calls the observer and the windows, then records them as delivered. Handles, sets and
// registrations draw their tokens from one growing counter, which also decides which windows a
// notice may reach.
SimBus::SimBus() : impl_(std::make_unique<Impl>()) {
  impl_->notifier = std::thread([impl = impl_.get()] { impl->NotifierThread(); });
}

SimBus::~SimBus() {
  Impl& m = *impl_;
  {
    std::unique_lock<std::mutex> lock(m.mu);
    // Set before the boards leave, so that Arrive refuses any return from now on and the notifier
    // stops instead of delivering the removals queued below.
    m.stopping = true;
    for (auto& b : m.boards) {
      b->returning = false;
      m.Leave(*b);
      sys::SetEvent(b->wake);
    }
    m.noticeCv.notify_all();
  }
  // Joined without `mu`, which the threads need to finish their last turn. The wake events are
  // closed once no link thread can wait on them.
  for (auto& b : m.boards) b->thread.join();
  m.notifier.join();
  for (auto& b : m.boards) sys::CloseHandle(b->wake);
}

// --- the bench -----------------------------------------------------------

BoardSlot* SimBus::Impl::Board(int id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= boards.size()) return nullptr;
  return boards[static_cast<std::size_t>(id)].get();
}

int SimBus::AddBoard(const BoardConfig& config, bool plugged) {
  Impl& m = *impl_;
  std::unique_lock<std::mutex> lock(m.mu);
  const int id = static_cast<int>(m.boards.size());
  auto board = std::make_unique<BoardSlot>(id, config);
  for (const Fault& f : config.faults) board->faults.push_back(FaultState{f});
  board->wake = sys::CreateEvent(false, false);
  // The raw pointer stays good as `boards` grows, since the vector moves only the owning pointers.
  // The event must exist before the thread starts, and `mu`, held to the end, hides the board from
  // its link thread until the arrival is done.
  BoardSlot* b = board.get();
  m.boards.push_back(std::move(board));
  b->thread = std::thread([&m, b] { m.LinkThread(b); });
  if (plugged) m.Arrive(*b, b->stage, b->path);
  return id;
}

int SimBus::BoardCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->boards.size());
}

bool SimBus::Plug(int id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  BoardSlot* b = impl_->Board(id);
  if (b == nullptr || b->present) return false;
  // A board away for a re-enumeration comes back early, under the path chosen for its return;
  // Arrive clears `returning`, which calls off the timed one.
  impl_->Arrive(*b, b->stage, b->returning ? b->returnPath : b->path);
  return true;
}

bool SimBus::Plug(int id, Stage stage) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  BoardSlot* b = impl_->Board(id);
  if (b == nullptr || b->present) return false;
  impl_->Arrive(*b, stage, b->returning ? b->returnPath : b->path);
  return true;
}

bool SimBus::Unplug(int id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  BoardSlot* b = impl_->Board(id);
  if (b == nullptr) return false;
  const bool wasPresent = b->present;
  // Cleared even for an absent board: one that is away re-enumerating then stays away, though the
  // result is false.
  b->returning = false;
  impl_->Leave(*b);
  return wasPresent;
}

void SimBus::AddFault(int id, const Fault& fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (BoardSlot* b = impl_->Board(id)) {
    b->faults.push_back(FaultState{fault});
    sys::SetEvent(b->wake);
  }
}

namespace {

BoardState StateOf(const BoardSlot& b) {
  BoardState s = b.counters;
  s.present = b.present;
  s.stage = b.stage;
  s.path = b.present || !b.returning ? b.path : b.returnPath;
  s.open = b.open != nullptr;
  return s;
}

// Another interface path for the same board, as when it re-enumerates on another port.
std::u16string AlternatePath(const std::u16string& path) {
  // The suffix goes before the last '#': `a#b#c` becomes `a#b_1#c`. Without a '#' it is appended.
  const std::size_t last = path.rfind(u'#');
  if (last == std::u16string::npos) return path + u"_1";
  return path.substr(0, last) + u"_1" + path.substr(last);
}

}  // namespace

BoardState SimBus::State(int id) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const BoardSlot* b = impl_->Board(id);
  return b ? StateOf(*b) : BoardState{};
}

bool SimBus::WaitFor(int id, const std::function<bool(const BoardState&)>& pred,
                     std::uint32_t realMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  const BoardSlot* b = impl_->Board(id);
  if (b == nullptr) return false;
  // The predicate is tested at once and again on each `changed` signal, so code that alters a
  // board's state has to signal, or the change may go unnoticed until the timeout.
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return pred(StateOf(*b)); });
}

std::map<std::string, PartitionRecord> SimBus::Partitions(int id) const {
  BoardSlot* b;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // `mu` covers only the lookup: the record has its own lock, so copying a long one does not
    // hold up the bus. The slot outlives the unlock because boards are only appended here.
    b = impl_->Board(id);
  }
  return b ? b->record.Partitions() : std::map<std::string, PartitionRecord>{};
}

std::optional<PartitionRecord> SimBus::Partition(int id, const std::string& name) const {
  BoardSlot* b;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    b = impl_->Board(id);
  }
  return b ? b->record.Partition(name) : std::nullopt;
}

std::vector<TranscriptEntry> SimBus::Transcript(int id) const {
  BoardSlot* b;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    b = impl_->Board(id);
  }
  return b ? b->record.Transcript() : std::vector<TranscriptEntry>{};
}

void SimBus::ClearRecords(int id) {
  BoardSlot* b;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    b = impl_->Board(id);
  }
  if (b) b->record.Clear();
}

double SimBus::LinkCpuMs() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  double ms = 0;
  for (const auto& b : impl_->boards) ms += b->cpuMs;
  return ms;
}

// --- arrivals, departures and notices -------------------------------------------

void SimBus::Impl::Arrive(BoardSlot& b, Stage stage, const std::u16string& path) {
  if (stopping) return;
  b.returning = false;
  b.present = true;
  b.stage = stage;
  b.path = path;
  ++b.generation;
  // Queued after the path is set, because the notice copies it. LateNoticeMs counts this arrival
  // against the board's faults, so it must run once per arrival.
  QueueNotice(bus::DBT_DEVICEARRIVAL, b, LateNoticeMs(b));
  sys::SetEvent(b.wake);
  changed.notify_all();
}

void SimBus::Impl::Leave(BoardSlot& b) {
  if (!b.present) return;
  b.present = false;
  ++b.generation;
  if (b.open != nullptr) {
    // The handle stays in the map, marked dead, so that Close still finds it. Clearing `open` lets
    // the board be opened afresh once it is back.
    handles[b.open].dead = true;
    b.open = nullptr;
  }
  for (auto* queue : {&b.writes, &b.reads, &b.infos}) {
    // Iterates over a copy, since Finish erases each request from the queue itself.
    const std::deque<Request*> pending = *queue;
    for (Request* r : pending)
      if (!r->inService) Finish(r, 0, sys::kErrorGenFailure);  // one in service: its link thread ends it
  }
  b.replies.clear();
  // Names the path the board had, which is why Reenumerate keeps a new path in `returnPath` and
  // leaves `path` alone.
  QueueNotice(bus::DBT_DEVICEREMOVECOMPLETE, b);
  sys::SetEvent(b.wake);
  changed.notify_all();
}

void SimBus::Impl::Reenumerate(BoardSlot& b, Stage to) {
  ++b.counters.reenumerations;
  std::u16string path = b.path;
  bool comesBack = true;
  double awayMs = b.config.reenumerateMs;
  // One re-enumeration may fire several faults: a late return and another path combine, and
  // kNeverReturn overrides both. Of two path faults, the later in the list wins.
  for (std::size_t i = 0; i < b.faults.size(); ++i) {
    FaultState& f = b.faults[i];
    const FaultKind kind = f.fault.kind;
    if (f.fired || (kind != FaultKind::kNeverReturn && kind != FaultKind::kOtherPath && kind != FaultKind::kLateReturn))
      continue;
    if (!f.fault.anyStage && f.fault.stage != b.stage) continue;
    // `occurrence` counts from zero: with 2, the first two matching re-enumerations raise `seen`
    // to 1 and 2, and the third finds 2 and fires. The stage test comes first so that other stages
    // are not counted.
    if (f.seen++ != f.fault.occurrence) continue;
    Fire(b, static_cast<int>(i));
    if (kind == FaultKind::kNeverReturn) comesBack = false;
    else if (kind == FaultKind::kLateReturn) awayMs = f.fault.value;
    else path = f.fault.otherPath.empty() ? AlternatePath(b.path) : f.fault.otherPath;
  }
  Leave(b);
  // Changed after the faults were matched against the old stage. It is set even when the board
  // stays away, so a later Plug without a stage brings it up in `to`.
  b.stage = to;
  if (!comesBack || stopping) return;
  b.returning = true;
  b.returnAt = SimNowMs() + awayMs;
  b.returnPath = path;
  sys::SetEvent(b.wake);
}

std::uint32_t SimBus::Impl::SlowOpenMs(const char16_t* path) {
  for (const auto& b : boards) {
    if (!b->present || CompareNoCaseAZ(b->path.c_str(), path) != 0) continue;
    for (std::size_t i = 0; i < b->faults.size(); ++i) {
      FaultState& f = b->faults[i];
      // At most one fault fires per open. With two faults of occurrence 0, the first open fires
      // the first and returns before the second has counted it, so the second delays the next
      // open. LateNoticeMs counts arrivals the same way.
      if (f.fired || f.fault.kind != FaultKind::kSlowOpen || f.seen++ != f.fault.occurrence) continue;
      Fire(*b, static_cast<int>(i));
      return f.fault.value;
    }
  }
  return 0;
}

void SimBus::Impl::Fire(BoardSlot& b, int fault) {
  b.faults[static_cast<std::size_t>(fault)].fired = true;
  ++b.counters.faultsFired;
  changed.notify_all();  // tests wait for a fault to have fired
}

std::uint32_t SimBus::Impl::LateNoticeMs(BoardSlot& b) {
  for (std::size_t i = 0; i < b.faults.size(); ++i) {
    FaultState& f = b.faults[i];
    if (f.fired || f.fault.kind != FaultKind::kLateNotice || f.seen++ != f.fault.occurrence) continue;
    Fire(b, static_cast<int>(i));
    return f.fault.value;
  }
  return 0;
}

void SimBus::Impl::QueueNotice(std::uint32_t event, const BoardSlot& board, double heldMs) {
  // `nextToken` is the newest token at this moment. If it is 0x5B1A0020, a window registered next
  // gets at least 0x5B1A0030 and is left out when the notifier compares.
  noticeQueue.push_back(QueuedNotice{Notice{event, board.path, board.id}, nextToken, SimNowMs() + heldMs});
  ++noticesQueued;
  noticeCv.notify_all();
}

void SimBus::Impl::NotifierThread() {
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    noticeCv.wait(lock, [&] { return stopping || !noticeQueue.empty(); });
    if (stopping) return;
    // Only the front is examined, so a held notice also holds those behind it and the order is
    // kept.
    if (const double early = noticeQueue.front().dueMs - SimNowMs(); early > 0) {
      // Turns sys-clock milliseconds into real ones: 200 left at speed 10 is a 20 ms wait. A new
      // notice or shutdown may end it early, hence the return to the top.
      noticeCv.wait_for(lock, std::chrono::duration<double, std::milli>(early / sys::ClockSpeed()));
      continue;
    }
    const Notice notice = noticeQueue.front().notice;
    const std::uintptr_t lastToken = noticeQueue.front().lastToken;
    noticeQueue.pop_front();
    // Observer and windows are copied under the lock, so both may be replaced while the calls
    // below run. A window unregistered after this point can still get this notice.
    const auto observe = observer;
    std::vector<ui::Hwnd> windows;
    for (const auto& r : registrations)
      if (r.second != nullptr && reinterpret_cast<std::uintptr_t>(r.first) <= lastToken) windows.push_back(r.second);
    lock.unlock();

    if (observe) observe(notice);
    if (!windows.empty()) {
      // DEV_BROADCAST_DEVICEINTERFACE_W with the path in place of its one-unit name.
      const std::size_t nameOffset = offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
      // The terminator counts: a path of 60 units adds 122 bytes. `storage` uses 64-bit words to
      // align the record, and its extra word covers the division's remainder: 150 bytes take 19
      // words.
      const std::size_t bytes = nameOffset + (notice.path.size() + 1) * sizeof(char16_t);
      std::vector<std::uint64_t> storage(bytes / sizeof(std::uint64_t) + 1, 0);
      auto* record = reinterpret_cast<bus::DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
      record->dbcc_size = static_cast<std::uint32_t>(bytes);
      record->dbcc_devicetype = bus::DBT_DEVTYP_DEVICEINTERFACE;
      record->dbcc_reserved = 0;
      record->dbcc_classguid = bus::GUID_DEVINTERFACE_USB_DOWNLOAD;
      std::memcpy(reinterpret_cast<char*>(record) + nameOffset, notice.path.c_str(),
                  (notice.path.size() + 1) * sizeof(char16_t));
      for (ui::Hwnd window : windows)
        ui::SendMessage(window, bus::WM_DEVICECHANGE, notice.event, reinterpret_cast<ui::LParam>(record));
    }

    lock.lock();
    // Recorded after the calls return, so WaitNoticesDelivered also means that the handlers have
    // finished.
    delivered.push_back(notice);
    changed.notify_all();
  }
}

std::vector<Notice> SimBus::Notices() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->delivered;
}

void SimBus::ClearNotices() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Takes off just what was delivered: with 5 queued and 3 delivered, 2 are still awaited. A reset
  // to 0 would leave the two counts unequal once those arrive.
  impl_->noticesQueued -= impl_->delivered.size();
  impl_->delivered.clear();
}

void SimBus::SetNoticeObserver(std::function<void(const Notice&)> observer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->observer = std::move(observer);
}

bool SimBus::WaitNoticesDelivered(std::uint32_t realMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(realMs),
                                 [&] { return impl_->delivered.size() == impl_->noticesQueued; });
}

void* SimBus::RegisterDeviceNotification(ui::Hwnd window, const bus::Guid& interfaceClass) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (window == nullptr) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return nullptr;
  }
  void* token = impl_->NewToken();
  // Only the download interface's notices exist on this bus; a window that
  // registers for another class is registered and never hears anything.
  impl_->registrations[token] = interfaceClass == bus::GUID_DEVINTERFACE_USB_DOWNLOAD ? window : nullptr;
  return token;
}

bool SimBus::UnregisterDeviceNotification(void* registration) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->registrations.erase(registration) == 0) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return false;
  }
  return true;
}

// --- enumeration --------------------------------------------------------------

bus::DeviceInfoSet SimBus::GetClassDevs(const bus::Guid& interfaceClass) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // The set is a copy of the boards present now, so indexes stay steady while boards come and go.
  // Another interface class yields a valid empty set, not a failure.
  std::vector<SetEntry> entries;
  if (interfaceClass == bus::GUID_DEVINTERFACE_USB_DOWNLOAD)
    for (const auto& b : impl_->boards)
      if (b->present) entries.push_back(SetEntry{b->path, b->config.locationInfo, b->config.locationPaths});
  void* set = impl_->NewToken();
  impl_->sets[set] = std::move(entries);
  return set;
}

namespace {

// The two errors let a caller tell the end of an enumeration from a bad set. The result points
// into the set, so it is good only while `mu` keeps the set from being destroyed.
const SetEntry* EntryOf(const std::map<bus::DeviceInfoSet, std::vector<SetEntry>>& sets,
                        bus::DeviceInfoSet set, std::uint32_t index) {
  auto it = sets.find(set);
  if (it == sets.end()) {
    sys::SetLastError(sys::kErrorInvalidHandle);
    return nullptr;
  }
  if (index >= it->second.size()) {
    sys::SetLastError(sys::kErrorNoMoreItems);
    return nullptr;
  }
  return &it->second[index];
}

// Copies `units` UTF-16 units into a caller's buffer of `capacityBytes`, or
// reports the size it needs.
bool CopyOut(const std::u16string& units, void* buffer, std::uint32_t capacityBytes,
             std::uint32_t* required) {
  // In bytes, with the terminators already in `units`. The size is reported on success and failure
  // alike, so a caller can ask with a null buffer and call again; nothing is copied in part.
  const auto need = static_cast<std::uint32_t>(units.size() * sizeof(char16_t));
  if (required != nullptr) *required = need;
  if (buffer == nullptr || capacityBytes < need) {
    sys::SetLastError(sys::kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(buffer, units.data(), need);
  return true;
}

}  // namespace

bool SimBus::EnumDeviceInterfaces(bus::DeviceInfoSet set, std::uint32_t index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return EntryOf(impl_->sets, set, index) != nullptr;
}

bool SimBus::GetDeviceInterfaceDetail(bus::DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                      std::uint32_t capacityBytes, std::uint32_t* required) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const SetEntry* e = EntryOf(impl_->sets, set, index);
  if (e == nullptr) return false;
  return CopyOut(e->path + u'\0', path, capacityBytes, required);
}

bool SimBus::GetDeviceRegistryProperty(bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                       void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const SetEntry* e = EntryOf(impl_->sets, set, index);
  if (e == nullptr) return false;
  std::u16string value;  // with its terminators
  if (property == bus::SPDRP_LOCATION_INFORMATION && !e->locationInfo.empty()) {
    value = e->locationInfo + u'\0';
  } else if (property == bus::SPDRP_LOCATION_PATHS && !e->locationPaths.empty()) {
    // The list ends with an empty string: `ab` and `c` become ab, 0, c, 0, 0, which is 6 units or
    // 12 bytes.
    for (const auto& p : e->locationPaths) value += p + u'\0';
    value += u'\0';
  } else {
    if (required != nullptr) *required = 0;
    sys::SetLastError(kErrorInvalidData);  // the device has no such property
    return false;
  }
  return CopyOut(value, buffer, capacityBytes, required);
}

bool SimBus::DestroyDeviceInfoList(bus::DeviceInfoSet set) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->sets.erase(set) == 0) {
    sys::SetLastError(sys::kErrorInvalidHandle);
    return false;
  }
  return true;
}

// --- opening and closing --------------------------------------------------------

sys::Handle SimBus::Open(const char16_t* path, bool overlapped) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (path == nullptr) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return sys::InvalidHandle();
  }
  // Sleeps without `mu`, so the other boards run on. The board may leave or be opened by another
  // caller meanwhile, so the search below waits until the lock is back.
  if (const std::uint32_t ms = impl_->SlowOpenMs(path); ms > 0) {
    lock.unlock();
    sys::Sleep(ms);
    lock.lock();
  }
  for (const auto& b : impl_->boards) {
    if (!b->present || CompareNoCaseAZ(b->path.c_str(), path) != 0) continue;
    if (b->open != nullptr) {
      sys::SetLastError(sys::kErrorSharingViolation);
      return sys::InvalidHandle();
    }
    sys::Handle h = impl_->NewToken();
    impl_->handles[h] = HandleState{b->id, overlapped, false};
    b->open = h;
    impl_->changed.notify_all();
    return h;
  }
  sys::SetLastError(sys::kErrorFileNotFound);
  return sys::InvalidHandle();
}

bool SimBus::Close(sys::Handle device) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  auto it = impl_->handles.find(device);
  if (it == impl_->handles.end()) {
    sys::SetLastError(sys::kErrorInvalidHandle);
    return false;
  }
  impl_->Cancel(lock, device, 0);
  it = impl_->handles.find(device);  // the cancel may have waited
  // Another Close of the same handle may have erased it during that wait.
  if (it == impl_->handles.end()) {
    sys::SetLastError(sys::kErrorInvalidHandle);
    return false;
  }
  BoardSlot* b = impl_->Board(it->second.board);
  // A dead handle must not clear `open`: the board may have returned and been opened again, and
  // then the newer handle is stored there.
  if (b->open == device) b->open = nullptr;
  impl_->handles.erase(it);
  impl_->changed.notify_all();
  return true;
}

}  // namespace sim
