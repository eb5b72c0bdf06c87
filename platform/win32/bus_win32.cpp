// The real bus: the download driver through the system's calls.
//
// Driver and system quirks handled here:
// - A cancelled transfer completes with ERROR_OPERATION_ABORTED on Windows,
//   where the driver's own failures complete with ERROR_GEN_FAILURE. The
//   program reads both the same way, so the result reports the one code.
// - The worker's device handle is overlapped, yet it makes one control request
//   without an OVERLAPPED. On an overlapped handle such a request may still
//   complete later, into a buffer the caller believes finished with; so every
//   control request here carries an OVERLAPPED of ours and is awaited before
//   the call returns.
// - A transfer's event may be signalled by another thread (a removal wakes the
//   worker) while the transfer is still pending; waiting for its result then
//   waits for the transfer itself, not only for the event.
// - A control request the caller waits for runs on heap buffers of its own.
//   A driver may ignore the cancel that ends the wait; the request is then
//   abandoned with its buffers left allocated on purpose, since the driver may
//   still write into them whenever it finally completes. Such a request keeps
//   the board's exclusive open held until then, and a thread that exits with
//   it still pending has it cancelled again, after which Windows waits for it
//   (for minutes) before detaching it: callers that must stay responsive make
//   such requests on a thread of their own.
// - A device information set does not remember its interface class; the class
//   of each open set is kept beside it.
// - Windows does not promise that a set lists its interfaces in the order of
//   its device elements, so a property is read from the element that the
//   interface's own detail names, not from the element of the same index.
#include "platform/win32/bus_win32.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// The seam's constants, taken before the system headers make their names macros.
namespace {
constexpr std::uint32_t kSeamLocationInformation = bus::SPDRP_LOCATION_INFORMATION;
constexpr std::uint32_t kSeamLocationPaths = bus::SPDRP_LOCATION_PATHS;
constexpr std::uint32_t kSeamDevTypInterface = bus::DBT_DEVTYP_DEVICEINTERFACE;
constexpr std::uint32_t kSeamArrival = bus::DBT_DEVICEARRIVAL;
constexpr std::uint32_t kSeamRemoveComplete = bus::DBT_DEVICEREMOVECOMPLETE;
constexpr std::uint32_t kSeamDeviceChange = bus::WM_DEVICECHANGE;
}  // namespace

#include "platform/win32/bus_win32_calls.h"
#include "platform/win32/win32_api.h"

