// velastro-cli run: drives the same dialog as the window, headless. The script
// is chosen with "..." and started with "Start" as an operator would; results
// come from the run observer, the live view from the observer and the dialog.
#include "cli/run_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/main_dlg.h"
#include "cli/capture_bus.h"
#include "cli/live_view.h"
#include "cli/run_tracker.h"
#include "cli/bus_choice.h"
#include "device/enumeration.h"
#include "platform/console.h"
#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "transfer/run_observer.h"

namespace cli {
namespace {

using ui::headless::Driver;
const auto g_start = std::chrono::steady_clock::now();
constexpr std::uint32_t kDialogBoundMs = 10000;

// Runs on the dialog's thread after every message: boards listed by discovery
// (with no worker yet) and new lines of the log pane.
class DialogWatch {
 public:
  DialogWatch(Csample_applicationDlg* dlg, RunTracker* tracker, LiveView* view)
      : dlg_(dlg), tracker_(tracker), view_(view) {}

  void operator()() {
    for (DevInfo& slot : dlg_->m_DevDict.hHandleInfo) {
      std::string path, port, location;
      {
        std::lock_guard<std::mutex> guard(dlg_->m_DevDict.lock);
        if (slot.wcComPort[0] == 0 || slot.bFilling) continue;
        path = sys::WideToAnsi(slot.DevPath);
        port = sys::WideToAnsi(slot.wcComPort);
        location = sys::WideToAnsi(slot.wcLocationInfo);
      }
      tracker_->Listed(path, port, location);
    }
    ui::EditBox pane = dlg_->GetEditBox(IDC_LOG_EDIT);
    if (!pane.IsValid()) return;
    const std::u16string text = pane.GetText();
    if (text.size() < seen_) seen_ = 0;  // the pane was emptied at its cap or by Log Clear
    std::size_t at = seen_;
    while (true) {
      const std::size_t end = text.find(u"\r\n", at);
      if (end == std::u16string::npos) break;
      view_->LogLine(text.substr(at, end - at));
      at = end + 2;
    }
    seen_ = at;
  }

 private:
  Csample_applicationDlg* dlg_;
  RunTracker* tracker_;
  LiveView* view_;
  std::size_t seen_ = 0;
};

bool SearchDone(Csample_applicationDlg& dlg) {
  bool done = false;
  Driver::RunOnDialogThread([&] {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    done = dlg.m_DevDict.hSearchThread == nullptr;
  });
  return done;
}

// True when no slot holds the board's path (its last worker has let go of it).
bool SlotFreeOf(Csample_applicationDlg& dlg, const std::u16string& path) {
  std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
  for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo)
    if (slot.DevPath[0] != 0 && path == slot.DevPath) return false;
  return true;
}

int WorkersRunning(Csample_applicationDlg& dlg) {
  int n = 0;
  Driver::RunOnDialogThread([&] {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo) n += sys::IsHeld(slot.hThread) ? 1 : 0;
  });
  return n;
}

}  // namespace

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

