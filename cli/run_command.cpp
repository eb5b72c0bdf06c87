// velastro-cli run: drives the same dialog as the window, headless. The script
// is chosen with "..." and started with "Start" as an operator would; results
// come from the run observer, the live view from the observer and the dialog.
//
// What the window leaves to the operator, the command line decides itself: a
// board that does not come back from a re-enumeration is stopped after the
// wait limit, a failed board may be retried, an interrupt ends the run in
// order (summary, JSON, log line, terminal restored) with exit code 130.
#include "cli/run_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <array>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "app/main_dlg.h"
#include "app/save_log.h"
#include "cli/board_choice.h"
#include "cli/board_serial.h"
#include "cli/bus_choice.h"
#include "cli/capture_bus.h"
#include "cli/live_view.h"
#include "cli/run_dialog.h"
#include "cli/run_page.h"
#include "cli/run_json.h"
#include "cli/run_tracker.h"
#include "common/utf8_path.h"
#if VX_RECORDS
#include "cli/run_records.h"
#endif
#include "common/text.h"
#include "device/enumeration.h"
#include "imageformat/decoded_images.h"
#include "platform/console.h"
#include "platform/process_identity.h"
#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "transfer/run_observer.h"
#include "transfer/worker.h"

namespace cli {
namespace {

using ui::headless::Driver;
const auto g_start = std::chrono::steady_clock::now();
constexpr std::uint32_t kDialogBoundMs = 10000;
constexpr int kExitInterrupted = 130;

// The run's tracker, which also passes on the dialog's word that the log file
// cannot be written.
class Tracker : public RunTracker {
 public:
  using RunTracker::RunTracker;
  std::function<void(const std::string&)> tell;  // set before the dialog starts
  void OnLogFileFailed(const std::u16string& path, const std::u16string& reason) override {
    if (tell) tell("velastro-cli: the log file cannot be written: " + sys::WideToUtf8(path) + " (" +
                   sys::WideToUtf8(reason) + ")");
  }
};

// Which listed board a launch may start, asked by the launch itself under the
// table's lock, so that no arrival can start a board between two looks of ours:
// only the boards --board chose; with --boards N no new flash while N are done
// or running (a flash that failed for good gives its place back); during a
// retry only the retried board, whose retry is no new flash.
class LaunchGate {
 public:
  LaunchGate(const Options& o, const BoardChoice& choice, const RunTracker& tracker)
      : o_(o), choice_(choice), tracker_(tracker) {}

  bool operator()(const DevInfo& slot) {
    if (!retryOnly_.empty()) return CompareNoCaseAZ(retryOnly_.c_str(), slot.DevPath) == 0;
    if (!choice_.Chosen(slot) || !HasPlace()) return false;
    ++started_;
    return true;
  }
  // A flash may start now (under --boards N: fewer than N done or running).
  bool HasPlace() const {
    if (o_.boards <= 0) return true;
    int over = 0;  // flashes that failed or stopped with no attempt left
    for (const BoardStatus& b : tracker_.Snapshot())
      if (b.attempts > 0 && IsFinal(b.result) && !Succeeded(b, false) && !b.retryPending && b.attempts > o_.retry)
        ++over;
    return started_ - over < o_.boards;
  }
  // Set on the dialog's thread around a retry's launch.
  void RetryOnly(const std::u16string& path) { retryOnly_ = path; }

 private:
  const Options& o_;
  const BoardChoice& choice_;
  const RunTracker& tracker_;
  std::u16string retryOnly_;
  std::atomic<int> started_{0};  // read by the command line's own thread too
};

// A listed board that no worker has taken and that the gate would start now.
bool AnyToStart(Csample_applicationDlg& dlg, const BoardChoice& choice, const LaunchGate& gate) {
  bool any = false;
  Driver::RunOnDialogThread([&] {
    if (!gate.HasPlace()) return;
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo) any = any || (IsLaunchable(slot) && choice.Chosen(slot));
  });
  return any;
}

// Runs on the dialog's thread after every message: boards listed by discovery
// (with no worker yet) and new lines of the log pane.
class DialogWatch {
 public:
  DialogWatch(Csample_applicationDlg* dlg, RunTracker* tracker, LiveView* view, BoardChoice* choice)
      : dlg_(dlg), tracker_(tracker), view_(view), choice_(choice) {}