namespace bus::win32 {
namespace {

static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(offsetof(Guid, Data4) == offsetof(GUID, Data4));

static_assert(sizeof(Overlapped) == sizeof(OVERLAPPED));
static_assert(offsetof(Overlapped, Internal) == offsetof(OVERLAPPED, Internal));
static_assert(offsetof(Overlapped, InternalHigh) == offsetof(OVERLAPPED, InternalHigh));
static_assert(offsetof(Overlapped, Offset) == offsetof(OVERLAPPED, Offset));
static_assert(offsetof(Overlapped, OffsetHigh) == offsetof(OVERLAPPED, OffsetHigh));
static_assert(offsetof(Overlapped, hEvent) == offsetof(OVERLAPPED, hEvent));

static_assert(sizeof(bus::DEV_BROADCAST_HDR) == sizeof(::DEV_BROADCAST_HDR));
static_assert(offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) ==
              offsetof(::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid));
static_assert(offsetof(bus::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ==
              offsetof(::DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
static_assert(sizeof(bus::DEV_BROADCAST_DEVICEINTERFACE_W) == sizeof(::DEV_BROADCAST_DEVICEINTERFACE_W));

static_assert(kSeamLocationInformation == SPDRP_LOCATION_INFORMATION);
static_assert(kSeamLocationPaths == SPDRP_LOCATION_PATHS);
static_assert(kSeamDevTypInterface == DBT_DEVTYP_DEVICEINTERFACE);
static_assert(kSeamArrival == DBT_DEVICEARRIVAL);
static_assert(kSeamRemoveComplete == DBT_DEVICEREMOVECOMPLETE);
static_assert(kSeamDeviceChange == WM_DEVICECHANGE);
static_assert(bus::IOCTL_GET_DEVICE_INFO == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED,
                                                     FILE_READ_ACCESS | FILE_WRITE_ACCESS));
static_assert(bus::IOCTL_GET_COMPORT_NAME == CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED,
                                                      FILE_READ_ACCESS | FILE_WRITE_ACCESS));

constexpr DWORD kPollMs = 20;

GUID ToGuid(const Guid& g) {
  GUID out;
  std::memcpy(&out, &g, sizeof out);
  return out;
}

LPOVERLAPPED Ov(Overlapped* ov) { return reinterpret_cast<LPOVERLAPPED>(ov); }

bool Pending(const Overlapped* ov) {
  return reinterpret_cast<const volatile Overlapped*>(ov)->Internal == static_cast<ULONG_PTR>(STATUS_PENDING);
}
bool Pending(const OVERLAPPED* ov) {
  return reinterpret_cast<const volatile OVERLAPPED*>(ov)->Internal == static_cast<ULONG_PTR>(STATUS_PENDING);
}

// A control request's OVERLAPPED and buffers, owned by the request until it
// has ended.
struct ControlRequest {
  OVERLAPPED ov;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
};

class Win32Bus final : public Bus {
 public:
  explicit Win32Bus(const SystemCalls& calls) : calls_(calls) {}

  DeviceInfoSet GetClassDevs(const Guid& interfaceClass) override {
    const GUID g = ToGuid(interfaceClass);
    HDEVINFO set = calls_.GetClassDevs(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
      std::lock_guard<std::mutex> guard(lock_);
      classes_[set] = g;
    }
    return set;
  }

  bool EnumDeviceInterfaces(DeviceInfoSet set, std::uint32_t index) override {
    SP_DEVICE_INTERFACE_DATA data;
    return Interface(set, index, &data);
  }

  bool GetDeviceInterfaceDetail(DeviceInfoSet set, std::uint32_t index, char16_t* path,
                                std::uint32_t capacityBytes, std::uint32_t* required) override {
    SP_DEVICE_INTERFACE_DATA data;
    if (!Interface(set, index, &data)) return false;
    DWORD detailBytes = 0;
    calls_.GetDeviceInterfaceDetail(set, &data, nullptr, 0, &detailBytes, nullptr);
    constexpr DWORD kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    if (detailBytes <= kPathOffset) {
      if (::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    const DWORD pathBytes = detailBytes - kPathOffset;
    if (required != nullptr) *required = pathBytes;
    if (path == nullptr || capacityBytes < pathBytes) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::vector<std::uint8_t> buffer(detailBytes + sizeof(wchar_t));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!calls_.GetDeviceInterfaceDetail(set, &data, detail, detailBytes, nullptr, nullptr)) return false;
    std::memcpy(path, detail->DevicePath, pathBytes);
    path[pathBytes / sizeof(char16_t) - 1] = u'\0';
    return true;
  }

  bool GetDeviceRegistryProperty(DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                                 void* buffer, std::uint32_t capacityBytes, std::uint32_t* required) override {
    SP_DEVINFO_DATA info;
    if (!DeviceOfInterface(set, index, &info)) return false;
    DWORD needed = 0;
    const BOOL ok = calls_.GetDeviceRegistryProperty(set, &info, property, nullptr, static_cast<PBYTE>(buffer),
                                                     capacityBytes, &needed);
    if (required != nullptr) *required = needed;
    return ok != FALSE;
  }

  bool DestroyDeviceInfoList(DeviceInfoSet set) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      classes_.erase(set);
    }
    return calls_.DestroyDeviceInfoList(set) != FALSE;
  }

  sys::Handle Open(const char16_t* path, bool overlapped) override {
    if (path == nullptr) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  }

  bool Close(sys::Handle device) override {
    if (!sys::IsHeld(device)) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    return ::CloseHandle(device) != FALSE;
  }

  bool DeviceIoControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes,
                       void* out, std::uint32_t outBytes, std::uint32_t* returned, Overlapped* ov) override {
    if (returned != nullptr) *returned = 0;
    if (ov != nullptr) {
      DWORD got = 0;
      const BOOL ok =
          calls_.DeviceIoControl(device, code, const_cast<void*>(in), inBytes, out, outBytes, &got, Ov(ov));
      if (returned != nullptr && ok) *returned = got;
      return ok != FALSE;
    }
    std::uint32_t got = 0;
    if (!AwaitControl(device, code, in, inBytes, out, outBytes, &got)) return false;
    if (returned != nullptr) *returned = got;
    return true;
  }