int RunScript(const Options& o) {
  std::string error;
  std::unique_ptr<bus::Bus> bench = MakeBoardBus(o, &error);
  if (!bench) {
    std::fprintf(stderr, "velastro-cli: %s\n", error.c_str());
    return 2;
  }
  const std::filesystem::path script = std::filesystem::absolute(o.script);
  if (!std::filesystem::is_regular_file(script)) {
    std::fprintf(stderr, "velastro-cli: cannot read script %s\n", o.script.c_str());
    return 2;
  }
  if (const int check = CheckScript(Options{Command::Run, {}, o.script}); check != 0) return check;

  std::unique_ptr<CaptureBus> capture;
  bus::Bus* busp = bench.get();
  if (!o.capture.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.capture, ec);
    capture = std::make_unique<CaptureBus>(busp, o.capture);
    busp = capture.get();
  }
  bus::SetCurrent(busp);
  if (o.fastClock) sys::SetClockSpeed(10);
  if (o.verbosity >= 2)
    sys::SetDebugSink([](std::u16string_view text) {
      std::fputs(sys::WideToAnsi(std::u16string(text)).c_str(), stderr);
    });

  RunTracker tracker(&Now);
  LiveView view(&tracker, console::IsTerminal(), o.verbosity, &Now);
  tracker.SetOnChange([&view](const BoardStatus& b) { view.BoardChanged(b); });
  SetRunObserver(&tracker);
  view.Start();

  Driver::SetMessageBoxPolicy(ui::headless::MessageBoxPolicy::AutoOk);
  Driver::ClearMessageBoxes();
  auto dlg = std::make_unique<Csample_applicationDlg>();
  std::thread ui([&] { dlg->DoModal(); });
  int exitCode = 0;
  if (!Driver::WaitForDialog(*dlg, kDialogBoundMs)) {
    std::fprintf(stderr, "velastro-cli: the dialog did not start\n");
    exitCode = 2;
  } else {
    DialogWatch watch(dlg.get(), &tracker, &view);
    Driver::SetChangeObserver([&watch] { watch(); });
    while (!SearchDone(*dlg)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Driver::QueueFileChoice(script.u16string(), script.parent_path().u16string());
    Driver::Click(IDC_BROWSE_BUTTON);
    if (o.autoRun) Driver::Click(IDC_AUTORUN_CHECK);
    Driver::Click(IDC_START_BUTTON);
    Driver::WaitIdle(kDialogBoundMs);
    for (const auto& box : Driver::MessageBoxes()) {
      view.Message("script error: " + sys::WideToAnsi(box.text));
      exitCode = 2;
    }

    const double deadline = o.timeoutS > 0 ? Now() + o.timeoutS : 0;
    bool timedOut = false;
    while (exitCode == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const std::string& path : tracker.PendingRetries(o.retry)) {
        const std::u16string wide = sys::AnsiToWide(path);
        bool started = false;
        Driver::RunOnDialogThread([&] {
          if (!SlotFreeOf(*dlg, wide)) return;
          GetSingleOpenDevice(&dlg->m_DevDict, wide.c_str());
          dlg->StartDownload();
          started = true;
        });
        if (started) tracker.MarkRetried(path);
      }
      if (deadline > 0 && Now() >= deadline) {
        timedOut = true;
        break;
      }
      const std::vector<BoardStatus> boards = tracker.Snapshot();
      int finished = 0;
      for (const BoardStatus& b : boards) finished += IsFinal(b.result) ? 1 : 0;
      if (tracker.HasPendingRetries(o.retry)) continue;
      if (o.autoRun) {
        if (o.boards > 0 && finished >= o.boards && WorkersRunning(*dlg) == 0) break;
      } else if (finished == static_cast<int>(boards.size()) && WorkersRunning(*dlg) == 0) {
        break;
      }
    }
    if (timedOut) view.Message("time-out: the run was ended");
    Driver::SetChangeObserver(nullptr);
  }
  Driver::Close();
  ui.join();
  const bool threadsEnded = WaitTableThreads(&dlg->m_DevDict, Csample_applicationApp::kShutdownWaitMs);
  SetRunObserver(nullptr);
  tracker.StopUnfinished(Now());
  view.Stop();
  sys::SetDebugSink(nullptr);

  const std::vector<BoardStatus> boards = tracker.Snapshot();
  if (exitCode == 0) exitCode = boards.empty() ? 1 : ExitCodeFor(boards, o.strict);
  if (boards.empty() && exitCode == 1) std::fprintf(stdout, "%s\n", NoBoardsText(*bench, o).c_str());
  if (o.verbosity > 0 || !boards.empty()) std::fputs(RenderSummary(boards, o.strict).c_str(), stdout);
  if (!o.json.empty()) {
    const std::string json = RenderJson(boards, exitCode, o.strict);
    if (o.json == "-") {
      std::fputs(json.c_str(), stdout);
    } else if (std::FILE* f = std::fopen(o.json.c_str(), "wb")) {
      std::fwrite(json.data(), 1, json.size(), f);
      std::fclose(f);
    } else {
      std::fprintf(stderr, "velastro-cli: cannot write %s\n", o.json.c_str());
    }
  }
  if (capture && o.verbosity > 0)
    for (const auto& [path, file] : capture->Files()) std::fprintf(stdout, "capture: %s\n", file.c_str());
  if (!threadsEnded) {
    // A thread still uses the table: leave without destroying it under the thread.
    std::fflush(stdout);
    std::_Exit(exitCode);
  }
  return exitCode;
}

}  // namespace cli
