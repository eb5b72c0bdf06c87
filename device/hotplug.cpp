// Hot-plug: the start-up search, and the dialog's handling of arrival and
// removal notices of the download interface.
//
// A board that re-enumerates at an OXA_WAIT step leaves and comes back under the
// same interface path; the arrival gives it back to its waiting worker (port
// naming finds the waiting slot). The handlers talk to a worker only through its
// run flag and its transfer events, never by waiting for it.
#include "device/hotplug.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/main_dlg.h"
#include "common/text.h"
#include "common/trace.h"
#include "device/enumeration.h"
#include "platform/bus.h"

namespace {

constexpr std::size_t kComPortUnits = sizeof(DevInfo::wcComPort) / sizeof(char16_t);
constexpr std::size_t kDeleteKeyUnits = 128;  // the deletion message's copy: 256 bytes
constexpr std::size_t kMaxNameUnits = sizeof(DevInfo::DevPath) / sizeof(char16_t);

// The first slot that holds the path (the caller holds the table's lock).
DevInfo* FindSlotByPath(DevDict* dict, const char16_t* path) {
  for (DevInfo& slot : dict->hHandleInfo) {
    if (slot.DevPath[0] != 0 && CompareNoCaseAZ(slot.DevPath, path) == 0) return &slot;
  }
  return nullptr;
}

void PostRowDeletion(ui::Hwnd window, const char16_t* port) {
  auto* copy = static_cast<char16_t*>(std::calloc(kDeleteKeyUnits, sizeof(char16_t)));
  if (copy == nullptr) return;
  WStrCopy(copy, kDeleteKeyUnits, port);
  if (!ui::PostMessage(window, WM_DELETE_LISTCTRL_ITEM, reinterpret_cast<ui::WParam>(copy), 0)) std::free(copy);
}

// A removal notice. A board without a worker loses its row and its slot; a
// board with one has its pending transfer woken and its run flag cleared, and
// the worker deletes its row and frees the slot as it ends. This does not
// depend on what the list shows: a board is stopped even when it has no row.
void RemoveDevice(DevDict* dict, ui::Hwnd window, const char16_t* path) {
  DevInfo* slot = nullptr;
  bool idle = false;
  bool relisted = false;
  char16_t port[kComPortUnits] = {};
  {
    std::lock_guard<std::mutex> guard(dict->lock);
    slot = FindSlotByPath(dict, path);
    if (slot == nullptr) return;
    // A slot that port naming is still filling is left to it.
    idle = !slot->bFilling && !sys::IsHeld(slot->hThread) &&
           slot->bThreadRun.load(std::memory_order_acquire) == 0;
    // Listed again before its worker's wait and gone again: the return's row
    // goes now; the worker's own row goes as the worker ends or waits anew.
    relisted = !idle && !slot->bFilling && slot->bBackEarly &&
               slot->bIsWaitDevice.load(std::memory_order_acquire) == 0;
    if (relisted) slot->bBackEarly = false;
    WStrCopy(port, kComPortUnits, slot->wcComPort);
  }
  DebugTrace(u"Removed Device\n");
  DebugTrace(u"%s\n", path);

  if (relisted) PostRowDeletion(window, port);
  if (idle) {
    PostRowDeletion(window, port);
    DebugTrace(u"WM_DELETE_LISTCTRL_ITEM : %s\n", port);
    ReleaseDevInfo(slot);
    return;
  }
  SignalSlotEvents(slot, true);
  std::lock_guard<std::mutex> guard(dict->lock);
  // A waiting worker goes on waiting for its board to come back.
  if (slot->bIsWaitDevice.load(std::memory_order_acquire) == 0) slot->bThreadRun.store(0, std::memory_order_release);
}

// The row of a board that is listed again: its old row goes first, so that the
// list never shows one board twice and later deletions find the new row.
void DeleteStaleRow(ui::ListView* list, const char16_t* port) {
  if (list == nullptr || port[0] == 0) return;
  for (int row = 0; row < list->GetItemCount(); ++row) {
    if (CompareNoCaseAZ(list->GetItemText(row, 0).c_str(), port) == 0) {
      list->DeleteItem(row);
      return;
    }
  }
}

}  // namespace