  void operator()() {
    for (DevInfo& slot : dlg_->m_DevDict.hHandleInfo) {
      Listing& listing = listings_[static_cast<std::size_t>(&slot - dlg_->m_DevDict.hHandleInfo)];
      std::string path, port, location;
      bool running = false, chosen = false;
      {
        std::lock_guard<std::mutex> guard(dlg_->m_DevDict.lock);
        if (slot.wcComPort[0] == 0 || slot.bFilling) {
          listing = Listing{};
          continue;
        }
        // A slot with a worker is the worker's: its reports tell about it, but not its location.
        running = sys::IsHeld(slot.hThread);
        chosen = choice_->Chosen(slot);
        path = sys::WideToAnsi(slot.DevPath);
        port = sys::WideToAnsi(slot.wcComPort);
        location = sys::WideToAnsi(slot.wcLocationInfo);
      }
      if (running) {
        listing = Listing{};
        if (chosen) tracker_->Located(path, location);
        continue;
      }
      // Asked once per listing (another board may later take the same port),
      // also of a board --board leaves out by port, as its serial may choose it.
      // No worker can start meanwhile: workers are started on this thread.
      if (listing.path != path) {
        listing.path = path;
        listing.serial = ReadBoardSerial(bus::Current(), sys::AnsiToWide(path));
        std::lock_guard<std::mutex> guard(dlg_->m_DevDict.lock);
        choice_->Learn(slot, listing.serial);
        chosen = choice_->Chosen(slot);
      }
      if (chosen) tracker_->Listed(path, port, location, listing.serial);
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
  BoardChoice* choice_;
  struct Listing {
    std::string path, serial;  // path empty: not asked yet
  };
  std::array<Listing, kDevSlotCount> listings_;  // per slot: the serial of its board
  std::size_t seen_ = 0;
};

// Boards on the bus that the run could not list: claimed by another program,
// gone while being listed, or beyond the ten slots. Looked for on the dialog's
// thread, where every listing and every launch happens, so a board that is
// being listed or started is never taken for one, and the look's own open of
// a board meets no worker of ours. A board whose arrival notice is still on
// its way is none either (see run_dialog.h).
class UnlistedBoards {
 public:
  UnlistedBoards(const BoardChoice& choice, bus::Bus& bus) : choice_(choice), bus_(bus) {}

  // The boards present before the dialog listed any: one that left during the
  // start-up search is no longer on the bus but was there to be listed.
  void Before() {
    for (const Present& p : Enumerate()) {
      first_.push_back(p);
      before_.push_back(p.path);
    }
  }

  // Looks now; with `relist`, a board already told is offered to port naming
  // again while a slot is free (--auto takes a board that found no slot).
  // Returns the stderr lines of boards found unlisted for the first time.
  std::vector<std::string> Look(RunDialog& dlg, const RunTracker& tracker, bool relist) {
    std::vector<std::string> lines;
    std::vector<Present> present = Enumerate();
    const std::size_t onBus = present.size();
    for (Present& p : first_)
      if (std::none_of(present.begin(), present.end(), [&](const Present& q) { return q.path == p.path; }))
        present.push_back(p);
    first_.clear();
    const std::vector<BoardStatus> rows = tracker.Snapshot();
    for (std::size_t i = 0; i < present.size(); ++i) {
      const Present& p = present[i];
      const std::string narrow = sys::WideToAnsi(p.path);
      const bool known = std::any_of(rows.begin(), rows.end(), [&](const BoardStatus& b) {
        return CompareNoCaseAZ(b.path.c_str(), narrow.c_str()) == 0;
      });
      if (known || Excluded(p) || InTable(dlg, p.path)) continue;
      const bool before = std::find(before_.begin(), before_.end(), p.path) != before_.end();
      if (i < onBus && !dlg.Announced(p.path, before)) continue;
      const bool told = std::any_of(rows_.begin(), rows_.end(), [&](const BoardStatus& b) { return b.path == narrow; });
      // Named again as its arrival would be (one whose notice is still on its
      // way is no unlisted board); once told, only --auto keeps offering it.
      if ((relist || !told) && FreeSlot(dlg)) {
        GetSingleOpenDevice(&dlg.m_DevDict, p.path.c_str());
        if (InTable(dlg, p.path)) continue;
      }
      if (told) continue;
      const std::string why = Why(dlg, p);
      BoardStatus b;
      b.path = narrow;
      b.port = p.name;
      b.location = p.location;
      b.result = BoardResult::Failed;
      b.reason = "not listed: " + why;
      rows_.push_back(b);
      std::string line = detail_.empty() ? "board " + p.name + " was not listed: " + why : detail_ + "; it was not listed";
      if (relist && why.rfind("no free slot", 0) == 0) line += "; --auto takes it once a slot is free";
      lines.push_back(line);
    }
    return lines;
  }

  // Boards still unlisted (listed later, they are the tracker's), as summary rows.
  std::vector<BoardStatus> Rows(const RunTracker& tracker) const {
    std::vector<BoardStatus> out;
    const std::vector<BoardStatus> rows = tracker.Snapshot();
    for (const BoardStatus& u : rows_)
      if (std::none_of(rows.begin(), rows.end(), [&](const BoardStatus& b) { return b.path == u.path; }))
        out.push_back(u);
    return out;
  }

 private:
  struct Present {
    std::u16string path;
    std::string name, location, locationPath;
  };

  std::vector<std::u16string> before_;  // the paths on the bus before the dialog listened

  std::vector<Present> Enumerate() {
    std::vector<Present> out;
    bus::DeviceInfoSet set = bus_.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
    if (set == sys::InvalidHandle()) return out;
    for (std::uint32_t i = 0; bus_.EnumDeviceInterfaces(set, i); ++i) {
      Present p;
      p.path = InterfacePathAt(bus_, set, i);
      if (p.path.empty()) continue;
      p.location = Property(set, i, bus::SPDRP_LOCATION_INFORMATION);
      p.locationPath = Property(set, i, bus::SPDRP_LOCATION_PATHS);
      p.name = p.location.empty() ? sys::WideToAnsi(p.path) : p.location;
      out.push_back(p);
    }
    bus_.DestroyDeviceInfoList(set);
    return out;
  }

  std::string Property(bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property) {
    char16_t buffer[512] = {};
    std::uint32_t required = 0;
    if (!bus_.GetDeviceRegistryProperty(set, index, property, buffer, sizeof buffer - sizeof(char16_t), &required))
      return "";
    return sys::WideToAnsi(buffer);  // a multi-string's first string
  }

  bool Excluded(const Present& p) const { return !choice_.ChosenByLocationPath(p.locationPath); }

  static bool InTable(Csample_applicationDlg& dlg, const std::u16string& path) {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo)
      if (slot.DevPath[0] != 0 && CompareNoCaseAZ(path.c_str(), slot.DevPath) == 0) return true;
    return false;
  }

  static bool FreeSlot(Csample_applicationDlg& dlg) {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo)
      if (GetSlotState(slot) == SlotState::Free && slot.DevPath[0] == 0) return true;
    return false;
  }

