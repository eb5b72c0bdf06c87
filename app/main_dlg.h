// The main dialog: owns the device table, the notification registration, the
// log file name, the Auto Run flag and the script folder. Its handlers run on
// the dialog's thread; other threads reach it only through posted messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "device/dev_info.h"
#include "platform/ui.h"
#include "resources/resource.h"
#include "script/command_record.h"

class Csample_applicationDlg : public ui::Dialog {
 public:
  Csample_applicationDlg();
  ~Csample_applicationDlg() override;

  // --- start-up and shutdown ---
  bool OnInitDialog() override;
  bool OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) override;
  void OnSysCommand(std::uint32_t nID, ui::LParam lParam);
  void OnPaint();
  ui::LResult OnQueryDragIcon();
  void OnDestroy();

  // --- device list and log pane ---
  void InitListCtrl();
  ui::LResult OnAddLogString(ui::WParam wParam, ui::LParam lParam);
  ui::LResult OnListCtrlProgress(ui::WParam wParam, ui::LParam lParam);
  ui::LResult OnDeleteListCtrlItem(ui::WParam wParam, ui::LParam lParam);
  void OnBnClickedLogClear();

  // --- launch ---
  void StartDownload();
  // A launch of the slots whose bits are set; one that comes while a launch
  // runs (its message box delivers messages) is run once that launch returns.
  void LaunchSlots(std::uint32_t slots);
  ui::LResult OnLaunchListedSlot(ui::WParam wParam, ui::LParam lParam);
  void OnBnClickedStart();
  void OnBnClickedBrowse();
  void OnBnClickedAutoRun();

  // --- script reader (reads m_strConfigFolder, owns its message box) ---
  int CommandParsing(const char16_t* pConfigPath, CommandRecord** ppCmdList, std::int32_t* pCmdListSize);

  // --- hot-plug ---
  bool OnDeviceChange(std::uint32_t nEventType, std::uintptr_t dwData);
  // Arrivals named off the dialog's thread, where the program asked for it.
  void StartArrivalNaming();
  void StopArrivalNaming();
  bool IsNamingPending(const char16_t* path) const;
  void ForgetNaming(const char16_t* path);  // its board was removed meanwhile
  ui::LResult OnPortNamed(ui::WParam wParam, ui::LParam lParam);

  // --- the end of a run ---
  // A worker has ended: with none left running, the decoded images go.
  void OnWorkerEnded();

  // --- log-off and shutdown ---
  // True when the session may end: false while a board is being flashed.
  bool OnQueryEndSession();
  void OnEndSession(bool ending);
  void OnPowerBroadcast(std::uint32_t event);
  // The reason for holding up the session's end stands while a worker runs.
  void UpdateSessionBlock();
  void LogNow(const std::u16string& line);
  // A line in the pane and the log file at once, for each board being flashed.
  void LogForRunningBoards(const char16_t* text);
  bool AnyWorkerRunning();

  // Members, in the order of the design.
  int m_hIcon = 0;                 // icon resource id (the platform loads it)
  void* m_hDevNotify = nullptr;    // notification registration; null when not registered
  DevDict m_DevDict;
  char16_t m_wcLogFileName[256] = {};
  std::int32_t m_bAutoRun = 0;
  std::u16string m_strConfigFolder;
  // m_btnAutoRun and m_stcFilePath are reached by control id (1014, 1002).

  ui::ListView m_listCtrl;  // control 1000, the table's pListCtrl

  // A launch run from an arrival while another launch shows a message box is
  // deferred and run once the outer launch returns, never interleaved.
  bool m_bInLaunch = false;
  std::uint32_t m_nLaunchPending = 0;  // slot bits

  // The command line's say over which launchable slot a launch starts (--board,
  // --boards, a retry of one board); null starts every one, as the window does.
  // Asked on the dialog's thread under the table's lock: it must not take it.
  std::function<bool(const DevInfo&)> m_launchFilter;

  // Namings in flight off the dialog's thread (this thread's only).
  struct Naming {
    std::uint64_t id;
    std::u16string path;
    bool gone;
  };
  std::vector<Naming> m_Namings;

  // The search thread could not be started (shown by OnInitDialog).
  bool m_bInitFailed = false;

  // The log file's first failure has been told in the pane (once per run).
  bool m_bLogFailureTold = false;

  // A reason for holding up the session's end is shown (OnQueryEndSession).
  bool m_bBlockingSessionEnd = false;
  // The system went to sleep while boards were being flashed (OnPowerBroadcast).
  bool m_bSleptDuringRun = false;
};

class CAboutDlg : public ui::Dialog {
 public:
  CAboutDlg() : ui::Dialog(IDD_ABOUTBOX) {}
  bool OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) override;
};

class Csample_applicationApp {
 public:
  Csample_applicationApp();
  // Shows the main dialog modally; returns false so that the program ends.
  bool InitInstance();
  // Bound on waiting for the workers and the search thread after the dialog
  // closed, before the table goes away (real milliseconds on the sys clock).
  static constexpr std::uint32_t kShutdownWaitMs = 5000;
};

// Names the per-run log file from the local time (defined with the log files).
void MakeLogFileName(char16_t* name, std::size_t capacity);
