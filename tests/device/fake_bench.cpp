/*
 * Stands in for the system under the discovery code: a bus answering from a list of described
 * devices, a list view held in memory, and a device table over that view. The bus copies its
 * present devices when a set is made, and set queries read that copy, while opens and port-name
 * requests look at the live list. Sets and open devices are numbered by position in vectors that
 * only grow, so a handle keeps its meaning after others are closed. The bus and the window each
 * guard their data with a mutex, since worker threads and the test may call them at once.
 */
#include "tests/device/fake_bench.h"

#include <cstring>

#include "common/text.h"

namespace devtest {

namespace {

// The added 1 keeps the first entry from looking like a null handle: index 0 becomes 1, and
// IndexOf turns 1 back into 0. A null handle wraps to the largest index, which at() rejects by
// throwing.
sys::Handle HandleOf(std::size_t index) { return reinterpret_cast<sys::Handle>(index + 1); }
std::size_t IndexOf(sys::Handle h) { return reinterpret_cast<std::uintptr_t>(h) - 1; }

bool SamePath(const std::u16string& a, const char16_t* b) { return CompareNoCaseAZ(a.c_str(), b) == 0; }

// Copies `text` (with its terminator, or `claimed` bytes when set) into a
// caller's buffer of `capacity` bytes as a Win32 call would: never past it.
bool Answer(const std::u16string& text, std::uint32_t claimed, void* buffer, std::uint32_t capacity,
            std::uint32_t* required) {
  // The real size counts the terminator: two characters take 6 bytes.
  const auto bytes = static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t));
  // A claimed size changes only what is reported. With a 6-byte text and a claim of 4, a caller
  // that allocates 4 bytes still fails the capacity check below, which uses the real size.
  const std::uint32_t reported = claimed != 0 ? claimed : bytes;
  // Set before the capacity check, so a first call with a null buffer fails yet still learns the
  // size.
  if (required != nullptr) *required = reported;
  if (buffer == nullptr || capacity < bytes) {
    sys::SetLastError(sys::kErrorInsufficientBuffer);
    return false;
  }
  std::memcpy(buffer, text.c_str(), bytes);
  return true;
}

}  // namespace

FakeBus::FakeBus() { bus::SetCurrent(this); }

// Leaves no current bus, rather than putting back an earlier one, so fakes cannot be nested.
FakeBus::~FakeBus() { bus::SetCurrent(nullptr); }

void FakeBus::Add(const FakeDevice& device) {
  std::lock_guard<std::mutex> guard(mu_);
  devices_.push_back(device);
}

// The index is the order of the Add calls. The callback runs with mu_ held, and the mutex is not
// recursive, so it must not call a bus method that locks.
void FakeBus::Edit(std::size_t index, const std::function<void(FakeDevice&)>& edit) {
  std::lock_guard<std::mutex> guard(mu_);
  edit(devices_.at(index));
}

void FakeBus::OnPortRequest(std::function<void(const std::u16string&)> hook) {
  std::lock_guard<std::mutex> guard(mu_);
  portHook_ = std::move(hook);
}

// Returns a copy, because a later GetClassDevs may move the stored sets once the lock is released.
std::vector<FakeDevice> FakeBus::Snapshot(bus::DeviceInfoSet set) const {
  std::lock_guard<std::mutex> guard(mu_);
  return sets_.at(IndexOf(set));
}

// Takes no lock: the caller must hold mu_ and must not use the pointer after releasing it, as Add
// can move the devices.
const FakeDevice* FakeBus::Find(const std::u16string& path) const {
  for (const FakeDevice& d : devices_) {
    if (d.present && SamePath(d.path, path.c_str())) return &d;
  }
  return nullptr;
}

bus::DeviceInfoSet FakeBus::GetClassDevs(const bus::Guid& interfaceClass) {
  if (failClassDevs_ || !(interfaceClass == bus::GUID_DEVINTERFACE_USB_DOWNLOAD)) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return sys::InvalidHandle();
  }
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<FakeDevice> present;
  for (const FakeDevice& d : devices_) {
    if (d.present) present.push_back(d);
  }
  // Later Add and Edit calls do not reach this copy; a test must shape a device before the set is
  // made for set queries to show it.
  sets_.push_back(present);
  ++setsOpen_;
  return HandleOf(sets_.size() - 1);
}

bool FakeBus::EnumDeviceInterfaces(bus::DeviceInfoSet set, std::uint32_t index) {
  // With two devices, indexes 0 and 1 succeed and 2 ends the enumeration.
  if (index < Snapshot(set).size()) return true;
  sys::SetLastError(sys::kErrorNoMoreItems);
  return false;
}

bool FakeBus::GetDeviceInterfaceDetail(bus::DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                       std::uint32_t capacityBytes, std::uint32_t* required) {
  const FakeDevice d = Snapshot(set).at(index);
  if (d.detailFails) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return false;
  }
  return Answer(d.path, d.detailBytes, path, capacityBytes, required);
}

bool FakeBus::GetDeviceRegistryProperty(bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                        void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) {
  const FakeDevice d = Snapshot(set).at(index);
  const bool info = property == bus::SPDRP_LOCATION_INFORMATION;
  if (!info && property != bus::SPDRP_LOCATION_PATHS) return false;
  if (!(info ? d.hasLocationInfo : d.hasLocationPaths)) {
    sys::SetLastError(sys::kErrorInvalidParameter);
    return false;
  }
  // A multi-string ends with two zeros; Answer adds the last one.
  const std::u16string text = info ? d.locationInfo : d.locationPaths + std::u16string(1, u'\0');
  return Answer(text, d.propertyBytes, buffer, capacityBytes, required);
}