  // The short reason for the summary; detail_ gets the bus's own words, if any.
  std::string Why(Csample_applicationDlg& dlg, const Present& p) {
    detail_.clear();
    if (!FreeSlot(dlg)) return "no free slot (" + std::to_string(kDevSlotCount) + " boards at most)";
    const sys::Handle h = bus_.Open(p.path.c_str(), true);
    const std::uint32_t error = sys::GetLastError();
    if (sys::IsHeld(h)) {
      bus_.Close(h);
      return "its driver names no port";
    }
    detail_ = BoardProblem(bus_, p.path);
    if (error == sys::kErrorSharingViolation) return "busy";
    if (error == sys::kErrorFileNotFound || error == sys::kErrorDeviceNotConnected || BoardGone(detail_))
      return "gone (it left the bus while being listed)";
    return "cannot be opened (error " + std::to_string(error) + ")";
  }

  const BoardChoice& choice_;
  bus::Bus& bus_;
  std::vector<Present> first_;
  std::vector<BoardStatus> rows_;
  std::string detail_;
};

// Lets go of every listed board that --board did not choose (its row stays in
// the hidden list); with `launch`, starts the chosen ones as Auto Run would.
// The watch learns first what a listing since its last look holds.
void KeepChosen(Csample_applicationDlg& dlg, const BoardChoice& choice, DialogWatch& watch, bool launch) {
  Driver::RunOnDialogThread([&] {
    watch();
    bool launchable = false;
    for (DevInfo& slot : dlg.m_DevDict.hHandleInfo) {
      bool release = false;
      {
        std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
        if (!IsLaunchable(slot) || slot.bThreadRun.load() != 0) continue;
        release = !choice.Chosen(slot);
        launchable = launchable || !release;
      }
      if (release) ReleaseDevInfo(&slot);
    }
    if (launch && launchable) dlg.StartDownload();
  });
}

bool SearchDone(Csample_applicationDlg& dlg) {
  bool done = false;
  Driver::RunOnDialogThread([&] {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    done = dlg.m_DevDict.hSearchThread == nullptr;
  });
  return done;
}

// The slot that holds the board's path, or null. Under the table's lock.
DevInfo* SlotOf(Csample_applicationDlg& dlg, const std::u16string& path) {
  for (DevInfo& slot : dlg.m_DevDict.hHandleInfo)
    if (slot.DevPath[0] != 0 && CompareNoCaseAZ(path.c_str(), slot.DevPath) == 0) return &slot;
  return nullptr;
}

int WorkersRunning(Csample_applicationDlg& dlg) {
  int n = 0;
  Driver::RunOnDialogThread([&] {
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    for (const DevInfo& slot : dlg.m_DevDict.hHandleInfo) n += sys::IsHeld(slot.hThread) ? 1 : 0;
  });
  return n;
}

// Readies a failed board for its retry: listed anew if discovery let it go.
// False when its last worker still holds a slot (try later); *absent when it
// is not on the bus. The caller starts it, once the retry has been announced.
bool ReadyRetry(Csample_applicationDlg& dlg, const std::string& path, bool* absent) {
  const std::u16string wide = sys::AnsiToWide(path);
  bool started = false;
  *absent = false;
  Driver::RunOnDialogThread([&] {
    {
      std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
      if (DevInfo* slot = SlotOf(dlg, wide); slot != nullptr && sys::IsHeld(slot->hThread)) return;
    }
    bool listed = false;
    {
      std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
      listed = SlotOf(dlg, wide) != nullptr;
    }
    if (!listed) GetSingleOpenDevice(&dlg.m_DevDict, wide.c_str());
    std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
    if (SlotOf(dlg, wide) == nullptr) {
      *absent = true;
      return;
    }
    started = true;
  });
  return started || *absent;
}

// Ends a worker's wait for its board at the wait limit, `ending` first; false
// when the board is back already (its row shows the wait until its worker has
// reopened it): that flash goes on.
bool EndWait(Csample_applicationDlg& dlg, const std::string& path, const std::function<void()>& ending) {
  const std::u16string wide = sys::AnsiToWide(path);
  bool ended = false;
  Driver::RunOnDialogThread([&] { ended = EndBoardWait(&dlg.m_DevDict, wide.c_str(), ending); });
  return ended;
}

// A line in the run's log file, beside the workers' own.
void LogToFile(Csample_applicationDlg& dlg, const std::string& port, const std::string& text) {
  const std::u16string line = u"[" + sys::AnsiToWide(port) + u"]" + sys::AnsiToWide(text);
  SaveLog(dlg.m_wcLogFileName, line.c_str());
}

// Every output destination is tried before a board starts: a run must not
// flash ten boards and then lose its record. Empty when all can be written.
std::string CheckOutputs(const Options& o) {
  namespace fs = std::filesystem;
  if (!o.json.empty() && o.json != "-") {
    std::error_code ec;
    const bool existed = fs::exists(utf8::PathOf(o.json), ec);
    if (fs::is_directory(utf8::PathOf(o.json), ec)) return "cannot write --json " + o.json + ": it is a folder";
    std::FILE* f = utf8::OpenPath(o.json, existed ? "r+b" : "wb");
    if (f == nullptr) return "cannot write --json " + o.json + ": " + std::strerror(errno);
    std::fclose(f);
    if (!existed) fs::remove(utf8::PathOf(o.json), ec);
  }
  if (!o.capture.empty()) {
    std::error_code ec;
    fs::create_directories(utf8::PathOf(o.capture), ec);
    if (!fs::is_directory(utf8::PathOf(o.capture), ec))
      return "cannot write --capture " + o.capture + ": " + (ec ? ec.message() : "not a folder");
    const fs::path probe = utf8::PathOf(o.capture) / ".velastro-probe";
    std::FILE* f = utf8::OpenPath(utf8::TextOf(probe), "wb");
    if (f == nullptr) return "cannot write --capture " + o.capture + ": " + std::strerror(errno);
    std::fclose(f);
    fs::remove(probe, ec);
  }
  return "";
}

bool Active(const BoardStatus& b) { return b.result == BoardResult::Running || b.result == BoardResult::Waiting; }

// The run's one orderly stop: an interrupt of the console, or an output that
// can no longer be written.
bool StopAsked() { return console::Interrupted() || console::StopRequested() != console::StopCause::None; }

// A failed write to standard output or error (its reader went away: | head)
// ends the run as an interrupt does, instead of the run going on unseen.
void WatchOutputs() {
  if (std::ferror(stdout) != 0 || std::ferror(stderr) != 0) console::RequestStop(console::StopCause::ClosedOutput);
}

std::string StopText() {
  const console::StopCause cause = console::StopRequested();
  std::string text = std::string("interrupted: ") + console::StopCauseText(cause) + " ended the run";
  if (cause == console::StopCause::CtrlC) return text + "; Ctrl-C again ends at once";
  if (cause == console::StopCause::Terminate || cause == console::StopCause::HangUp)
    return text + "; a second signal ends at once";
  if (cause == console::StopCause::None) return "interrupted: the run is ended; a second interrupt ends at once";
  return text;
}

// Where the summary goes: the text stream, or the other one once it fails.
std::FILE* WorkingStream(std::FILE* preferred) {
  if (std::ferror(preferred) == 0) return preferred;
  std::FILE* other = preferred == stdout ? stderr : stdout;
  return std::ferror(other) == 0 ? other : preferred;
}

// What the session and the machine's sleep do to a run: a line on the terminal
// and in each running board's log, so that a board's failure after a sleep
// or a cut-off log file has its reason next to it.
struct SessionWatch {
  Tracker* tracker;
  Csample_applicationDlg* dlg;