  bool Write(sys::Handle device, const void* data, std::uint32_t bytes, Overlapped* ov) override {
    DWORD done = 0;
    return ::WriteFile(device, data, bytes, ov != nullptr ? nullptr : &done, Ov(ov)) != FALSE;
  }

  bool Read(sys::Handle device, void* buffer, std::uint32_t bytes, Overlapped* ov) override {
    DWORD done = 0;
    return ::ReadFile(device, buffer, bytes, ov != nullptr ? nullptr : &done, Ov(ov)) != FALSE;
  }

  bool GetOverlappedResult(sys::Handle device, Overlapped* ov, std::uint32_t* transferred, bool wait) override {
    if (ov == nullptr) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // Wait for the transfer itself: its event may have been signalled (and
    // consumed) by someone else while it is still pending.
    while (wait && Pending(ov)) {
      ::WaitForSingleObject(ov->hEvent != nullptr ? ov->hEvent : device, kPollMs);
    }
    DWORD n = 0;
    const BOOL ok = calls_.GetOverlappedResult(device, Ov(ov), &n, FALSE);
    if (!ok && ::GetLastError() == ERROR_OPERATION_ABORTED) ::SetLastError(ERROR_GEN_FAILURE);
    if (transferred != nullptr) *transferred = ok ? n : 0;
    return ok != FALSE;
  }

  bool CancelIo(sys::Handle device) override { return calls_.CancelIo(device) != FALSE; }

