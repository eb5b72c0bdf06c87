// The main dialog's start-up, message map, system menu and shutdown.
#include "app/main_dlg.h"

#include <mutex>

#include "common/trace.h"
#include "device/hotplug.h"
#include "platform/bus.h"

// Brings the main window up, routes its messages to their handlers and takes the device table down
// again. Start-up prepares the table before the device notification and the search thread that
// depend on it, and worker threads then reach the dialog by posting to the window handle kept
// here. Closing runs in two stages: the window's destruction stops arrivals and shuts the table
// down, then the application object waits for the table's threads before it deletes the dialog.
ui::Hwnd g_hMainWnd = nullptr;

namespace {
constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x20;
}

Csample_applicationDlg::Csample_applicationDlg() : ui::Dialog(IDD_MAIN_DIALOG), m_DevDict{} {
  m_hIcon = IDR_MAINFRAME;
}

Csample_applicationDlg::~Csample_applicationDlg() { FinishDevDict(&m_DevDict); }

bool Csample_applicationDlg::OnInitDialog() {
  const std::u16string about = LoadString(IDS_ABOUTBOX);
  if (!about.empty()) AppendSystemMenu(IDM_ABOUTBOX, about.c_str());
  SetIcon(m_hIcon);

  // Stored before the search thread starts, since PostLogLine sends worker lines to this handle
  // from other threads.
  g_hMainWnd = GetSafeHwnd();

  m_listCtrl = GetListView(IDC_DEVICE_LIST);
  m_listCtrl.SetExtendedStyle(LVS_EX_FULLROWSELECT);

  InitDevDict(&m_DevDict, &m_listCtrl);
  StartArrivalNaming();
  m_bAutoRun = 0;

  m_hDevNotify = bus::Current().RegisterDeviceNotification(GetSafeHwnd(), bus::GUID_DEVINTERFACE_USB_DOWNLOAD);

  for (char16_t& c : m_wcLogFileName) c = 0;
  // The size passed is in char16_t units, not bytes. OnAddLogString and the launch both use this
  // one name for the dialog's whole life.
  MakeLogFileName(m_wcLogFileName, sizeof m_wcLogFileName / sizeof m_wcLogFileName[0]);

  // The thread clears hSearchThread as its last act; holding the table's lock
  // while creating and storing the handle makes the store come first.
  sys::Handle thread = nullptr;
  // Noted before the thread exists, so a thread that ends at once cannot report its end before its
  // start; the failure branch below takes the note back.
  TableThreadStarted(&m_DevDict);
  {
    std::lock_guard<std::mutex> guard(m_DevDict.lock);
    thread = sys::CreateThread(&DevSearchThread, &m_DevDict);
    m_DevDict.hSearchThread = thread;
  }
  if (!sys::IsHeld(thread)) {
    // Leaves the field null whatever unheld value CreateThread returned.
    m_DevDict.hSearchThread = nullptr;
    TableThreadEnded(&m_DevDict);
    m_bInitFailed = true;
    MessageBox(u"\uD504\uB85C\uADF8\uB7A8 \uCD08\uAE30\uD654 \uC2E4\uD328!!", u"Error", ui::MB_OK);
    return false;
  }
  InitListCtrl();
  return true;
}

