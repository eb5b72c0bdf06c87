// Log-off and shutdown while boards are being flashed.
//
// A board cut off in the middle of a write may not start again, so the
// dialog refuses to let the session end while any worker runs, and gives the
// reason Windows shows the user. Once no board is running the dialog answers
// as any window does. Sleep is kept off by the workers themselves
// (transfer/worker.cpp).
#include <mutex>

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

bool Csample_applicationDlg::OnQueryEndSession() {
  if (AnyWorkerRunning()) {
    if (Window() != nullptr && Window()->SetShutdownBlockReason(kBlockReason)) m_bBlockingSessionEnd = true;
    DebugTrace(u"OnQueryEndSession - Boards are being flashed\n");
    return false;
  }
  OnEndSession(false);
  return true;
}

void Csample_applicationDlg::OnEndSession(bool ending) {
  // The session goes on (someone refused): the reason is withdrawn, so that
  // a later log-off after the run is not held up by it.
  if (ending || !m_bBlockingSessionEnd) return;
  if (Window() != nullptr) Window()->SetShutdownBlockReason(nullptr);
  m_bBlockingSessionEnd = false;
}
