// Port naming: a board handed over by its interface path is opened once, named
// by the COM port its driver reports, given its waiting slot back or the first
// free slot, and shown as a new row with "0 %".
//
// Two threads name boards: the start-up search and the dialog's thread (for
// arrivals). A slot is chosen and marked bFilling under the table's lock, so two
// calls never pick the same slot and a slot being filled is neither free nor
// launchable. The lock is never held across a list call: list calls from the
// search thread are handed to the dialog's thread, which takes the same lock.
//
// Those handed-over calls run one at a time, and the dialog's thread may list an
// arrival between two of them. Its own listing runs in one go, so the only row
// that can ever be seen half-filled (progress column still empty) is the search
// thread's, which it puts on top; a row listed meanwhile on the dialog's thread
// goes right below it, so the search thread's later calls still find its row
// where it put it. Only the dialog's thread looks for such a row: a scan made of
// handed-over calls could meet rows deleted between two of them.
//
// The window hands the driver's part of an arrival's naming (open, port-name
// request) to a thread of its own (DevDict::pfnNamingHandOff) and completes
// the naming on its thread when the answer is posted back: a driver that
// never answers must not freeze the window. The slot stays claimed meanwhile.
#include "device/port_naming.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "app/messages.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/bus.h"

namespace {

constexpr std::size_t kPortUnits = kPortNameUnits;  // the driver's answer: at most 510 bytes
constexpr std::uint32_t kPortBytes = kPortUnits * sizeof(char16_t);
constexpr std::size_t kComPortUnits = sizeof(DevInfo::wcComPort) / sizeof(char16_t);
constexpr std::size_t kDevPathUnits = sizeof(DevInfo::DevPath) / sizeof(char16_t);
constexpr std::size_t kLocationUnits = sizeof(DevInfo::wcLocationInfo) / sizeof(char16_t);
constexpr int kProgressColumn = 3;

// One line in the log pane (the dialog frees it).
void PostLogLine(const std::u16string& text) {
  auto* line = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  if (line == nullptr) return;
  WStrCopy(line, text.size() + 1, text.c_str());
  if (!ui::PostMessage(g_hMainWnd, WM_ADD_LOG_STRING, reinterpret_cast<ui::WParam>(line), 0)) std::free(line);
}

// Opens the board once and asks its driver for the port name. False (traced)
// when the board cannot be opened or names no port. The handle is overlapped:
// only then does the bus bound its wait for a driver that never answers, which
// would otherwise hold the dialog's thread for good.
bool ReadPortName(const char16_t* pDevPath, char16_t* port, std::uint32_t* error) {
  bus::Bus& bus = bus::Current();
  const sys::Handle device = bus.Open(pDevPath, true);
  if (!sys::IsHeld(device)) {
    *error = sys::GetLastError();
    DebugTrace(u"CompareDevPath - Driver CreateFile Fail GetLastEror( %d )", static_cast<int>(*error));
    return false;
  }
  std::uint32_t returned = 0;
  bus.DeviceIoControl(device, bus::IOCTL_GET_COMPORT_NAME, nullptr, 0, port, kPortBytes, &returned, nullptr);
  if (returned == 0 || returned > kPortBytes) {
    *error = sys::GetLastError();
    bus.Close(device);
    DebugTrace(u"CompareDevPath - IOCTL_GET_COMPORT_NAME DeviceIoControl Fail GetLastEror( %d )",
               static_cast<int>(*error));
    // The driver kept the request past its cancel: until it lets go, the
    // board's exclusive open stays taken and nothing can use the board.
    if (*error == sys::kErrorIoPending) {
      PostLogLine(u"No answer from the driver to the port-name request; the board stays held until the driver "
                  u"ends it: " + std::u16string(pDevPath));
    }
    return false;
  }
  port[returned / sizeof(char16_t)] = 0;
  bus.Close(device);
  return true;
}

bool IsFreeSlot(const DevInfo& slot) {
  return slot.wcComPort[0] == 0 && slot.bIsWaitDevice.load(std::memory_order_acquire) == 0 && !slot.bFilling &&
         !sys::IsHeld(slot.hThread);
}

enum class Claim { Waiting, Free, AlreadyListed, None };

bool HasPath(const DevInfo& slot, const char16_t* pDevPath) {
  return slot.DevPath[0] != 0 && CompareNoCaseAZ(slot.DevPath, pDevPath) == 0;
}

// A board that the other naming thread is listing right now, or that is
// listed or running already (an arrival during the start-up search), with no
// slot waiting for it, gets no second slot. A slot whose worker is ending does
// not count: the board is listed anew beside it. Under the table's lock.
bool IsAlreadyListed(const DevDict& dict, const char16_t* pDevPath) {
  bool waiting = false;
  bool taken = false;
  for (const DevInfo& slot : dict.hHandleInfo) {
    if (!HasPath(slot, pDevPath)) continue;
    if (slot.bFilling) return true;
    if (slot.bIsWaitDevice.load(std::memory_order_acquire) == 1) {
      waiting = true;
    } else if (GetSlotState(slot) == SlotState::Listed || GetSlotState(slot) == SlotState::Running) {
      taken = true;
    }
  }
  return !waiting && taken;
}

bool IsClosing(const DevDict* pDevDict) { return pDevDict->bClosing.load(std::memory_order_acquire) != 0; }

// Gives back a claim whose board could not be named: a free slot is free
// again; a waiting slot keeps waiting for its board. Unless the slot was
// released under us (the dialog is closing).
void Unclaim(DevDict* pDevDict, int index, bool waiting) {
  std::lock_guard<std::mutex> guard(pDevDict->lock);
  DevInfo& slot = pDevDict->hHandleInfo[index];
  if (!slot.bFilling) return;
  slot.bFilling = false;
  if (!waiting) slot.DevPath[0] = 0;
}

// The driver's text and the port name cut from it (`port` is cut in place).
void TraceName(char16_t* port) {
  DebugTrace(u"########## ComportName ##########\n");
  DebugTrace(u"%s", port);
  TrimComPortName(port);
  DebugTrace(u"Comport : %s", port);
}

// A board that found no slot: its port name is still traced.
void NameOnly(const char16_t* pDevPath) {
  char16_t port[kPortUnits + 1] = {};
  std::uint32_t error = 0;
  if (ReadPortName(pDevPath, port, &error)) TraceName(port);
}

// Chooses the slot under the table's lock and marks it bFilling: the waiting
// slot of this path first, else the first free slot.
Claim ClaimSlot(DevDict* pDevDict, const char16_t* pDevPath, int* index, bool* fromSearch) {
  std::lock_guard<std::mutex> guard(pDevDict->lock);
  // The dialog stores the search thread's handle under this lock as it creates it.
  *fromSearch = sys::IsHeld(pDevDict->hSearchThread) && sys::IsCurrentThread(pDevDict->hSearchThread);
  if (pDevDict->bClosing.load(std::memory_order_acquire) != 0) return Claim::None;
  if (IsAlreadyListed(*pDevDict, pDevPath)) return Claim::AlreadyListed;
  int waiting = -1;
  int free = -1;
  for (int i = 0; i < kDevSlotCount; ++i) {
    const DevInfo& slot = pDevDict->hHandleInfo[i];
    if (HasPath(slot, pDevPath) && slot.bIsWaitDevice.load(std::memory_order_acquire) == 1) {
      if (waiting < 0) waiting = i;
    } else if (!HasPath(slot, pDevPath) && free < 0 && IsFreeSlot(slot)) {
      free = i;
    }
  }
  const int chosen = waiting >= 0 ? waiting : free;
  if (chosen < 0) return Claim::None;
  DevInfo& slot = pDevDict->hHandleInfo[chosen];
  slot.bFilling = true;
  WStrCopy(slot.DevPath, kDevPathUnits, pDevPath);
  *index = chosen;
  return waiting >= 0 ? Claim::Waiting : Claim::Free;
}

// Where the dialog's thread puts a new row: on top, or right below a row the
// search thread is still filling.
int NewRowIndex(ui::ListView* list) {
  const int count = list->GetItemCount();
  for (int row = 0; row < count; ++row) {
    if (list->GetItemText(row, kProgressColumn).empty()) return row + 1;
  }
  return 0;
}

void ListDevice(DevDict* pDevDict, int index, bool waiting, bool fromSearch, const char16_t* pDevPath,
                const char16_t* port, const char16_t* pLocationInfo, const char16_t* pLocationPath) {
  DevInfo& slot = pDevDict->hHandleInfo[index];
  DebugTrace(u"pDevDict->hHandleInfo[%d].DevPath : %s", index, pDevPath);

  // The texts go in before the row shows, so a launch that meets the slot
  // still being filled can tell that its row is up (wcComPort).
  bool kept = false;
  {
    std::lock_guard<std::mutex> guard(pDevDict->lock);
    // A slot released under us (the dialog is closing) is not ours to fill.
    kept = slot.bFilling;
    if (kept) {
      WStrCopy(slot.wcComPort, kComPortUnits, port);
      WStrCopy(slot.wcLocationInfo, kLocationUnits, pLocationInfo);
      WStrCopy(slot.wcLocationPath, kLocationUnits, pLocationPath);
    }
  }
  if (!kept) return;

  ui::ListView* list = pDevDict->pListCtrl;
  const int row = list != nullptr ? list->InsertItem(fromSearch ? 0 : NewRowIndex(list), port) : -1;
  if (row >= 0) {
    list->SetItemText(row, 1, pLocationInfo);
    list->SetItemText(row, 2, pLocationPath);
    list->SetItemText(row, kProgressColumn, u"0 %");
  }

  bool missed = false;
  {
    std::lock_guard<std::mutex> guard(pDevDict->lock);
    if (!slot.bFilling) return;
    slot.bFilling = false;
    missed = slot.bLaunchMissed;
    slot.bLaunchMissed = false;
    // Hands the board back to its waiting worker, which reads the rewritten
    // texts only after it has seen this.
    if (waiting) slot.bIsWaitDevice.store(0, std::memory_order_release);
  }
  // A launch ran while this row showed without its slot being ready: it is
  // made up on the dialog's thread now rather than left for another Start.
  if (missed) ui::PostMessage(g_hMainWnd, WM_LAUNCH_LISTED_SLOT, static_cast<ui::WParam>(index), 0);
}

// A naming asked outside the start-up search goes to the window's hand-off,
// where there is one, so that its thread never waits on the driver. The claim
// stays on the slot (bFilling) until the naming is completed.
bool HandOff(DevDict* pDevDict, const NamingClaim& claim) {
  NamingHandOff handOff = nullptr;
  {
    std::lock_guard<std::mutex> guard(pDevDict->lock);
    handOff = pDevDict->pfnNamingHandOff;
  }
  return !claim.fromSearch && handOff != nullptr && handOff(pDevDict, claim);
}

}  // namespace

