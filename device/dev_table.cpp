/*
 * Keeps the slots of the device table through their life: set up, signalled, released by a worker
 * or by shutdown, and read as a derived state. Functions that change a slot take the table's lock
 * themselves, and the mutex is not recursive, so none of them may be called with it held.
 * GetSlotState and IsLaunchable take no lock and rely on the caller's. Shutdown raises the closing
 * flag and event, then stops workers through their flags and transfer events; WaitTableThreads
 * afterwards tells whether the registered threads have left, which must be so before FinishDevDict
 * closes the events they use.
 */
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "common/trace.h"
#include "device/dev_info.h"

namespace {

// Only overwrites the fields: the command list and handles must be released beforehand, or they
// are lost. pDict stays, so the slot can still find its lock.
void ClearSlot(DevInfo* slot) {
  slot->hDevice = nullptr;
  slot->hThread = nullptr;
  slot->bThreadRun.store(0, std::memory_order_release);
  std::memset(slot->DevPath, 0, sizeof slot->DevPath);
  std::memset(slot->wcLocationInfo, 0, sizeof slot->wcLocationInfo);
  std::memset(slot->wcLocationPath, 0, sizeof slot->wcLocationPath);
  std::memset(slot->wcComPort, 0, sizeof slot->wcComPort);
  slot->bIsWaitDevice.store(0, std::memory_order_release);
  slot->pCmdList = nullptr;
  slot->dwCmdListSize = 0;
  slot->WriteOvlp = bus::Overlapped{};
  slot->ReadOvlp = bus::Overlapped{};
  slot->bFilling = false;
  slot->bLaunchMissed = false;
  slot->bWaitNext = false;
  slot->bBackEarly = false;
}

// A slot outside a table (tests) has no lock to take.
std::unique_lock<std::mutex> LockOf(DevInfo* slot) {
  return slot->pDict ? std::unique_lock<std::mutex>(slot->pDict->lock) : std::unique_lock<std::mutex>();
}

// The traces of events signalled under the table's lock, written once the lock
// is left: a debug-output reader that stalls must not hold the table, and with
// it the dialog and every worker.
struct SignalTraces {
  // Pointers to string literals, so they stay valid after the lock is left; an entry stays null
  // for an event that did not exist.
  const char16_t* text[2] = {};
  void Write() const {
    for (const char16_t* t : text) {
      if (t != nullptr) DebugTrace(t);
    }
  }
};

// The caller holds the table's lock, which keeps CloseSlotEvent from closing an event between the
// null test and the signal.
SignalTraces SignalLocked(DevInfo* slot, bool writeFirst) {
  SignalTraces traces;
  int n = 0;
  auto signal = [&](bus::Overlapped& ov, const char16_t* trace) {
    if (ov.hEvent == nullptr) return;
    traces.text[n++] = trace;
    sys::SetEvent(ov.hEvent);
  };
  if (writeFirst) {
    signal(slot->WriteOvlp, u"WriteOvlp SetEvent\n");
    signal(slot->ReadOvlp, u"ReadOvlp SetEvent\n");
  } else {
    signal(slot->ReadOvlp, u"ReadOvlp SetEvent\n");
    signal(slot->WriteOvlp, u"WriteOvlp SetEvent\n");
  }
  return traces;
}

// The worker's part of a slot goes (its list, its handles, its flags); the
// board's path and texts stay, so the slot reads Listed. A naming in progress
// (bFilling) finishes as it began.
void DropWorkerKeepBoard(DevInfo* slot) {
  // The caller holds the lock. bFilling and bLaunchMissed are left alone because they belong to
  // the naming, not to the worker.
  if (slot->pCmdList != nullptr) {
    ReleaseCommandList(slot->pCmdList, static_cast<std::int32_t>(slot->dwCmdListSize));
    slot->pCmdList = nullptr;
    slot->dwCmdListSize = 0;
  }
  if (sys::IsHeld(slot->hDevice)) bus::Current().Close(slot->hDevice);
  slot->hDevice = nullptr;
  if (sys::IsHeld(slot->hThread)) sys::CloseHandle(slot->hThread);
  slot->hThread = nullptr;
  slot->bThreadRun.store(0, std::memory_order_release);
  slot->bIsWaitDevice.store(0, std::memory_order_release);
  slot->WriteOvlp = bus::Overlapped{};
  slot->ReadOvlp = bus::Overlapped{};
  slot->bWaitNext = false;
  slot->bBackEarly = false;
}

}  // namespace

