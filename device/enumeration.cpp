// Walks the boards that expose the download driver's interface and hands each,
// with its interface path and location texts, to port naming.
//
// Each interface's location texts are those of the device that exposes it (the
// bus finds that device; the system does not list interfaces and devices in
// one order). Every size the bus reports is checked before it is used; an
// interface whose path cannot be read, or would not fit a slot, is skipped
// rather than cut.
#include "device/enumeration.h"

#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "common/trace.h"
#include "device/port_naming.h"
#include "platform/bus.h"

namespace {

constexpr std::uint32_t kPropertyUnits = 1024;  // the property buffer: 2048 bytes
constexpr std::size_t kLocationUnits = sizeof(DevInfo::wcLocationInfo) / sizeof(char16_t);
constexpr std::uint32_t kMaxPathBytes = sizeof(DevInfo::DevPath);  // terminator included

struct WalkTexts {
  const char16_t* in;
  const char16_t* setFail;
  const char16_t* detailFail;
  const char16_t* allocFail;
  const char16_t* walkEnd;
  const char16_t* end;
};

constexpr WalkTexts kAllTexts = {
    u"GetALLOpenDevice IN\n",
    u"GetALLOpenDevice - SetupDiGetClassDevs INVALID_HANDLE_VALUE\n",
    u"GetALLOpenDevice - SetupDiGetDeviceInterfaceDetail Fail\n",
    u"GetALLOpenDevice - pData mallocation FAIL\n",
    u"GetALLOpenDevice - SetupDiEnumDeviceInterfaces Return FALSE\n",
    u"GetALLOpenDevice END\n",
};

constexpr WalkTexts kSingleTexts = {
    u"GetSingleOpenDevice IN\n",
    u"GetSingleOpenDevice - SetupDiGetClassDevs INVALID_HANDLE_VALUE\n",
    u"GetSingleOpenDevice - SetupDiGetDeviceInterfaceDetail Fail\n",
    u"GetSingleOpenDevice - pData Mallocation Fail\n",
    u"GetSingleOpenDevice - SetupDiEnumDeviceInterfaces Return FALSE\n",
    u"GetSingleOpenDevice END\n",
};

enum class PathRead { Ok, Unreadable, NoMemory };

// The interface path of interface `index` in a zero-terminated heap block.
PathRead ReadInterfacePath(bus::Bus& bus, bus::DeviceInfoSet set, std::uint32_t index, char16_t** path) {
  *path = nullptr;
  std::uint32_t required = 0;
  if (bus.GetDeviceInterfaceDetail(set, index, nullptr, 0, &required)) return PathRead::Unreadable;
  if (required < sizeof(char16_t) || required > kMaxPathBytes) return PathRead::Unreadable;

  // One unit more than asked for, never written by the bus, keeps the text
  // terminated whatever it puts into the block.
  const std::size_t units = (required + 1) / sizeof(char16_t) + 1;
  auto* block = static_cast<char16_t*>(std::calloc(units, sizeof(char16_t)));
  if (block == nullptr) return PathRead::NoMemory;
  std::uint32_t again = 0;
  if (!bus.GetDeviceInterfaceDetail(set, index, block, required, &again) || block[0] == 0) {
    std::free(block);
    return PathRead::Unreadable;
  }
  *path = block;
  return PathRead::Ok;
}

// One location property of the device of interface `index`; an empty text
// when it is missing or the bus reports a size it cannot have written.
void ReadLocation(bus::Bus& bus, bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property,
                  char16_t* text) {
  std::memset(text, 0, kLocationUnits * sizeof(char16_t));
  char16_t buffer[kPropertyUnits + 1] = {};  // the spare unit keeps a full buffer terminated
  std::uint32_t required = 0;
  if (!bus.GetDeviceRegistryProperty(set, index, property, buffer, kPropertyUnits * sizeof(char16_t),
                                     &required)) {
    return;
  }
  if (required > kPropertyUnits * sizeof(char16_t)) return;
  buffer[required / sizeof(char16_t)] = 0;
  // A multi-string's first string ends at its first zero, as a plain string does.
  WStrCopy(text, kLocationUnits, buffer);
}

// `wanted` null: every device is handed over; otherwise only the one whose
// path equals it, ignoring case.
int Walk(DevDict* pDevDict, const char16_t* wanted, const WalkTexts& texts) {
  DebugTrace(texts.in);
  bus::Bus& bus = bus::Current();
  const bus::DeviceInfoSet set = bus.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  if (!sys::IsHeld(set)) {
    DebugTrace(texts.setFail);
    return -1;
  }

  for (std::uint32_t i = 0; bus.EnumDeviceInterfaces(set, i); ++i) {
    char16_t* path = nullptr;
    const PathRead read = ReadInterfacePath(bus, set, i, &path);
    if (read == PathRead::NoMemory) {
      DebugTrace(texts.allocFail);
      bus.DestroyDeviceInfoList(set);
      DebugTrace(texts.end);
      return -1;
    }
    if (read == PathRead::Unreadable) {
      DebugTrace(texts.detailFail);
      continue;
    }

    if (wanted == nullptr) {
      DebugTrace(u"DevicePath : %s\n", path);
    } else if (CompareNoCaseAZ(path, wanted) != 0) {
      DebugTrace(u"The device does not match the path - %s", path);
      std::free(path);
      continue;
    }

    char16_t locationInfo[kLocationUnits];
    char16_t locationPath[kLocationUnits];
    ReadLocation(bus, set, i, bus::SPDRP_LOCATION_INFORMATION, locationInfo);
    DebugTrace(wanted == nullptr ? u"LocationInfo : %s\n" : u"%s", locationInfo);
    ReadLocation(bus, set, i, bus::SPDRP_LOCATION_PATHS, locationPath);
    DebugTrace(wanted == nullptr ? u"LocationPath : %s\n" : u"%s", locationPath);

    CompareDevPath(path, locationInfo, locationPath, pDevDict);
    std::free(path);
  }

  DebugTrace(texts.walkEnd);
  bus.DestroyDeviceInfoList(set);
  DebugTrace(texts.end);
  return 0;
}

}  // namespace

int GetALLOpenDevice(DevDict* pDevDict) { return Walk(pDevDict, nullptr, kAllTexts); }

int GetSingleOpenDevice(DevDict* pDevDict, const char16_t* pDevPath) {
  // A missing path matches no device.
  return Walk(pDevDict, pDevPath != nullptr ? pDevPath : u"", kSingleTexts);
}

bool IsBoardOnBus(const char16_t* path) {
  bus::Bus& bus = bus::Current();
  const bus::DeviceInfoSet set = bus.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  // A bus that cannot be listed says nothing of the board: it is taken as present.
  if (!sys::IsHeld(set)) return true;
  bool found = false;
  for (std::uint32_t i = 0; !found && bus.EnumDeviceInterfaces(set, i); ++i) {
    char16_t* listed = nullptr;
    if (ReadInterfacePath(bus, set, i, &listed) != PathRead::Ok) continue;
    found = CompareNoCaseAZ(listed, path) == 0;
    std::free(listed);
  }
  bus.DestroyDeviceInfoList(set);
  return found;
}
