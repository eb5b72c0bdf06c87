// The bus seam: the boards' USB download driver as the program uses it.
//
// Shaped like the Windows calls it stands for (SetupDi enumeration, CreateFileW,
// DeviceIoControl, overlapped WriteFile/ReadFile, GetOverlappedResult, CancelIo,
// device-interface notifications), so the code above reads as the driver is used.
// Implementations: the real driver on Windows (platform/win32/bus_win32.cpp) and
// the simulated bench (sim/sim_bus.cpp) everywhere.
//
// Driver facts every implementation keeps:
// - one device interface of GUID_DEVINTERFACE_USB_DOWNLOAD per board; its path is
//   the board's identity and file name, and a board that re-enumerates on the
//   same port comes back under the same path;
// - the open is exclusive (share mode 0): a second open fails with a sharing error;
// - one write carries one unit (packet, chunk or text) and one read returns one
//   whole reply; a completion with 0 bytes is a failure;
// - a cancelled or failed transfer completes with 0 bytes and the error
//   kErrorGenFailure (the real driver may say kErrorOperationAborted instead).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sys.h"
#include "platform/ui.h"

namespace bus {

struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
bool operator==(const Guid& a, const Guid& b);

// {8E120C45-4968-4188-BA19-9A82361C8FA8}
extern const Guid GUID_DEVINTERFACE_USB_DOWNLOAD;

constexpr std::uint32_t IOCTL_GET_DEVICE_INFO = 0x0022E004;
constexpr std::uint32_t IOCTL_GET_COMPORT_NAME = 0x0022E008;

// Same layout as the Win32 OVERLAPPED on 64-bit Windows, so the real bus passes it
// through unchanged. The simulated bus keeps its request in Internal.
struct Overlapped {
  std::uintptr_t Internal;
  std::uintptr_t InternalHigh;
  std::uint32_t Offset;
  std::uint32_t OffsetHigh;
  sys::Handle hEvent;
};
static_assert(sizeof(Overlapped) == 32, "Overlapped must match the 64-bit OVERLAPPED");

// SetupDi property codes.
constexpr std::uint32_t SPDRP_LOCATION_INFORMATION = 13;
constexpr std::uint32_t SPDRP_LOCATION_PATHS = 35;

// WM_DEVICECHANGE event types and records, laid out as the system's.
constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr std::uint32_t DBT_DEVTYP_VOLUME = 2;
constexpr std::uint32_t DBT_DEVTYP_PORT = 3;
constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

struct DEV_BROADCAST_HDR {
  std::uint32_t dbch_size;
  std::uint32_t dbch_devicetype;
  std::uint32_t dbch_reserved;
};
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  std::uint32_t dbcc_size;
  std::uint32_t dbcc_devicetype;
  std::uint32_t dbcc_reserved;
  Guid dbcc_classguid;
  char16_t dbcc_name[1];  // zero-terminated; the record is allocated longer
};

using DeviceInfoSet = sys::Handle;

class Bus {
 public:
  virtual ~Bus() = default;

  // --- enumeration (SetupDiGetClassDevsW and friends) ---
  // Returns the set of present devices of the interface class, or
  // sys::InvalidHandle() with the error.
  virtual DeviceInfoSet GetClassDevs(const Guid& interfaceClass) = 0;
  // True when interface `index` exists; false with kErrorNoMoreItems past the end.
  virtual bool EnumDeviceInterfaces(DeviceInfoSet set, std::uint32_t index) = 0;
  // Interface detail (the interface path, zero-terminated UTF-16). With a buffer
  // too small (or none) returns false with kErrorInsufficientBuffer and the
  // bytes required in *required. `capacityBytes` counts bytes of `path`.
  virtual bool GetDeviceInterfaceDetail(DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                        std::uint32_t capacityBytes, std::uint32_t* required) = 0;
  // A registry property of the device that exposes interface `index` (a string
  // or multi-string, UTF-16). Returns false with the error when missing or too large for the
  // buffer; *required gets the bytes the property needs.
  virtual bool GetDeviceRegistryProperty(DeviceInfoSet set, std::uint32_t index,
                                         std::uint32_t property, void* buffer,
                                         std::uint32_t capacityBytes, std::uint32_t* required) = 0;
  virtual bool DestroyDeviceInfoList(DeviceInfoSet set) = 0;

  // --- device I/O ---
  // Opens a device exclusively for reading and writing; `overlapped` selects
  // overlapped I/O. Returns the handle, or sys::InvalidHandle() with the error.
  virtual sys::Handle Open(const char16_t* path, bool overlapped) = 0;
  // Closes a device handle. Outstanding transfers complete as cancelled.
  virtual bool Close(sys::Handle device) = 0;
  // A control request. With `ov` null it completes before returning: true and
  // *returned on success, false with the error. With `ov` it may return false
  // with kErrorIoPending and complete later by signalling ov->hEvent.
  virtual bool DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in,
                               std::uint32_t inBytes, void* out, std::uint32_t outBytes,
                               std::uint32_t* returned, Overlapped* ov) = 0;
  // Overlapped write of one unit: true when done at once; false with
  // kErrorIoPending when started (completion signals ov->hEvent); false with any
  // other error when it failed. The buffer must stay valid until completion.
  virtual bool Write(sys::Handle device, const void* data, std::uint32_t bytes, Overlapped* ov) = 0;
  // Overlapped read of one reply of at most `bytes`; results as Write.
  virtual bool Read(sys::Handle device, void* buffer, std::uint32_t bytes, Overlapped* ov) = 0;
  // The result of a transfer: true and *transferred when it succeeded; false
  // with the error when it failed (0 bytes), or with kErrorIoIncomplete when it
  // is still pending and `wait` is false.
  virtual bool GetOverlappedResult(sys::Handle device, Overlapped* ov, std::uint32_t* transferred,
                                   bool wait) = 0;
  // Cancels every transfer the calling thread started on the handle; they
  // complete with 0 bytes and kErrorGenFailure.
  virtual bool CancelIo(sys::Handle device) = 0;

  // --- notifications ---
  // Registers `window` for arrival and removal notices of the interface class:
  // WM_DEVICECHANGE sent to the window with a DEV_BROADCAST_DEVICEINTERFACE_W
  // that lives for the duration of the call. Returns a registration or null.
  virtual void* RegisterDeviceNotification(ui::Hwnd window, const Guid& interfaceClass) = 0;
  virtual bool UnregisterDeviceNotification(void* registration) = 0;
};

// The bus the program uses. Set once before the dialog starts.
Bus& Current();
void SetCurrent(Bus* bus);

}  // namespace bus