void InitDevDict(DevDict* dict, ui::ListView* listCtrl) {
  for (DevInfo& slot : dict->hHandleInfo) {
    ClearSlot(&slot);
    slot.pDict = dict;
  }
  dict->hSearchThread = nullptr;
  dict->pListCtrl = listCtrl;
  dict->bClosing.store(0);
  dict->hCloseEvent = sys::CreateEvent(true, false);
  dict->nLiveThreads.store(0);
  // Starts signalled, since no thread is registered yet: a wait on a table that never had one
  // returns at once.
  dict->hThreadsDone = sys::CreateEvent(true, true);
}

// Leaves the slots alone; they must have been released before. The handles are nulled, so a second
// call closes nothing.
void FinishDevDict(DevDict* dict) {
  std::lock_guard<std::mutex> guard(dict->lock);
  if (sys::IsHeld(dict->hCloseEvent)) sys::CloseHandle(dict->hCloseEvent);
  if (sys::IsHeld(dict->hThreadsDone)) sys::CloseHandle(dict->hThreadsDone);
  dict->hCloseEvent = nullptr;
  dict->hThreadsDone = nullptr;
}

int ReleaseDevInfo(DevInfo* pDevInfo) {
  if (pDevInfo == nullptr) return -1;
  auto guard = LockOf(pDevInfo);
  if (pDevInfo->pCmdList != nullptr) {
    const std::uint64_t size = pDevInfo->dwCmdListSize;
    ReleaseCommandList(pDevInfo->pCmdList, static_cast<std::int32_t>(size));
    pDevInfo->pCmdList = nullptr;
    pDevInfo->dwCmdListSize = 0;
  }
  // Pending transfers are signalled before the device handle is closed and before ClearSlot
  // forgets the events.
  const SignalTraces traces = SignalLocked(pDevInfo, false);
  if (sys::IsHeld(pDevInfo->hDevice)) bus::Current().Close(pDevInfo->hDevice);
  pDevInfo->hDevice = nullptr;
  if (sys::IsHeld(pDevInfo->hThread)) sys::CloseHandle(pDevInfo->hThread);
  pDevInfo->hThread = nullptr;
  ClearSlot(pDevInfo);
  // A slot without a table has an empty lock, and unlocking that would throw.
  if (guard.owns_lock()) guard.unlock();
  traces.Write();
  return 0;
}

void SignalSlotEvents(DevInfo* pDevInfo, bool writeFirst) {
  if (pDevInfo == nullptr) return;
  auto guard = LockOf(pDevInfo);
  const SignalTraces traces = SignalLocked(pDevInfo, writeFirst);
  if (guard.owns_lock()) guard.unlock();
  traces.Write();
}

sys::Handle CreateSlotEvent(DevInfo* pDevInfo, bus::Overlapped* ov) {
  auto guard = LockOf(pDevInfo);
  *ov = bus::Overlapped{};
  // Auto-reset and unsignalled: one signal lets one wait through, and the event is then ready for
  // the next transfer.
  ov->hEvent = sys::CreateEvent(false, false);
  return ov->hEvent;
}

void CloseSlotEvent(DevInfo* pDevInfo, bus::Overlapped* ov) {
  auto guard = LockOf(pDevInfo);
  if (sys::IsHeld(ov->hEvent)) sys::CloseHandle(ov->hEvent);
  ov->hEvent = nullptr;
}

int ReleaseWorkerSlot(DevInfo* pDevInfo) {
  if (pDevInfo == nullptr) return -1;
  {
    // This scope ends before ReleaseDevInfo below, which takes the same lock again and would
    // otherwise deadlock.
    auto guard = LockOf(pDevInfo);
    if (pDevInfo->bBackEarly) {
      const bool closing =
          pDevInfo->pDict != nullptr && pDevInfo->pDict->bClosing.load(std::memory_order_acquire) != 0;
      // Port naming has taken this slot for the returned board, or listed it here.
      const bool relisted =
          pDevInfo->bFilling || pDevInfo->bIsWaitDevice.load(std::memory_order_acquire) == 0;
      // While the table closes, even a relisted board is released with its slot, as nothing will
      // launch it any more.
      if (relisted && !closing) {
        DropWorkerKeepBoard(pDevInfo);
        return 0;
      }
      // Not named yet (or never will be): the give-back is called off, so that
      // naming lists the board in a free slot like any arrival.
      pDevInfo->bBackEarly = false;
      pDevInfo->bIsWaitDevice.store(0, std::memory_order_release);
    }
  }
  return ReleaseDevInfo(pDevInfo);
}

