// The device table: ten slots through which discovery, the launch, the workers
// and the dialog's shutdown cooperate.
//
// Slot states follow from the fields (see SlotState). Ownership: while a worker
// exists for a slot (hThread held) only it uses hDevice, the OVERLAPPED records
// and the command list, and only it releases the slot, as its last act. Other
// threads clear bThreadRun / bIsWaitDevice and signal the transfer events.
//
// The table keeps one small mutex (lock) for choosing, filling and releasing
// slots and for creating, signalling and closing a slot's transfer events, so a
// signal never reaches a closed or reused event. It is never held while waiting
// on I/O, sleeping or sending a message to the dialog (the dialog's thread takes
// it too). bClosing is set once at shutdown and never cleared; every pause of a
// worker also wakes on hCloseEvent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/bus.h"
#include "platform/sys.h"
#include "platform/ui.h"
#include "script/command_record.h"

constexpr int kDevSlotCount = 10;
struct DevDict;

struct DevInfo {
  sys::Handle hDevice;                      // worker's overlapped handle; null while none
  sys::Handle hThread;                      // held exactly while a worker exists
  std::atomic<std::uint32_t> bThreadRun;    // 1 while the worker is to go on
  char16_t DevPath[2048];                   // interface path: the board's identity
  char16_t wcLocationInfo[512];             // "Location Info"; key of progress messages
  char16_t wcLocationPath[512];             // "Location Path"
  char16_t wcComPort[16];                   // "ComPort"; log prefix and row-deletion key
  std::atomic<std::uint32_t> bIsWaitDevice; // 1 while the worker waits at OXA_WAIT
  CommandRecord* pCmdList;                  // the slot's own copy of the command list
  std::uint64_t dwCmdListSize;              // its length in bytes
  bus::Overlapped WriteOvlp;                // writes and the response read after a transfer
  bus::Overlapped ReadOvlp;                 // the read of a fastboot reply

  // Ours, beside the slot's fields: set while port naming fills the slot, so it
  // is neither launchable nor free (guarded by DevDict::lock).
  bool bFilling;
  // Set by a launch that met the slot while it was being filled; port naming
  // then asks the dialog to launch it once filled (guarded by DevDict::lock).
  bool bLaunchMissed;
  // Set by the worker while it runs the command that hands its board over (the
  // next is OXA_WAIT), cleared as it begins the wait: a board back within that
  // time is given back to this slot at once, and bBackEarly tells the wait it
  // has nothing left to wait for. Guarded by DevDict::lock.
  bool bWaitNext;
  bool bBackEarly;
  DevDict* pDict;  // the owning table (kept across releases)
};

// Takes over a claimed naming on another thread (see DevDict); false when it
// cannot, and the board is then named where it was handed over.
struct NamingClaim;
using NamingHandOff = bool (*)(DevDict* dict, const NamingClaim& claim);

struct DevDict {
  DevInfo hHandleInfo[kDevSlotCount];
  sys::Handle hSearchThread;  // the start-up search; null once it has ended
  ui::ListView* pListCtrl;    // where port naming inserts rows

  std::mutex lock;
  std::atomic<std::uint32_t> bClosing;  // set once by shutdown, never re-armed
  sys::Handle hCloseEvent;              // manual-reset; signalled at shutdown
  std::atomic<int> nLiveThreads;        // workers and the search thread still running
  sys::Handle hThreadsDone;             // manual-reset; signalled when nLiveThreads reaches 0
  // Set by a window that must never wait on a driver: a naming asked anywhere
  // but on the start-up search thread is handed to it (null: named in place).
  NamingHandOff pfnNamingHandOff;
};

enum class SlotState { Free, Listed, Running, Waiting, Ending };

// Zeroes the table, creates its events and stores the list (UI thread, before
// any other thread exists). FinishDevDict closes the events.
void InitDevDict(DevDict* dict, ui::ListView* listCtrl);
void FinishDevDict(DevDict* dict);

// Frees the slot's list and payloads, signals its pending events, closes its
// handles and zeroes it (Free). 0, or -1 for a null slot.
int ReleaseDevInfo(DevInfo* pDevInfo);

// The worker's release of its own slot, as its last act. A board that came
// back before the worker's OXA_WAIT and was listed in the slot again, after
// which the worker failed, stays listed there as any new arrival is (its path,
// texts and new row stay; only the worker's part goes). Otherwise as
// ReleaseDevInfo. 0, or -1 for a null slot.
int ReleaseWorkerSlot(DevInfo* pDevInfo);

// A wait limit ends the wait at OXA_WAIT of the worker whose board `path` has
// not come back: both flags are cleared, so the worker sends nothing more and
// ends. False, and nothing changed, when no worker of that path waits, or its
// board is back already (given back, or being named for the slot): that
// worker goes on, and its flash is not one that stopped at the limit.
// `ending` runs under the table's lock before the worker is let go, so what it
// records of the stop comes before anything the worker reports; it must not
// take the table's lock nor wait.
bool EndBoardWait(DevDict* dict, const char16_t* path, const std::function<void()>& ending);

// Signals the slot's pending transfer events with the traces "ReadOvlp SetEvent\n"
// and "WriteOvlp SetEvent\n" (the order of the release and of shutdown); with
// writeFirst, "WriteOvlp" first (the order of a removal).
void SignalSlotEvents(DevInfo* pDevInfo, bool writeFirst);

// Creates a fresh event for an OVERLAPPED of the slot, or closes it and clears
// the field, under the table's lock.
sys::Handle CreateSlotEvent(DevInfo* pDevInfo, bus::Overlapped* ov);
void CloseSlotEvent(DevInfo* pDevInfo, bus::Overlapped* ov);

// Derived state and the launch test of a slot (read under the table's lock).
SlotState GetSlotState(const DevInfo& slot);
bool IsLaunchable(const DevInfo& slot);
int SlotIndex(const DevInfo* slot);  // 0..9

// Threads that use the table register while they run, so that shutdown can wait
// for them with a bound before the table goes away.
void TableThreadStarted(DevDict* dict);
void TableThreadEnded(DevDict* dict);  // the thread's last touch of the table
bool WaitTableThreads(DevDict* dict, std::uint32_t ms);

// Shutdown: for each slot in order, clear both flags; release a slot without a
// worker; signal a worker's pending events. Sets bClosing and hCloseEvent first.
void ShutdownDevDict(DevDict* dict);

// A pause of a worker: `ms` on the sys clock, ended early when the table closes.
void TablePause(DevDict* dict, std::uint32_t ms);
