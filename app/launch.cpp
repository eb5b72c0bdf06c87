// The launch: "...", "Start", "Auto Run", and one worker per launchable slot.
//
// Every launch reads the script afresh and gives each slot its own deep copy of
// the list, so a worker never shares a payload with another worker or with the
// parsed list, which is released before the launch returns.
//
// A launch may show a message box (the script reader's), whose loop goes on
// delivering messages: an arrival with Auto Run, or another Start click, then
// calls StartDownload again. That inner launch is only noted and run once the
// outer one has returned, so two launches never interleave over the table.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "app/save_log.h"
#include "common/trace.h"
#include "platform/sys.h"
#include "script/command_record.h"
#include "transfer/run_observer.h"
#include "transfer/worker.h"

namespace {

// Starts the worker of one slot if it is launchable now. The slot is judged,
// filled and given its thread under the table's lock: the search thread cannot
// be half-way through filling it (bFilling), and the worker, which takes the
// lock for its events and its release, cannot release the slot before its
// hThread is stored.
void LaunchSlot(DevDict* dict, DevInfo* slot, const CommandRecord* list, std::int32_t size,
                const std::function<bool(const DevInfo&)>& filter) {
  TableThreadStarted(dict);
  bool started = false;
  bool missed = false;
  {
    std::lock_guard<std::mutex> guard(dict->lock);
    if (slot->bFilling && !sys::IsHeld(slot->hThread) && slot->wcComPort[0] != 0) {
      // Its row is up or going up (port naming writes the texts first): port
      // naming asks for this slot's launch once it is whole (WM_LAUNCH_LISTED_SLOT).
      slot->bLaunchMissed = true;
      missed = true;
    } else if (dict->bClosing.load(std::memory_order_acquire) == 0 && IsLaunchable(*slot) &&
               (!filter || filter(*slot))) {
      CommandRecord* copy = nullptr;
      if (CopyCommandList(list, &copy, size) == 0) {
        slot->pCmdList = copy;
        slot->dwCmdListSize = static_cast<std::uint64_t>(size);
        slot->bThreadRun.store(1, std::memory_order_release);
        sys::Handle thread = sys::CreateThread(&GetFileHandle, slot);
        if (sys::IsHeld(thread)) {
          slot->hThread = thread;
          started = true;
        } else {
          // The slot stays launchable for a later launch.
          slot->bThreadRun.store(0, std::memory_order_release);
          ReleaseCommandList(slot->pCmdList, size);
          slot->pCmdList = nullptr;
          slot->dwCmdListSize = 0;
        }
      }
    }
  }
  if (!started) TableThreadEnded(dict);
  if (missed) DebugTrace(u"StartDownload - slot %d is still being listed\n", SlotIndex(slot));
}

// Launches the slots whose bits are set in `slots`.
void RunLaunch(Csample_applicationDlg* dlg, std::uint32_t slots) {
  // A launch deferred past the dialog's destruction has nothing left to start.
  if (dlg->m_DevDict.bClosing.load(std::memory_order_acquire) != 0) return;
  const std::u16string path = dlg->GetDlgItemText(IDC_FILEPATH_STATIC);
  if (path.empty()) return;

  CommandRecord* list = nullptr;
  std::int32_t size = 0;
  if (dlg->CommandParsing(path.c_str(), &list, &size) != 0) {
    if (list != nullptr) ReleaseCommandList(list, size);
    return;
  }
  // The records learn the script and its images before any worker reports.
  std::vector<std::u16string> images;
  for (std::uint64_t i = 0; i < CommandCount(static_cast<std::uint64_t>(size)); ++i)
    if ((list[i].dwFlags & CMDF_FILE) != 0 && list[i].pData != nullptr)
      images.push_back(sys::AnsiToWide(reinterpret_cast<const char*>(list[i].pData)));
  NotifyLaunch(path, images, LogFilePath(dlg->m_wcLogFileName));
  for (int i = 0; i < kDevSlotCount; ++i) {
    if ((slots >> i) & 1u) LaunchSlot(&dlg->m_DevDict, &dlg->m_DevDict.hHandleInfo[i], list, size, dlg->m_launchFilter);
  }
  ReleaseCommandList(list, size);
}

}  // namespace

void Csample_applicationDlg::StartDownload() { LaunchSlots((1u << kDevSlotCount) - 1); }

void Csample_applicationDlg::LaunchSlots(std::uint32_t slots) {
  m_nLaunchPending |= slots;
  if (m_bInLaunch) return;
  m_bInLaunch = true;
  while (m_nLaunchPending != 0) {
    const std::uint32_t now = m_nLaunchPending;
    m_nLaunchPending = 0;
    RunLaunch(this, now);
  }
  m_bInLaunch = false;
  UpdateSessionBlock();
}

ui::LResult Csample_applicationDlg::OnLaunchListedSlot(ui::WParam wParam, ui::LParam /*lParam*/) {
  if (wParam >= static_cast<ui::WParam>(kDevSlotCount)) return 0;
  DebugTrace(u"StartDownload - slot %d listed after its launch\n", static_cast<int>(wParam));
  LaunchSlots(1u << wParam);
  return 0;
}

void Csample_applicationDlg::OnBnClickedStart() {
  if (!HasControl(IDC_FILEPATH_STATIC)) {
    DebugTrace(u"GetDlgItem( IDC_FILEPATH_STATIC ) Fail\n");
    return;
  }
  if (GetDlgItemText(IDC_FILEPATH_STATIC).empty() || m_strConfigFolder.empty()) {
    MessageBox(u"Config(*.cfg) \uD30C\uC77C\uC744 \uC120\uD0DD\uD574\uC8FC\uC138\uC694.", u"Error!!", ui::MB_OK);
    return;
  }
  StartDownload();
}

void Csample_applicationDlg::OnBnClickedBrowse() {
  ui::OpenFileRequest request;
  request.fileMustExist = true;
  request.hideReadOnly = true;
  request.initialName = u"*.cfg";
  request.defaultExtension = u"cfg";
  request.filters[0] = {u"Config File(*.cfg) ", u"*.cfg"};
  request.filters[1] = {u"\uBAA8\uB4E0\uD30C\uC77C(*.*)", u"*.*"};

  // The log folder and relative image names hang on the current directory; a
  // file dialog that moves it (older shells do) is undone here.
  const std::u16string currentDir = sys::GetCurrentDirectory();
  ui::OpenFileResult result;
  const bool chosen = ShowOpenFileDialog(request, &result);
  if (!currentDir.empty() && sys::GetCurrentDirectory() != currentDir) {
    sys::SetCurrentDirectory(currentDir.c_str());
  }
  if (!chosen) return;
  m_strConfigFolder = result.folder;
  SetDlgItemText(IDC_FILEPATH_STATIC, result.path.c_str());
}

void Csample_applicationDlg::OnBnClickedAutoRun() {
  m_bAutoRun = IsDlgButtonChecked(IDC_AUTORUN_CHECK) ? 1 : 0;
}