bool EndBoardWait(DevDict* dict, const char16_t* path, const std::function<void()>& ending) {
  std::lock_guard<std::mutex> guard(dict->lock);
  for (DevInfo& slot : dict->hHandleInfo) {
    // Passing over a slot does not end the search: a later slot with the same path may still hold
    // a waiting worker.
    if (slot.DevPath[0] == 0 || CompareNoCaseAZ(slot.DevPath, path) != 0 || !sys::IsHeld(slot.hThread)) continue;
    // Port naming clears bIsWaitDevice under this lock as it hands the board back.
    if (slot.bIsWaitDevice.load(std::memory_order_acquire) == 0 || slot.bFilling || slot.bBackEarly) continue;
    if (ending) ending();
    // Cleared before bIsWaitDevice: a worker that sees its wait ended through an acquire load then
    // also sees that it must not go on.
    slot.bThreadRun.store(0, std::memory_order_release);
    slot.bIsWaitDevice.store(0, std::memory_order_release);
    return true;
  }
  return false;
}

// Derived from the fields at each call, nothing is stored. A held thread with bThreadRun at 0 is
// Ending whatever the wait flag says; without a thread, a port name or a set wait flag is enough
// for Listed.
SlotState GetSlotState(const DevInfo& slot) {
  const bool worker = sys::IsHeld(slot.hThread);
  const bool run = slot.bThreadRun.load(std::memory_order_acquire) != 0;
  const bool wait = slot.bIsWaitDevice.load(std::memory_order_acquire) != 0;
  if (worker && run && wait) return SlotState::Waiting;
  if (worker && run) return SlotState::Running;
  if (worker) return SlotState::Ending;
  if (slot.wcComPort[0] == 0 && !wait) return SlotState::Free;
  return SlotState::Listed;
}

// Both handles must be exactly null, and all three texts filled in; a slot still being named is
// refused even if its texts are already there.
bool IsLaunchable(const DevInfo& slot) {
  return !slot.bFilling && slot.wcLocationInfo[0] != 0 && slot.wcLocationPath[0] != 0 &&
         slot.wcComPort[0] != 0 && slot.hThread == nullptr && slot.hDevice == nullptr;
}

// Pointer difference within the table's array, so the slot must be an element of it with pDict
// set; the third slot gives 2.
int SlotIndex(const DevInfo* slot) {
  return static_cast<int>(slot - slot->pDict->hHandleInfo);
}

void TableThreadStarted(DevDict* dict) {
  std::lock_guard<std::mutex> guard(dict->lock);
  // fetch_add returns the old count, so only the step from 0 to 1 resets the event. Count and
  // event change under one lock, so a start and an end that meet cannot leave them contradicting
  // each other.
  if (dict->nLiveThreads.fetch_add(1) == 0) sys::ResetEvent(dict->hThreadsDone);
}

void TableThreadEnded(DevDict* dict) {
  std::lock_guard<std::mutex> guard(dict->lock);
  if (dict->nLiveThreads.fetch_sub(1) == 1) sys::SetEvent(dict->hThreadsDone);
}

bool WaitTableThreads(DevDict* dict, std::uint32_t ms) {
  const bool done = sys::WaitForSingleObject(dict->hThreadsDone, ms) == sys::kWaitObject0;
  // The last thread signals under the lock; taking it here lets that thread
  // leave the lock before the table may go away.
  std::lock_guard<std::mutex> guard(dict->lock);
  // The count is read again because another thread may have registered since the wait ended. After
  // a timeout the answer is false even if the count has just reached 0.
  return done && dict->nLiveThreads.load() == 0;
}

void ShutdownDevDict(DevDict* dict) {
  // Set before the event, so a thread woken by the event already finds the table closing.
  dict->bClosing.store(1, std::memory_order_release);
  sys::SetEvent(dict->hCloseEvent);
  for (DevInfo& slot : dict->hHandleInfo) {
    bool worker = false;
    bool filling = false;
    {
      // The lock is held only to clear the flags and take a picture of the slot, as both calls
      // below lock for themselves.
      std::lock_guard<std::mutex> guard(dict->lock);
      slot.bThreadRun.store(0, std::memory_order_release);
      slot.bIsWaitDevice.store(0, std::memory_order_release);
      worker = sys::IsHeld(slot.hThread);
      filling = slot.bFilling;
    }
    if (worker) {
      SignalSlotEvents(&slot, false);
    } else if (!filling) {
      ReleaseDevInfo(&slot);
    }
  }
}

void TablePause(DevDict* dict, std::uint32_t ms) {
  if (dict == nullptr || !sys::IsHeld(dict->hCloseEvent)) {
    sys::Sleep(ms);
    return;
  }
  // The event is manual-reset and stays signalled, so after shutdown begins each further pause
  // returns at once.
  sys::WaitForSingleObject(dict->hCloseEvent, ms);
}