  void* RegisterDeviceNotification(ui::Hwnd window, const Guid& interfaceClass) override {
    ::DEV_BROADCAST_DEVICEINTERFACE_W filter;
    std::memset(&filter, 0, sizeof filter);
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = ToGuid(interfaceClass);
    return ::RegisterDeviceNotificationW(static_cast<HWND>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  bool UnregisterDeviceNotification(void* registration) override {
    return registration != nullptr && ::UnregisterDeviceNotification(registration) != FALSE;
  }

 private:
  static const wchar_t* W(const char16_t* s) { return ::win32::W(s); }

  bool Interface(DeviceInfoSet set, std::uint32_t index, SP_DEVICE_INTERFACE_DATA* data) {
    GUID g;
    {
      std::lock_guard<std::mutex> guard(lock_);
      const auto it = classes_.find(set);
      if (it == classes_.end()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
      }
      g = it->second;
    }
    std::memset(data, 0, sizeof *data);
    data->cbSize = sizeof *data;
    return calls_.EnumDeviceInterfaces(set, nullptr, &g, index, data) != FALSE;
  }

  // The device element that exposes interface `index`.
  bool DeviceOfInterface(DeviceInfoSet set, std::uint32_t index, SP_DEVINFO_DATA* info) {
    SP_DEVICE_INTERFACE_DATA data;
    if (!Interface(set, index, &data)) return false;
    DWORD detailBytes = 0;
    calls_.GetDeviceInterfaceDetail(set, &data, nullptr, 0, &detailBytes, nullptr);
    detailBytes = std::max<DWORD>(detailBytes, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    std::vector<std::uint8_t> buffer(detailBytes);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    return calls_.GetDeviceInterfaceDetail(set, &data, detail, detailBytes, nullptr, info) != FALSE;
  }

  // A control request awaited here: at most kSyncControlLimitMs, then
  // cancelled and awaited kCancelGraceMs more; a request still pending then is
  // abandoned to the driver with its buffers. Fails with ERROR_GEN_FAILURE
  // when it was cancelled or abandoned.
  bool AwaitControl(sys::Handle device, std::uint32_t code, const void* in, std::uint32_t inBytes, void* out,
                    std::uint32_t outBytes, std::uint32_t* returned) {
    auto request = std::make_unique<ControlRequest>();
    std::memset(&request->ov, 0, sizeof request->ov);
    const auto* inBegin = static_cast<const std::uint8_t*>(in);
    if (in != nullptr) request->in.assign(inBegin, inBegin + inBytes);
    request->out.resize(out != nullptr ? outBytes : 0);
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return false;
    request->ov.hEvent = event;

    DWORD got = 0;
    BOOL ok = calls_.DeviceIoControl(device, code, in != nullptr ? request->in.data() : nullptr, inBytes,
                                     out != nullptr ? request->out.data() : nullptr, outBytes, &got, &request->ov);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
      if (sys::WaitForSingleObject(event, kSyncControlLimitMs) != sys::kWaitObject0) {
        // This request only: CancelIo would also end every other request
        // of the handle, and only those this thread issued.
        calls_.CancelIoEx(device, &request->ov);
        if (sys::WaitForSingleObject(event, kCancelGraceMs) != sys::kWaitObject0 && Pending(&request->ov)) {
          // The driver holds the request and will not let go: leave it
          // everything it may still write into. The event stays open too, as
          // the driver signals it when the request ends at last.
          request.release();
          ::SetLastError(ERROR_IO_PENDING);
          return false;
        }
      }
      ok = calls_.GetOverlappedResult(device, &request->ov, &got, FALSE);
    }
    const DWORD err = ::GetLastError();
    ::CloseHandle(event);
    if (!ok) {
      ::SetLastError(err == ERROR_OPERATION_ABORTED ? ERROR_GEN_FAILURE : err);
      return false;
    }
    if (got > outBytes) got = outBytes;
    if (got > 0) std::memcpy(out, request->out.data(), got);
    *returned = got;
    return true;
  }

  SystemCalls calls_;
  std::mutex lock_;
  std::map<DeviceInfoSet, GUID> classes_;
};

}  // namespace

SystemCalls RealSystemCalls() {
  SystemCalls calls;
  calls.GetClassDevs = &::SetupDiGetClassDevsW;
  calls.EnumDeviceInterfaces = &::SetupDiEnumDeviceInterfaces;
  calls.GetDeviceInterfaceDetail = &::SetupDiGetDeviceInterfaceDetailW;
  calls.GetDeviceRegistryProperty = &::SetupDiGetDeviceRegistryPropertyW;
  calls.DestroyDeviceInfoList = &::SetupDiDestroyDeviceInfoList;
  calls.DeviceIoControl = &::DeviceIoControl;
  calls.CancelIo = &::CancelIo;
  calls.CancelIoEx = &::CancelIoEx;
  calls.GetOverlappedResult = &::GetOverlappedResult;
  return calls;
}

Bus& RealBus() {
  static auto* bus = new Win32Bus(RealSystemCalls());  // used by threads that may outlive main
  return *bus;
}

std::unique_ptr<Bus> MakeRealBus() { return MakeRealBus(RealSystemCalls()); }

std::unique_ptr<Bus> MakeRealBus(const SystemCalls& calls) { return std::make_unique<Win32Bus>(calls); }

}  // namespace bus::win32
