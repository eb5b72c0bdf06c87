// An arrival's naming off the dialog's thread. Opening a board and asking its
// driver for the port name can take the driver's whole bound (and a request
// the driver never lets go holds the board): inside WM_DEVICECHANGE that
// would freeze the window, which Windows marks "Not Responding" after 5 s.
// So the window hands those two requests to a thread of their own, which
// posts the answer back; the slot and the row are then made on the dialog's
// thread as for any naming, and Auto Run launches after that.
//
// The board's slot stays claimed while its driver is asked, so no other
// naming lists it and no launch starts it. Only the dialog's thread touches
// the list of namings in flight: a removal of a board whose naming is still
// out marks it, so its answer lists nothing.
#include "app/arrival_naming.h"

#include <algorithm>
#include <mutex>

#include "app/main_dlg.h"
#include "common/text.h"
#include "common/trace.h"
#include "device/port_naming.h"

namespace {

bool g_offThread = false;
Csample_applicationDlg* g_dialog = nullptr;  // the dialog that hands namings off (its thread only)
std::uint64_t g_nextNaming = 0;

struct NamingJob {
  DevDict* dict = nullptr;
  ui::Hwnd window = nullptr;
  std::uint64_t id = 0;
  NamingClaim claim;
  char16_t port[kPortNameUnits + 1] = {};
  bool named = false;
};

std::uint32_t NamingThread(void* param) {
  auto* job = static_cast<NamingJob*>(param);
  DevDict* dict = job->dict;
  std::uint32_t error = 0;
  job->named = RequestPortName(job->claim.path.c_str(), job->port, &error);
  if (!ui::PostMessage(job->window, WM_PORT_NAMED, reinterpret_cast<ui::WParam>(job), 0)) delete job;
  TableThreadEnded(dict);
  return 0;
}

// DevDict::pfnNamingHandOff of the window, called on the dialog's thread
// with the board's slot claimed.
bool HandOffNaming(DevDict* dict, const NamingClaim& claim) {
  Csample_applicationDlg* dlg = g_dialog;
  if (dlg == nullptr || &dlg->m_DevDict != dict) return false;
  auto* job = new NamingJob;
  job->dict = dict;
  job->window = dlg->GetSafeHwnd();
  job->id = ++g_nextNaming;
  job->claim = claim;
  TableThreadStarted(dict);
  const sys::Handle thread = sys::CreateThread(&NamingThread, job);
  if (!sys::IsHeld(thread)) {
    TableThreadEnded(dict);
    delete job;
    return false;  // named in place, as without a hand-off
  }
  sys::CloseHandle(thread);
  dlg->m_Namings.push_back({job->id, claim.path, false});
  return true;
}

}  // namespace

void SetArrivalNamingOffThread(bool offThread) { g_offThread = offThread; }

void Csample_applicationDlg::StartArrivalNaming() {
  if (!g_offThread) return;
  g_dialog = this;
  std::lock_guard<std::mutex> guard(m_DevDict.lock);
  m_DevDict.pfnNamingHandOff = &HandOffNaming;
}

void Csample_applicationDlg::StopArrivalNaming() {
  if (g_dialog == this) g_dialog = nullptr;
  std::lock_guard<std::mutex> guard(m_DevDict.lock);
  m_DevDict.pfnNamingHandOff = nullptr;
}

bool Csample_applicationDlg::IsNamingPending(const char16_t* path) const {
  return std::any_of(m_Namings.begin(), m_Namings.end(), [&](const Naming& n) {
    return !n.gone && CompareNoCaseAZ(n.path.c_str(), path) == 0;
  });
}

void Csample_applicationDlg::ForgetNaming(const char16_t* path) {
  for (Naming& n : m_Namings) {
    if (CompareNoCaseAZ(n.path.c_str(), path) == 0) n.gone = true;
  }
}

ui::LResult Csample_applicationDlg::OnPortNamed(ui::WParam wParam, ui::LParam /*lParam*/) {
  auto* job = reinterpret_cast<NamingJob*>(wParam);
  if (job == nullptr) return 0;
  bool gone = true;  // a naming this dialog did not ask for lists nothing
  const auto it = std::find_if(m_Namings.begin(), m_Namings.end(), [&](const Naming& n) { return n.id == job->id; });
  if (it != m_Namings.end()) {
    gone = it->gone;
    m_Namings.erase(it);
  }
  if (gone) DebugTrace(u"CompareDevPath - Device Removed While Named\n");
  // A board that left meanwhile gives its claim back, as a failed request does.
  CompleteDevPath(&m_DevDict, job->claim, job->named && !gone ? job->port : nullptr);
  delete job;
  // The arrival's launch, put off until its naming ended: like any arrival's,
  // it runs whether or not the board could be listed.
  if (m_bAutoRun == 1) StartDownload();
  return 0;
}