int TrimComPortName(char16_t* pComPort) {
  if (pComPort == nullptr) return -1;
  std::size_t n = 0;
  while (n < kPortUnits && pComPort[n] != 0) ++n;
  for (std::size_t p = 0; p + 2 < n; ++p) {
    if (FoldAZ(pComPort[p]) == FoldAZ(u'C') && FoldAZ(pComPort[p + 1]) == FoldAZ(u'O') &&
        FoldAZ(pComPort[p + 2]) == FoldAZ(u'M')) {
      if (p > 0) {
        std::memmove(pComPort, pComPort + p, (n - p) * sizeof(char16_t));
        pComPort[n - p] = 0;
      }
      return 0;
    }
  }
  return -1;
}

void CompareDevPath(const char16_t* pDevPath, const char16_t* pLocationInfo, const char16_t* pLocationPath,
                    DevDict* pDevDict) {
  DebugTrace(u"CompareDevPath IN\n");
  if (pDevDict == nullptr || pDevPath == nullptr || pDevPath[0] == 0 || WStrLen(pDevPath) >= kDevPathUnits) {
    DebugTrace(u"CompareDevPath Invalid Parameter\n");
    return;
  }
  if (pLocationInfo == nullptr) pLocationInfo = u"";
  if (pLocationPath == nullptr) pLocationPath = u"";

  // The slot is claimed before the board is opened: a board that is listed,
  // running or being named already is not opened at all, and while this call
  // holds the board open no other naming lists it and no launch starts it
  // (bFilling), so no worker's exclusive open can meet this one.
  int index = -1;
  bool fromSearch = false;
  const Claim claim = ClaimSlot(pDevDict, pDevPath, &index, &fromSearch);
  if (claim == Claim::AlreadyListed) DebugTrace(u"CompareDevPath - Device Already Listed\n");
  if (claim == Claim::AlreadyListed || claim == Claim::None) {
    // A board with no slot left is opened and named all the same, as before.
    if (claim == Claim::None && !IsClosing(pDevDict)) {
      const NamingClaim none{-1, false, fromSearch, pDevPath, pLocationInfo, pLocationPath};
      if (!HandOff(pDevDict, none)) NameOnly(pDevPath);
    }
    DebugTrace(u"CompareDevPath END\n");
    return;
  }
  NamingClaim named{index, claim == Claim::Waiting, fromSearch, pDevPath, pLocationInfo, pLocationPath};
  if (HandOff(pDevDict, named)) return;
  char16_t port[kPortUnits + 1] = {};  // the spare unit keeps a full answer terminated
  std::uint32_t error = 0;
  CompleteDevPath(pDevDict, named, ReadPortName(pDevPath, port, &error) ? port : nullptr);
}

