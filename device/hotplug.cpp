// PLACEHOLDER: start-up search and hot-plug land here.
#include "app/main_dlg.h"
#include "device/hotplug.h"
std::uint32_t DevSearchThread(void* pParam) {
  auto* dict = static_cast<DevDict*>(pParam);
  if (dict == nullptr) return 0xFFFFFFFFu;
  {
    std::lock_guard<std::mutex> guard(dict->lock);
    if (sys::IsHeld(dict->hSearchThread)) sys::CloseHandle(dict->hSearchThread);
    dict->hSearchThread = nullptr;
  }
  TableThreadEnded(dict);
  return 0;
}
int DeviceCheck(DevDict*, const char16_t*) { return 0; }
bool Csample_applicationDlg::OnDeviceChange(std::uint32_t, std::uintptr_t) { return true; }