  static void OnEvent(console::SessionEvent event, void* context) {
    auto* self = static_cast<SessionWatch*>(context);
    if (event == console::SessionEvent::Resumed) {
      self->tracker->tell("velastro-cli: the system resumed from sleep");
      return;
    }
    std::vector<std::string> ports;
    for (const BoardStatus& b : self->tracker->Snapshot())
      if (Active(b)) ports.push_back(b.port);
    if (ports.empty()) return;
    const std::string text = event == console::SessionEvent::Suspending
                                 ? "the system is going to sleep"
                                 : "the session is ending; boards were being flashed";
    for (const std::string& port : ports) {
      self->tracker->tell(port + ": " + text);
      Driver::RunOnDialogThread([&] { LogToFile(*self->dlg, port, text + " (velastro-cli)"); });
    }
  }
};

}  // namespace

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

int RunScript(const Options& o) {
  // With JSON on standard output, every other text goes to standard error.
  const console::Stream textStream = o.json == "-" ? console::Stream::Err : console::Stream::Out;
  std::FILE* textOut = textStream == console::Stream::Out ? stdout : stderr;
  std::string error;
  std::string note;
  std::unique_ptr<bus::Bus> bench = MakeBoardBus(o, &error, &note);
  if (!bench) {
    std::fprintf(stderr, "velastro-cli: %s\n", error.c_str());
    return 2;
  }
  if (!note.empty()) std::fprintf(stderr, "velastro-cli: %s\n", note.c_str());
  std::vector<std::uint64_t> weights;
  std::vector<std::string> images;
  if (const int check = ReadScriptFile(o.script, false, stderr, &weights, &images); check != 0) return check;
  if (const std::string bad = CheckOutputs(o); !bad.empty()) {
    std::fprintf(stderr, "velastro-cli: %s\n", bad.c_str());
    return 2;
  }
  const std::filesystem::path script = std::filesystem::absolute(utf8::PathOf(o.script));
  const auto startedWall = std::chrono::system_clock::now();

  std::unique_ptr<CaptureBus> capture;
  bus::Bus* busp = bench.get();
  if (!o.capture.empty()) {
    capture = std::make_unique<CaptureBus>(busp, o.capture);
    busp = capture.get();
  }
  bus::SetCurrent(busp);
  if (o.fastClock) sys::SetClockSpeed(10);
  SetPlainFastboot(o.plainFastboot);
  // Traces have no line ends of their own at times: each gets one, below a plain view.
  if (o.verbosity >= 2)
    sys::SetDebugSink([](std::u16string_view text) {
      std::string line = sys::WideToUtf8(std::u16string(text));
      if (line.empty() || line.back() != '\n') line += '\n';
      std::fputs(("trace: " + line).c_str(), stderr);
    });

  console::CatchInterrupts();
  Tracker tracker(&Now, [] { return sys::ClockMs(); });
  tracker.SetPlan(weights);
  tracker.SetMaxRetries(o.retry);
  const bool live = o.verbosity == 1 && console::TakesControlSequences(textStream);
  LiveView view(&tracker, textStream, live, o.verbosity, &Now);
  tracker.SetOnChange([&view](const BoardStatus& b) { view.BoardChanged(b); });
  // Standard error, unless a live view holds the terminal: then above the view.
  tracker.tell = [&view, live](const std::string& text) {
    if (live) return view.Message(text, true);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  };
#if VX_RECORDS
  RunRecords records(o, utf8::TextOf(script), std::move(images), tracker.tell);
  tracker.SetOnChange([&view, &records](const BoardStatus& b) {
    view.BoardChanged(b);
    records.Changed(b);
  });
  records.SetSnapshot([&tracker] { return tracker.Snapshot(); }, &Now);
#endif
  SetRunObserver(&tracker);
  std::unique_ptr<RunPage> page;
  if (!o.serve.empty()) {
#if VX_RECORDS
    const std::string recordsFile = records.Kept() ? RecordsPathOf(o) : "";
#else
    const std::string recordsFile;
#endif
    page = RunPage::Start(o, &tracker, recordsFile, &error);
    if (!page) {
      SetRunObserver(nullptr);
      std::fprintf(stderr, "velastro-cli: --serve: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(textOut, "station page: %s\n", page->Url().c_str());
    std::fflush(textOut);
  }
  view.Start();

  BoardChoice choice(o.only);
  LaunchGate gate(o, choice, tracker);  // outlives the dialog, whose launches ask it
  UnlistedBoards unlisted(choice, *busp);
  unlisted.Before();
  Driver::SetMessageBoxPolicy(ui::headless::MessageBoxPolicy::AutoOk);
  Driver::ClearMessageBoxes();
  auto dlg = std::make_unique<RunDialog>();
  std::thread ui([&] { dlg->DoModal(); });
  const auto lookUnlisted = [&](bool relist) {
    std::vector<std::string> lines;
    Driver::RunOnDialogThread([&] { lines = unlisted.Look(*dlg, tracker, relist); });
    for (const std::string& line : lines) tracker.tell("velastro-cli: " + line);
  };

  int exitCode = 0;
  bool interrupted = false;
  std::string unmatched;  // --board names that chose no board
  std::string stopReason;  // what ended the run before its boards were done
  std::set<std::string> stopLogged;  // ports whose stop has its line in the log file
  // The ports of the flashes the stop ended (`cut`: still unfinished) whose line is yet to be written.
  const auto stopLines = [&](const std::vector<std::string>& cut) {
    std::vector<std::string> ports;
    for (const BoardStatus& b : tracker.Snapshot())
      if (b.attempts > 0 && b.result == BoardResult::Stopped &&
          (b.reason == stopReason || std::find(cut.begin(), cut.end(), b.port) != cut.end()) &&
          stopLogged.insert(b.port).second)
        ports.push_back(b.port);
    return ports;
  };
  double startedAt = 0;
  bool written = false;
  SessionWatch session{&tracker, dlg.get()};
  // The summary, the JSON and the records, from the tracker's rows: once the
  // threads have ended, or at once when the system is about to take the process.
  const auto writeResults = [&] {
    // One row per flash; a board listed during the run and never started is told apart.
    std::vector<BoardStatus> flashes;
    const std::vector<BoardStatus> rows = tracker.Snapshot();
    std::vector<std::string> unflashed;  // --boards N: boards kept waiting once N were done
    for (const BoardStatus& b : rows) {
      if (o.boards > 0 && b.attempts == 0) {
        unflashed.push_back(b.port.empty() ? b.path : b.port);
        continue;
      }
      if (b.attempts > 0 || b.listedS <= startedAt) {
        flashes.push_back(b);
        continue;
      }
      // A board back after its last reboot is no news, nor one already told
      // to have come back elsewhere (its serial says so); any other is.
      const bool flashedBefore = std::any_of(rows.begin(), rows.end(), [&](const BoardStatus& f) {
        return f.attempts > 0 && (CompareNoCaseAZ(f.path.c_str(), b.path.c_str()) == 0 ||
                                  (!b.serial.empty() && f.serial == b.serial && f.waitExpired));
      });
      if (!flashedBefore && exitCode == 0)
        view.Message("a board appeared at " + (b.port.empty() ? b.path : b.port) + " during the run and was not flashed");
    }
    for (const BoardStatus& b : unlisted.Rows(tracker)) flashes.push_back(b);
    if (!unflashed.empty() && exitCode == 0) {
      std::string names;
      for (const std::string& n : unflashed) names += (names.empty() ? "" : ", ") + n;
      view.Message(std::to_string(unflashed.size()) + " board(s) left unflashed (--boards " + std::to_string(o.boards) +
                   "): " + names);
    }
#if VX_RECORDS
    records.Finish(flashes);
#endif
    if (exitCode == 0) exitCode = flashes.empty() ? 1 : ExitCodeFor(flashes, o.strict);
    if (unmatched.empty() && exitCode != 2 && !interrupted) {
      unmatched = choice.UnmatchedText();
      if (!unmatched.empty()) {
        std::fprintf(WorkingStream(stderr), "velastro-cli: %s\n", unmatched.c_str());
        exitCode = 1;
      }
    }
    if (interrupted) exitCode = kExitInterrupted;
    WatchOutputs();
    textOut = WorkingStream(textOut);
    if (flashes.empty() && exitCode == 1 && unmatched.empty())
      std::fprintf(textOut, "%s\n", NoBoardsText(*bench, o).c_str());
    if (o.verbosity > 0 || !flashes.empty()) std::fputs(RenderSummary(flashes, o.strict).c_str(), textOut);
    if (!o.json.empty()) {
      RunFacts facts;
      facts.version = o.version;
      facts.host = sys::HostName();
      facts.script = utf8::TextOf(script);
      if (dlg->m_wcLogFileName[0] != 0) facts.logFile = sys::WideToUtf8(LogFilePath(dlg->m_wcLogFileName));
      facts.started = startedWall;
      facts.ended = std::chrono::system_clock::now();
      facts.exitCode = exitCode;
      facts.strict = o.strict;
      const std::string json = RenderJson(flashes, facts);
      if (o.json == "-") {
        std::fputs(json.c_str(), stdout);
      } else if (std::FILE* f = utf8::OpenPath(o.json, "wb")) {
        const bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
        if (std::fclose(f) != 0 || !ok) {
          std::fprintf(stderr, "velastro-cli: cannot write %s\n", o.json.c_str());
          if (exitCode == 0) exitCode = 2;
        }
      } else {
        std::fprintf(stderr, "velastro-cli: cannot write %s: %s\n", o.json.c_str(), std::strerror(errno));
        if (exitCode == 0) exitCode = 2;
      }
    }
    if (capture && o.verbosity > 0)
      for (const auto& [path, file] : capture->Files()) std::fprintf(textOut, "capture: %s\n", file.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
  };
  if (!Driver::WaitForDialog(*dlg, kDialogBoundMs)) {
    view.Message("velastro-cli: the dialog did not start", true);
    exitCode = 2;
  } else {
    if (o.verbosity > 0) tracker.tell("log file: " + sys::WideToUtf8(LogFilePath(dlg->m_wcLogFileName)));
#if VX_RECORDS
    records.SetLogPath(sys::WideToUtf8(LogFilePath(dlg->m_wcLogFileName)));
#endif
    if (page) page->SetLogFile(sys::WideToUtf8(LogFilePath(dlg->m_wcLogFileName)));
    DialogWatch watch(dlg.get(), &tracker, &view, &choice);
    Driver::SetChangeObserver([&watch] { watch(); });
    console::WatchSession(&SessionWatch::OnEvent, &session);
    while (!SearchDone(*dlg) && !StopAsked()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    if (!StopAsked()) lookUnlisted(o.autoRun);
    Driver::QueueFileChoice(script.u16string(), script.parent_path().u16string());
    Driver::Click(IDC_BROWSE_BUTTON);
    Driver::RunOnDialogThread([&] { dlg->m_launchFilter = std::ref(gate); });
    // With --board the command line launches the chosen boards itself, so that
    // the others are never started by an arrival.
    const bool ownAuto = o.autoRun && !choice.All();
    if (o.autoRun && !ownAuto) Driver::Click(IDC_AUTORUN_CHECK);
    if (!choice.All()) KeepChosen(*dlg, choice, watch, false);
    // A mistyped name flashes none of the bench; with --auto its board may still arrive.
    if (!o.autoRun && !StopAsked()) unmatched = choice.UnmatchedText();
    if (!unmatched.empty()) {
      tracker.tell("velastro-cli: " + unmatched);
      exitCode = 1;
    }
    startedAt = Now();
    if (!StopAsked() && exitCode == 0) Driver::Click(IDC_START_BUTTON);  // Ctrl-C during the search: no board starts
    Driver::WaitIdle(kDialogBoundMs);
    for (const auto& box : Driver::MessageBoxes()) {
      view.Message("script error: " + sys::WideToUtf8(box.text), true);
      exitCode = 2;
    }

    const double deadline = o.timeoutS > 0 ? Now() + o.timeoutS : 0;
    bool timedOut = false;
    double nextLook = Now();
    while (exitCode == 0) {
      // --auto: a board that found no slot is offered again once one is free.
      if (o.autoRun && Now() >= nextLook) {
        lookUnlisted(true);
        nextLook = Now() + 0.5;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      WatchOutputs();
      if (StopAsked()) {
        interrupted = true;
        break;
      }
      for (const std::size_t row : tracker.PendingRetries(o.retry)) {
        const BoardStatus b = tracker.Snapshot()[row];
        bool absent = false;
        if (!ReadyRetry(*dlg, b.path, &absent)) continue;
        tracker.MarkRetried(row);
        view.Message(absent ? b.port + ": no retry, the board is not on the bus (" + Outcome(b) + ")"
                            : b.port + ": retry " + std::to_string(b.attempts) + " of " + std::to_string(o.retry) +
                                  " starts (" + Outcome(b) + ")");
        if (!absent)
          Driver::RunOnDialogThread([&] {
            gate.RetryOnly(sys::AnsiToWide(b.path));
            dlg->StartDownload();
            gate.RetryOnly(u"");
          });
      }
      if (o.waitTimeoutS > 0) {
        for (const std::size_t row : tracker.ExpiredWaits(o.waitTimeoutS * 1000)) {
          const BoardStatus b = tracker.Snapshot()[row];
          // Marked before the worker is let go, so that its end reads as the limit's.
          std::string text;
          if (!EndWait(*dlg, b.path, [&] { text = tracker.MarkWaitExpired(row); })) continue;
          const std::string end = tracker.Snapshot()[row].waitEnd;
          Driver::RunOnDialogThread([&] { LogToFile(*dlg, b.port, "Stopped: " + end + " (velastro-cli)"); });
          view.Message(text);  // before the board's own "stopped" line
        }
      }
      if (deadline > 0 && Now() >= deadline) {
        timedOut = true;
        break;
      }
      const std::vector<BoardStatus> rows = tracker.Snapshot();
      int done = 0, active = 0;
      for (const BoardStatus& b : rows) {
        done += Succeeded(b, false) ? 1 : 0;
        active += Active(b) ? 1 : 0;
      }
      console::SetFlashing(active > 0 || WorkersRunning(*dlg) > 0);
      if (!choice.All()) KeepChosen(*dlg, choice, watch, ownAuto && gate.HasPlace());
      if (!tracker.PendingRetries(o.retry).empty()) continue;
      if (o.autoRun && o.boards > 0) {
        // A board kept waiting by the gate starts once a failed flash gives its place back.
        if (AnyToStart(*dlg, choice, gate)) Driver::RunOnDialogThread([&] { dlg->StartDownload(); });
        if (done >= o.boards && active == 0 && WorkersRunning(*dlg) == 0) break;
      } else if (!o.autoRun && active == 0 && WorkersRunning(*dlg) == 0) {
        break;
      }
    }
    stopReason = interrupted ? "interrupted" : timedOut ? "the run's time-out" : "";
    if (!stopReason.empty()) tracker.SetCloseReason(stopReason);
    if (timedOut) view.Message("time-out: the run was ended");
    if (interrupted && console::StopRequested() == console::StopCause::ClosedOutput) {
      // The view's stream may be the closed one.
      std::fprintf(WorkingStream(stderr), "velastro-cli: %s\n", StopText().c_str());
    } else if (interrupted) {
      view.Message(StopText(), true);
    }
    if (interrupted && console::StopEndsProcess(console::StopRequested())) {
      // The system takes the process within seconds: the results go first,
      // from what the boards have reported so far.
      for (const std::string& port : stopLines(tracker.StopUnfinished(Now(), "interrupted")))
        Driver::RunOnDialogThread([&] { LogToFile(*dlg, port, "Stopped: " + stopReason + " (velastro-cli)"); });
      view.Stop();
      writeResults();
      written = true;
      console::FinishedAfterInterrupt();
    }
    console::WatchSession(nullptr, nullptr);
    console::SetFlashing(false);
    Driver::SetChangeObserver(nullptr);
  }
  Driver::Close();
  ui.join();
  const bool threadsEnded = WaitTableThreads(&dlg->m_DevDict, Csample_applicationApp::kShutdownWaitMs);
  SetRunObserver(nullptr);
  const std::vector<std::string> cut = tracker.StopUnfinished(Now(), interrupted ? "interrupted" : "the run was ended");
  // Once every worker has ended, so that a flash whose worker started while
  // the stop was being asked for has its line too.
  if (!stopReason.empty())
    for (const std::string& port : stopLines(cut)) LogToFile(*dlg, port, "Stopped: " + stopReason + " (velastro-cli)");
  view.Stop();
  sys::SetDebugSink(nullptr);

  if (!written) writeResults();
  // Every worker has ended: the decoded copies of compressed images go.
  imageformat::ReleaseDecodedImages();
  console::FinishedAfterInterrupt();
  if (!threadsEnded) {
    // A thread still uses the table: leave without destroying it under the thread.
    std::_Exit(exitCode);
  }
  return exitCode;
}

}  // namespace cli