// True means the message is finished and *result is its answer; false leaves it to the base
// dialog. The answer starts at 0, so cases that set none reply 0.
bool Csample_applicationDlg::OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam,
                                       ui::LResult* result) {
  *result = 0;
  switch (msg) {
    case ui::WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off: 0xF063
      // compares as 0xF060, the close command, and goes to the base dialog. IDM_ABOUTBOX must have
      // those bits clear to match.
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        OnSysCommand(static_cast<std::uint32_t>(wParam), lParam);
        return true;
      }
      return false;  // the base dialog's handling
    case ui::WM_PAINT:
      return Window() != nullptr && Window()->PaintIconIfMinimized(m_hIcon);
    case ui::WM_QUERYDRAGICON:
      *result = OnQueryDragIcon();
      return true;
    // An answer of 0 refuses the end of the session, 1 agrees to it.
    case ui::WM_QUERYENDSESSION:
      *result = OnQueryEndSession() ? 1 : 0;
      return true;
    case ui::WM_ENDSESSION:
      // Windows also sends this message when the session end was called off, with wParam 0.
      OnEndSession(wParam != 0);
      return true;
    case ui::WM_POWERBROADCAST:
      OnPowerBroadcast(static_cast<std::uint32_t>(wParam));
      *result = 1;
      return true;
    case bus::WM_DEVICECHANGE:
      *result = OnDeviceChange(static_cast<std::uint32_t>(wParam), static_cast<std::uintptr_t>(lParam)) ? 1 : 0;
      return true;
    case ui::WM_DESTROY:
      OnDestroy();
      return true;
    case WM_ADD_LOG_STRING:
      *result = OnAddLogString(wParam, lParam);
      return true;
    case WM_LISTCTRL_PROGRESS:
      *result = OnListCtrlProgress(wParam, lParam);
      return true;
    case WM_DELETE_LISTCTRL_ITEM:
      *result = OnDeleteListCtrlItem(wParam, lParam);
      return true;
    case WM_PORT_NAMED:
      *result = OnPortNamed(wParam, lParam);
      return true;
    case WM_WORKER_ENDED:
      OnWorkerEnded();
      return true;
    case WM_LAUNCH_LISTED_SLOT:
      *result = OnLaunchListedSlot(wParam, lParam);
      return true;
    case ui::WM_COMMAND: {
      // The high word is the notification code and the low word the control's id. An edit
      // control's change notice, such as 0x030003E8, has code 0x0300 and is left to the base
      // dialog.
      if (((wParam >> 16) & 0xFFFF) != ui::BN_CLICKED) return false;
      switch (wParam & 0xFFFF) {
        case IDC_BROWSE_BUTTON: OnBnClickedBrowse(); return true;
        case IDC_LOGCLEAR_BUTTON: OnBnClickedLogClear(); return true;
        case IDC_START_BUTTON: OnBnClickedStart(); return true;
        case IDC_AUTORUN_CHECK: OnBnClickedAutoRun(); return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

void Csample_applicationDlg::OnSysCommand(std::uint32_t nID, ui::LParam /*lParam*/) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  }
}

void Csample_applicationDlg::OnPaint() {
  if (Window() != nullptr) Window()->PaintIconIfMinimized(m_hIcon);
}

ui::LResult Csample_applicationDlg::OnQueryDragIcon() {
  return Window() != nullptr ? Window()->IconResult(m_hIcon) : 0;
}

// The notification goes first so no new arrival comes in, then the naming hand-off, and the table
// last. Clearing the handle keeps a second call from unregistering it twice.
void Csample_applicationDlg::OnDestroy() {
  if (m_hDevNotify != nullptr) bus::Current().UnregisterDeviceNotification(m_hDevNotify);
  m_hDevNotify = nullptr;
  DebugTrace(u"OnDestroy\n");
  StopArrivalNaming();
  ShutdownDevDict(&m_DevDict);
}

bool CAboutDlg::OnMessage(std::uint32_t, ui::WParam, ui::LParam, ui::LResult*) { return false; }

Csample_applicationApp::Csample_applicationApp() = default;

// The dialog lives on the heap so that it can outlast this call when a thread is still running.
// DoModal returns after the window has closed, so the wait starts with the table already shut down
// by OnDestroy.
bool Csample_applicationApp::InitInstance() {
  auto* dlg = new Csample_applicationDlg();
  dlg->DoModal();
  // No worker or search thread may touch the table once the dialog object is
  // gone: wait for them with a bound, and end the process if one still runs.
  if (!WaitTableThreads(&dlg->m_DevDict, kShutdownWaitMs)) {
    sys::ExitProcess(1);
    return false;  // a replaced exit (tests) keeps the dialog alive rather than free it under a thread
  }
  delete dlg;
  return false;
}
