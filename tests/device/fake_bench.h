// A small bench for discovery tests: a bus whose enumeration and port-name
// answers each test shapes board by board (including answers the real system
// should never give), and an in-memory list view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/dev_info.h"
#include "platform/bus.h"
#include "platform/ui.h"

namespace devtest {

struct FakeDevice {
  std::u16string path;
  std::u16string port = u"COM3";  // the driver's text
  std::u16string locationInfo = u"Port_#0001.Hub_#0001";
  std::u16string locationPaths = u"PCIROOT(0)#USB(1)";  // units of a multi-string; "\0" separates
  bool hasLocationInfo = true;
  bool hasLocationPaths = true;
  bool openFails = false;
  bool portFails = false;           // the port-name request returns no bytes
  std::uint32_t portError = 0;      // its error then (0: kErrorGenFailure)
  std::uint32_t portBytes = 0;      // non-zero: claim this many bytes returned
  bool detailFails = false;         // the detail cannot be read
  std::uint32_t detailBytes = 0;    // non-zero: the size the detail query claims
  std::uint32_t propertyBytes = 0;  // non-zero: the size a property read claims
  bool present = true;              // enumerated
};

class FakeBus : public bus::Bus {
 public:
  // Installs itself as the process's bus while it lives.
  FakeBus();
  ~FakeBus() override;

  void Add(const FakeDevice& device);
  // Edits a device under the bus's lock.
  void Edit(std::size_t index, const std::function<void(FakeDevice&)>& edit);
  void FailClassDevs(bool fail) { failClassDevs_ = fail; }
  // Called inside every port-name request (tests widen race windows with it).
  void OnPortRequest(std::function<void(const std::u16string& path)> hook);

  int SetsOpen() const { return setsOpen_.load(); }
  int HandlesOpen() const { return handlesOpen_.load(); }
  int Opens() const { return opens_.load(); }

  bus::DeviceInfoSet GetClassDevs(const bus::Guid& interfaceClass) override;
  bool EnumDeviceInterfaces(bus::DeviceInfoSet set, std::uint32_t index) override;
  bool GetDeviceInterfaceDetail(bus::DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool GetDeviceRegistryProperty(bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                 void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) override;
  bool DestroyDeviceInfoList(bus::DeviceInfoSet set) override;
  sys::Handle Open(const char16_t* path, bool overlapped) override;
  bool Close(sys::Handle device) override;
  bool DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes,
                       void* out, std::uint32_t outBytes, std::uint32_t* returned,
                       bus::Overlapped* ov) override;
  bool Write(sys::Handle, const void*, std::uint32_t, bus::Overlapped*) override { return false; }
  bool Read(sys::Handle, void*, std::uint32_t, bus::Overlapped*) override { return false; }
  bool GetOverlappedResult(sys::Handle, bus::Overlapped*, std::uint32_t*, bool) override { return false; }
  bool CancelIo(sys::Handle) override { return false; }
  void* RegisterDeviceNotification(ui::Hwnd, const bus::Guid&) override { return nullptr; }
  bool UnregisterDeviceNotification(void*) override { return false; }

 private:
  // The devices present when the set was made (the snapshot a real set keeps).
  std::vector<FakeDevice> Snapshot(bus::DeviceInfoSet set) const;
  const FakeDevice* Find(const std::u16string& path) const;

  mutable std::mutex mu_;
  std::vector<FakeDevice> devices_;
  std::vector<std::vector<FakeDevice>> sets_;
  std::vector<std::u16string> openPaths_;  // index + 1 is the handle
  std::function<void(const std::u16string&)> portHook_;
  std::atomic<bool> failClassDevs_{false};
  std::atomic<int> setsOpen_{0};
  std::atomic<int> handlesOpen_{0};
  std::atomic<int> opens_{0};
};

// The device list as an in-memory report view, safe from any thread.
class FakeListWindow : public ui::DialogWindow {
 public:
  std::vector<std::vector<std::u16string>> Rows() const;

  ui::Hwnd Handle() const override { return nullptr; }
  void End(std::intptr_t) override {}
  bool HasControl(int) const override { return true; }
  std::u16string GetText(int) const override { return {}; }
  void SetText(int, const char16_t*) override {}
  bool IsChecked(int) const override { return false; }
  bool AppendSystemMenu(std::uint32_t, const char16_t*) override { return false; }
  void SetIcon(int) override {}
  bool ShowOpenFileDialog(const ui::OpenFileRequest&, ui::OpenFileResult*) override { return false; }
  int ListInsertColumn(int, int index, const char16_t*, int) override { return index; }
  void ListSetExtendedStyle(int, std::uint32_t) override {}
  int ListGetItemCount(int) const override;
  int ListInsertItem(int, int index, const char16_t* text) override;
  bool ListSetItemText(int, int row, int column, const char16_t* text) override;
  std::u16string ListGetItemText(int, int row, int column) const override;
  bool ListDeleteItem(int, int row) override;
  int EditGetLineCount(int) const override { return 0; }
  int EditGetTextLength(int) const override { return 0; }
  void EditSetFocus(int) override {}
  void EditSetSel(int, int, int) override {}
  void EditScrollCaret(int) override {}
  void EditReplaceSel(int, const char16_t*, bool) override {}
  bool PaintIconIfMinimized(int) override { return false; }
  ui::LResult IconResult(int) override { return 0; }

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<std::u16string>> rows_;
};

// A device table over a FakeListWindow, as the dialog sets it up.
struct Table {
  Table();
  ~Table();
  FakeListWindow window;
  ui::ListView list{&window, 1000};
  DevDict dict{};
  DevInfo& Slot(int i) { return dict.hHandleInfo[i]; }
};

// For test messages.
std::string U8(std::u16string_view text);
// A to Z in lower case.
std::u16string Lower(std::u16string text);

// Board i of a bench: path, port and location texts that name it.
FakeDevice Board(int i);

}  // namespace devtest
