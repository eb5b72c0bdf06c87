/*
 * Passes each message to the base dialog before recording a device notice, so Announced reports an
 * arrival only after the base has dealt with it.
 */
#include "cli/run_dialog.h"

#include "common/text.h"
#include "device/hotplug.h"
#include "platform/bus.h"

namespace cli {

bool RunDialog::OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) {
  const bool handled = Csample_applicationDlg::OnMessage(msg, wParam, lParam, result);
  std::u16string path;
  const bool arrival = wParam == bus::DBT_DEVICEARRIVAL;
  if (msg != bus::WM_DEVICECHANGE || (!arrival && wParam != bus::DBT_DEVICEREMOVECOMPLETE) ||
      !NoticePath(static_cast<std::uintptr_t>(lParam), &path))
    return handled;
  for (Notice& n : last_) {
    // Paths are compared without regard to case, so a board keeps one entry. A removal overwrites
    // it with false, and that outranks `before`.
    if (CompareNoCaseAZ(n.path.c_str(), path.c_str()) != 0) continue;
    n.arrived = arrival;
    return handled;
  }
  last_.push_back(Notice{path, arrival});
  return handled;
}

bool RunDialog::Announced(const std::u16string& path, bool before) const {
  for (const Notice& n : last_)
    if (CompareNoCaseAZ(n.path.c_str(), path.c_str()) == 0) return n.arrived;
  return before;
}

}  // namespace cli
