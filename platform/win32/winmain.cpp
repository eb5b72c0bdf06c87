// Velastro.exe: the main dialog on the boards' real download driver.
#include "app/arrival_naming.h"
#include "app/main_dlg.h"
#include "platform/bus.h"
#include "platform/win32/bus_win32.h"
#include "platform/win32/ui_win32.h"
#include "platform/win32/win32_api.h"
#ifdef VX_WINDOW_RECORDS
#include "app/records/window_records.h"
#endif

Csample_applicationApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Restart after a crash or an update, with no command line (there is none).
  ::RegisterApplicationRestart(nullptr, 0);
  ui::win32::StartUp();
  bus::SetCurrent(&bus::win32::RealBus());
  SetArrivalNamingOffThread(true);  // the window never waits on a driver
#ifdef VX_WINDOW_RECORDS
  WindowRecordsScope records;  // the window's rows, complete once the dialog has closed
#endif
  theApp.InitInstance();
  ui::win32::ShutDown();
  return 0;
}