bool NoticePath(std::uintptr_t dwData, std::u16string* path) {
  const auto* header = reinterpret_cast<const bus::DEV_BROADCAST_HDR*>(dwData);
  if (header == nullptr || header->dbch_devicetype != bus::DBT_DEVTYP_DEVICEINTERFACE) return false;
  const auto* notice = reinterpret_cast<const bus::DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  constexpr std::size_t kNameOffset = offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (notice->dbcc_size < kNameOffset + sizeof(char16_t)) return false;
  // The name runs on past the record's one declared unit, to dbcc_size.
  const auto* name = reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(notice) + kNameOffset);
  std::size_t units = (notice->dbcc_size - kNameOffset) / sizeof(char16_t);
  if (units > kMaxNameUnits) units = kMaxNameUnits;
  std::size_t length = 0;
  while (length < units && name[length] != 0) ++length;
  if (length == units) return false;
  path->assign(name, length);
  return true;
}

std::uint32_t DevSearchThread(void* pParam) {
  DebugTrace(u"DevSearchThread IN\n");
  auto* dict = static_cast<DevDict*>(pParam);
  if (dict == nullptr) {
    DebugTrace(u"DevSearchThread Invalid Parameter!!\n");
    return 0xFFFFFFFFu;
  }
  GetALLOpenDevice(dict);
  {
    // The dialog stores the handle under this lock as it creates the thread,
    // so the store always comes before this clear.
    std::lock_guard<std::mutex> guard(dict->lock);
    if (sys::IsHeld(dict->hSearchThread)) sys::CloseHandle(dict->hSearchThread);
    dict->hSearchThread = nullptr;
  }
  DebugTrace(u"DevSearchThread END\n");
  TableThreadEnded(dict);
  return 0;
}

int DeviceCheck(DevDict* pDevDict, const char16_t* pDevPath) {
  DebugTrace(u"DeviceCheck IN\n");
  DebugTrace(u"DevPath : %s\n", pDevPath);
  if (pDevDict == nullptr || pDevPath == nullptr) return 0;

  DevInfo* slot = nullptr;
  bool waiting = false;
  bool filling = false;
  bool worker = false;
  bool early = false;
  char16_t port[kComPortUnits] = {};
  {
    std::lock_guard<std::mutex> guard(pDevDict->lock);
    slot = FindSlotByPath(pDevDict, pDevPath);
    if (slot != nullptr) {
      waiting = slot->bIsWaitDevice.load(std::memory_order_acquire) == 1;
      filling = slot->bFilling;
      if (!waiting && slot->bWaitNext && sys::IsHeld(slot->hThread)) {
        // Back before its worker reached the wait: handed back as if it waited.
        slot->bIsWaitDevice.store(1, std::memory_order_release);
        slot->bBackEarly = true;
        waiting = true;
        early = true;
      }
      worker = sys::IsHeld(slot->hThread);
      WStrCopy(port, kComPortUnits, slot->wcComPort);
      if (!waiting && !filling) slot->bThreadRun.store(0, std::memory_order_release);
    }
  }
  if (slot != nullptr) {
    if (early) DebugTrace(u"DeviceCheck - back before its worker waits\n");
    if (waiting) {
      DebugTrace(u"bIsWaitDevice = TRUE\n");
    } else {
      DebugTrace(u"bIsWaitDevice = FALSE\n");
      // A slot being filled right now is the start-up search listing this very
      // board; port naming will not list it twice.
      if (!filling) {
        if (!worker) {
          ReleaseDevInfo(slot);
          DeleteStaleRow(pDevDict->pListCtrl, port);
        } else {
          SignalSlotEvents(slot, true);
        }
      }
    }
  }
  GetSingleOpenDevice(pDevDict, pDevPath);
  return 0;
}

bool Csample_applicationDlg::OnDeviceChange(std::uint32_t nEventType, std::uintptr_t dwData) {
  DebugTrace(u"OnDeviceChange IN\n");
  std::u16string path;
  switch (nEventType) {
    case bus::DBT_DEVICEARRIVAL:
      DebugTrace(u"OnDeviceChange - DBT_DEVICEARRIVAL\n");
      if (!NoticePath(dwData, &path)) break;
      DebugTrace(u"DevInterface->dbcc_name : %s\n", path.c_str());
      DeviceCheck(&m_DevDict, path.c_str());
      // A naming handed off its thread launches once it has its answer.
      if (m_bAutoRun == 1 && !IsNamingPending(path.c_str())) StartDownload();
      break;
    case bus::DBT_DEVICEREMOVECOMPLETE:
      DebugTrace(u"OnDeviceChange - DBT_DEVICEREMOVECOMPLETE\n");
      if (!NoticePath(dwData, &path)) break;
      ForgetNaming(path.c_str());
      RemoveDevice(&m_DevDict, GetSafeHwnd(), path.c_str());
      break;
    default:
      DebugTrace(u"OnDeviceChange - Unknown Message\n");
      break;
  }
  DebugTrace(u"OnDeviceChange END\n");
  return true;
}