bool FakeBus::DestroyDeviceInfoList(bus::DeviceInfoSet) {
  // Only the count drops. The set stays stored so that the positions behind other handles do not
  // shift.
  --setsOpen_;
  return true;
}

sys::Handle FakeBus::Open(const char16_t* path, bool) {
  std::lock_guard<std::mutex> guard(mu_);
  const FakeDevice* d = Find(path);
  if (d == nullptr || d->openFails) {
    sys::SetLastError(sys::kErrorFileNotFound);
    return sys::InvalidHandle();
  }
  // A device opens once at a time. Closed entries are empty strings, so they do not block a new
  // open.
  for (const std::u16string& open : openPaths_) {
    if (SamePath(open, path)) {
      sys::SetLastError(sys::kErrorSharingViolation);
      return sys::InvalidHandle();
    }
  }
  openPaths_.push_back(d->path);
  ++handlesOpen_;
  ++opens_;
  return HandleOf(openPaths_.size() - 1);
}

bool FakeBus::Close(sys::Handle device) {
  std::lock_guard<std::mutex> guard(mu_);
  // Cleared, not erased: erasing the entry of handle 1 would make handle 2 point at the wrong
  // path.
  openPaths_.at(IndexOf(device)).clear();
  --handlesOpen_;
  return true;
}

bool FakeBus::DeviceIoControl(sys::Handle device, std::uint32_t code, const void*, std::uint32_t, void* out,
                              std::uint32_t outBytes, std::uint32_t* returned, bus::Overlapped*) {
  // Copies taken under the lock let the hook run without it, so the hook can call Edit or Close.
  // The answer comes from the copy in d, so an edit made by the hook shows only in the next
  // request.
  std::function<void(const std::u16string&)> hook;
  std::u16string path;
  FakeDevice d;
  {
    std::lock_guard<std::mutex> guard(mu_);
    path = openPaths_.at(IndexOf(device));
    const FakeDevice* found = Find(path);
    if (found == nullptr) {
      sys::SetLastError(sys::kErrorDeviceNotConnected);
      return false;
    }
    d = *found;
    hook = portHook_;
  }
  if (hook) hook(path);
  if (code != bus::IOCTL_GET_COMPORT_NAME || d.portFails) {
    sys::SetLastError(d.portFails && d.portError != 0 ? d.portError : sys::kErrorGenFailure);
    return false;
  }
  // No terminator is counted or copied: "COM3" gives 8 bytes, and a 6-byte buffer receives "COM"
  // with 6 returned. A non-zero portBytes replaces the returned count but not the copied amount.
  const auto bytes = static_cast<std::uint32_t>(d.port.size() * sizeof(char16_t));
  std::memcpy(out, d.port.data(), bytes < outBytes ? bytes : outBytes);
  *returned = d.portBytes != 0 ? d.portBytes : (bytes < outBytes ? bytes : outBytes);
  return true;
}

std::vector<std::vector<std::u16string>> FakeListWindow::Rows() const {
  std::lock_guard<std::mutex> guard(mu_);
  return rows_;
}

int FakeListWindow::ListGetItemCount(int) const {
  std::lock_guard<std::mutex> guard(mu_);
  return static_cast<int>(rows_.size());
}

int FakeListWindow::ListInsertItem(int, int index, const char16_t* text) {
  std::lock_guard<std::mutex> guard(mu_);
  if (index < 0) return -1;
  // An index past the end appends, and the index really used is returned.
  if (index > static_cast<int>(rows_.size())) index = static_cast<int>(rows_.size());
  rows_.insert(rows_.begin() + index, std::vector<std::u16string>{text, u"", u"", u""});
  return index;
}

bool FakeListWindow::ListSetItemText(int, int row, int column, const char16_t* text) {
  std::lock_guard<std::mutex> guard(mu_);
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column > 3) return false;
  rows_[row][column] = text;
  return true;
}

std::u16string FakeListWindow::ListGetItemText(int, int row, int column) const {
  std::lock_guard<std::mutex> guard(mu_);
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column > 3) return {};
  return rows_[row][column];
}

bool FakeListWindow::ListDeleteItem(int, int row) {
  std::lock_guard<std::mutex> guard(mu_);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
  rows_.erase(rows_.begin() + row);
  return true;
}

Table::Table() { InitDevDict(&dict, &list); }

Table::~Table() {
  // Runs while the window and list still exist, since members are destroyed after this body.
  for (DevInfo& slot : dict.hHandleInfo) ReleaseDevInfo(&slot);
  FinishDevDict(&dict);
}

std::string U8(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Letters stay within A to Z for i from 0 to 25. Board 12 gets the letter M and port COM12, from
// 12 / 10 = 1 and 12 % 10 = 2.
FakeDevice Board(int i) {
  FakeDevice d;
  const std::u16string n = std::u16string(1, static_cast<char16_t>(u'A' + i));
  d.path = u"\\\\?\\USB#VID_1209&PID_0001#BOARD" + n + u"#{8e120c45-4968-4188-ba19-9a82361c8fa8}";
  d.port = u"\\Device\\COM" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
           std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
  d.locationInfo = u"Port_#00" + n + u".Hub_#0001";
  d.locationPaths = u"PCIROOT(0)#USB(" + n + u")";
  return d;
}

}  // namespace devtest
