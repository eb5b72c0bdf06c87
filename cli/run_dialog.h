// The run's dialog, which also keeps which boards the bus has announced.
//
// The bus lists a board that has just arrived a little before its arrival
// notice reaches the dialog (libusb hands its hot-plug events over from its
// event thread; a driver's notice is posted after the interface shows). A
// board that the look for unlisted boards named and started in that time
// would then meet its own arrival notice, which stops a running board's worker
// as a board plugged in again is stopped ("stopped 0 bytes ... unplugged"), and
// the board would be flashed no more. So a board is only named outside its
// arrival once that arrival has been handled.
#pragma once

#include <string>
#include <vector>

#include "app/main_dlg.h"

namespace cli {

class RunDialog : public Csample_applicationDlg {
 public:
  bool OnMessage(std::uint32_t msg, ui::WParam wParam, ui::LParam lParam, ui::LResult* result) override;
  // Whether the last notice of the board was its arrival, and the dialog has
  // handled it; a board with no notice yet counts as announced when it was on
  // the bus `before` the dialog listened. On the dialog's thread.
  bool Announced(const std::u16string& path, bool before) const;

 private:
  struct Notice {
    std::u16string path;
    bool arrived = false;
  };
  std::vector<Notice> last_;  // per path: its last notice (dialog's thread)
};

}  // namespace cli