bool RequestPortName(const char16_t* pDevPath, char16_t* port, std::uint32_t* error) {
  *error = 0;
  port[0] = 0;
  return pDevPath != nullptr && ReadPortName(pDevPath, port, error);
}

void CompleteDevPath(DevDict* pDevDict, const NamingClaim& claim, char16_t* port) {
  if (pDevDict == nullptr || claim.index >= kDevSlotCount) return;
  if (claim.index < 0) {
    // No slot was left: the name is only traced.
    if (port != nullptr) TraceName(port);
    return;
  }
  if (port == nullptr) {
    Unclaim(pDevDict, claim.index, claim.waiting);
    return;
  }
  TraceName(port);

  // A name that does not fit the slot would have to be cut, and a cut name can
  // equal another board's; an empty one would leave the slot looking free.
  const std::size_t length = WStrLen(port);
  if (length == 0 || length >= kComPortUnits) {
    DebugTrace(u"CompareDevPath - Invalid Comport Name Length( %d )\n", static_cast<int>(length));
    Unclaim(pDevDict, claim.index, claim.waiting);
    return;
  }
  ListDevice(pDevDict, claim.index, claim.waiting, claim.fromSearch, claim.path.c_str(), port,
             claim.locationInfo.c_str(), claim.locationPath.c_str());
  DebugTrace(u"CompareDevPath END\n");
}
