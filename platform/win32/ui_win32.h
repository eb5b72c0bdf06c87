// The Win32 side of the ui seam: dialogs from the program's resources, run by
// the system's dialog manager, with a small dispatch of our own in place of a
// framework's message maps.
#pragma once

#include "platform/ui.h"

namespace ui::win32 {

// Process start-up for the dialogs: common controls (the Win95 class set) and
// a single-threaded COM apartment for the open-file dialog. Call once on the
// thread that will show the dialogs, before the first one.
bool StartUp();
void ShutDown();

// Called on the dialog's thread right after a dialog's OnInitDialog. Only test
// builds set it (to drive the real window); null removes it.
using InitDialogHook = void (*)(Dialog& dialog);
void SetInitDialogHook(InitDialogHook hook);

}  // namespace ui::win32
