// Velastro-sim.exe: the real window, message loop and Win32 sys layer on the
// simulated bench instead of the driver. A test build: unlike Velastro.exe it
// takes its bench and an optional self-test from the environment.
//
//   VELASTRO_TEST_BOARDS     boards on the bench (default 10)
//   VELASTRO_TEST_LINK_RATE  bytes per second of each board's link (default:
//                            unlimited); a slow link holds a run for a screenshot
//   VELASTRO_TEST_SCRIPT     once every board's slot is listed: choose this script,
//                            press Start, and close the window when every
//                            board's worker has ended
//   VELASTRO_TEST_MARK       a file written once every board has flashed
//                            "boot" (mid-run, while "system" is still going);
//                            the device list is first scrolled to its right
//                            end, where the progress column is
//   VELASTRO_TEST_CLICK      "start": press Start with no script chosen (the
//                            error box stays up until it is answered)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "app/arrival_naming.h"
#include "app/main_dlg.h"
#include "platform/bus.h"
#include "platform/win32/ui_win32.h"
#include "sim/sim_bus.h"
#include "platform/win32/win32_api.h"
#ifdef VX_WINDOW_RECORDS
#include "app/records/window_records.h"
#endif

namespace {

constexpr UINT_PTR kDriverTimer = 0x5E1F;
constexpr UINT kTickMs = 50;

struct SelfTest {
  sim::SimBus* bench = nullptr;
  int boards = 0;
  std::u16string script;
  std::u16string mark;
  bool clickStart = false;

  Csample_applicationDlg* dialog = nullptr;
  bool started = false;
  bool marked = false;
};
SelfTest g_test;

std::u16string Env(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? std::u16string(win32::U(value)) : std::u16string();
}

int EnvNumber(const wchar_t* name, int fallback) {
  const std::u16string text = Env(name);
  if (text.empty()) return fallback;
  return static_cast<int>(std::wcstol(win32::W(text.c_str()), nullptr, 10));
}

HWND Control(int id) { return ::GetDlgItem(static_cast<HWND>(g_test.dialog->GetSafeHwnd()), id); }

bool AnyWorker() {
  DevDict& dict = g_test.dialog->m_DevDict;
  std::lock_guard<std::mutex> guard(dict.lock);
  for (const DevInfo& slot : dict.hHandleInfo) {
    if (sys::IsHeld(slot.hThread)) return true;
  }
  return false;
}

// What Start needs of every board: its slot listed and whole. A row can show
// before its slot is ready (the search thread fills the slot after inserting
// the row), so the rows are no measure of it.
bool EveryBoardLaunchable() {
  DevDict& dict = g_test.dialog->m_DevDict;
  std::lock_guard<std::mutex> guard(dict.lock);
  int launchable = 0;
  for (const DevInfo& slot : dict.hHandleInfo) {
    if (IsLaunchable(slot)) ++launchable;
  }
  return launchable == g_test.boards;
}

bool EveryBoardFlashed(const char* partition) {
  for (int id = 0; id < g_test.boards; ++id) {
    if (!g_test.bench->Partition(id, partition)) return false;
  }
  return true;
}

// The four columns are wider than the list: show the progress column.
void ShowProgressColumn() {
  HWND list = Control(IDC_DEVICE_LIST);
  RECT client;
  if (list == nullptr || !::GetClientRect(list, &client)) return;
  int width = 0;
  for (int column = 0;; ++column) {
    const int w = static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
    if (w <= 0) break;
    width += w;
  }
  if (width > client.right) ::SendMessageW(list, LVM_SCROLL, width - client.right, 0);
  ::UpdateWindow(list);
}

void WriteMark() {
  ShowProgressColumn();
  if (std::FILE* f = ::_wfopen(win32::W(g_test.mark.c_str()), L"wb")) std::fclose(f);
}

// Runs on the dialog's thread, between its messages.
void CALLBACK Tick(HWND hwnd, UINT, UINT_PTR, DWORD) {
  if (!g_test.started) {
    if (!EveryBoardLaunchable()) return;
    g_test.started = true;
    if (g_test.script.empty()) {
      ::KillTimer(hwnd, kDriverTimer);
      if (g_test.clickStart) ::PostMessageW(Control(IDC_START_BUTTON), BM_CLICK, 0, 0);
      return;
    }
    // As the "..." button leaves things: the path shown, its folder kept.
    const std::size_t cut = g_test.script.find_last_of(u"\\/");
    g_test.dialog->m_strConfigFolder = cut == std::u16string::npos ? u"." : g_test.script.substr(0, cut);
    g_test.dialog->SetDlgItemText(IDC_FILEPATH_STATIC, g_test.script.c_str());
    ::SendMessageW(Control(IDC_START_BUTTON), BM_CLICK, 0, 0);
    return;
  }
  if (!g_test.marked && !g_test.mark.empty() && EveryBoardFlashed("boot")) {
    g_test.marked = true;
    WriteMark();
  }
  if (!AnyWorker()) {
    ::KillTimer(hwnd, kDriverTimer);
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }
}

void OnDialogShown(ui::Dialog& dialog) {
  auto* main = dynamic_cast<Csample_applicationDlg*>(&dialog);
  if (main == nullptr || g_test.dialog != nullptr) return;  // the about box, or a second main dialog
  g_test.dialog = main;
  if (!g_test.script.empty() || g_test.clickStart) {
    ::SetTimer(static_cast<HWND>(main->GetSafeHwnd()), kDriverTimer, kTickMs, &Tick);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ui::win32::StartUp();
  auto bench = std::make_unique<sim::SimBus>();
  const int boards = EnvNumber(L"VELASTRO_TEST_BOARDS", 10);
  const int rate = EnvNumber(L"VELASTRO_TEST_LINK_RATE", 0);
  for (int i = 0; i < boards; ++i) {
    sim::BoardConfig config = sim::MakeBoardConfig(i);
    config.linkBytesPerSecond = rate > 0 ? static_cast<std::uint64_t>(rate) : 0;
    config.keepBytes = false;  // sizes and hashes are enough here
    bench->AddBoard(config);
  }
  g_test.bench = bench.get();
  g_test.boards = boards;
  g_test.script = Env(L"VELASTRO_TEST_SCRIPT");
  g_test.mark = Env(L"VELASTRO_TEST_MARK");
  g_test.clickStart = Env(L"VELASTRO_TEST_CLICK") == u"start";
  ui::win32::SetInitDialogHook(&OnDialogShown);

  bus::SetCurrent(bench.get());
  SetArrivalNamingOffThread(true);  // the window never waits on a driver
  Csample_applicationApp app;
  {
#ifdef VX_WINDOW_RECORDS
    WindowRecordsScope records;  // the window's rows, complete once the dialog has closed
#endif
    app.InitInstance();
  }
  // The bench outlives every worker: InitInstance has waited for them.
  bus::SetCurrent(nullptr);
  bench.reset();
  ui::win32::ShutDown();
  return 0;
}
