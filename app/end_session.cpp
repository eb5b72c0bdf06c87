// Log-off, shutdown and sleep while boards are being flashed.
//
// A board cut off in the middle of a write may not start again, so the
// dialog refuses to let the session end while any worker runs, and gives the
// reason Windows shows the user from the first running worker to the last.
// Once no board is running the dialog answers as any window does. The workers ask the system to stay awake
// (transfer/worker.cpp), but a user may still sleep it (lid, power button),
// and a session may be ended anyway: each running board's log then says so,
// written before the message returns, since the system goes on right after.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "common/trace.h"

namespace {
constexpr const char16_t* kBlockReason = u"Boards are being flashed";
}

bool Csample_applicationDlg::AnyWorkerRunning() {
  std::lock_guard<std::mutex> guard(m_DevDict.lock);
  for (const DevInfo& slot : m_DevDict.hHandleInfo) {
    if (sys::IsHeld(slot.hThread)) return true;
  }
  return false;
}

// Made when the first worker starts and withdrawn when the last has ended:
// the system may read the reason before it asks, and a reason left after
// the run would hold up a later log-off.
void Csample_applicationDlg::UpdateSessionBlock() {
  const bool busy = AnyWorkerRunning();
  if (busy == m_bBlockingSessionEnd || Window() == nullptr) return;
  if (busy) {
    m_bBlockingSessionEnd = Window()->SetShutdownBlockReason(kBlockReason);
  } else {
    Window()->SetShutdownBlockReason(nullptr);
    m_bBlockingSessionEnd = false;
  }
}

bool Csample_applicationDlg::OnQueryEndSession() {
  UpdateSessionBlock();
  if (AnyWorkerRunning()) {
    DebugTrace(u"OnQueryEndSession - Boards are being flashed\n");
    return false;
  }
  return true;
}

// Into the pane and the log file before the message returns: a posted line
// would be written after the system has slept or ended the session.
void Csample_applicationDlg::LogNow(const std::u16string& line) {
  auto* copy = static_cast<char16_t*>(std::calloc(line.size() + 1, sizeof(char16_t)));
  if (copy == nullptr) return;
  std::memcpy(copy, line.c_str(), line.size() * sizeof(char16_t));
  DebugTrace(u"%s\n", copy);
  OnAddLogString(reinterpret_cast<ui::WParam>(copy), 0);  // takes the copy
}

void Csample_applicationDlg::LogForRunningBoards(const char16_t* text) {
  std::vector<std::u16string> lines;
  {
    std::lock_guard<std::mutex> guard(m_DevDict.lock);
    for (const DevInfo& slot : m_DevDict.hHandleInfo) {
      if (!sys::IsHeld(slot.hThread)) continue;
      std::u16string& line = lines.emplace_back(u"[");
      line.append(slot.wcComPort).append(u"]").append(text);
    }
  }
  for (const std::u16string& line : lines) LogNow(line);
}

void Csample_applicationDlg::OnPowerBroadcast(std::uint32_t event) {
  if (event == ui::PBT_APMSUSPEND) {
    m_bSleptDuringRun = AnyWorkerRunning();
    LogForRunningBoards(u"the system is going to sleep");
  } else if (event == ui::PBT_APMRESUMEAUTOMATIC && m_bSleptDuringRun) {
    m_bSleptDuringRun = false;
    LogNow(u"the system resumed from sleep");
  }
}

void Csample_applicationDlg::OnEndSession(bool ending) {
  if (ending) LogForRunningBoards(u"the session is ending; boards were being flashed");
}
