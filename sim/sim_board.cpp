// Names, defaults and the ready-made board of a simulated bench.
#include <cstdio>

#include "sim/sim_board.h"

namespace sim {
namespace {

// Copies each char into one UTF-16 unit without decoding, so the input must be ASCII.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Lower-case hex, padded with zeros to at least `digits`; a longer value keeps all its digits. The
// buffer holds the 16 digits of a full 64-bit value and the terminator.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Pads as Hex does, in decimal: Dec(3, 4) gives "0003".
std::string Dec(int value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*d", digits, value);
  return text;
}

}  // namespace

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kBootRom: return "boot ROM";
    case Stage::kBootLoader: return "boot loader";
    case Stage::kFastboot: return "fastboot";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // warn when a new stage has no name.
  return "?";
}

const char* UnitName(Unit unit) {
  switch (unit) {
    case Unit::kAny: return "any";
    case Unit::kPacket: return "packet";
    case Unit::kFramedImage: return "framed image";
    case Unit::kRawImage: return "raw image";
    case Unit::kFastbootCommand: return "fastboot command";
    case Unit::kDownload: return "download";
    case Unit::kReply: return "reply";
    case Unit::kDeviceInfo: return "device info";
  }
  return "?";
}

// These are the same words ParseFault accepts as KIND, so a new or renamed kind has to change in
// both places.
const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kUnplug: return "unplug";
    case FaultKind::kStall: return "stall";
    case FaultKind::kZeroBytes: return "zero";
    case FaultKind::kShortReply: return "short";
    case FaultKind::kEmptyReply: return "empty";
    case FaultKind::kGarbageReply: return "garbage";
    case FaultKind::kResponseCode: return "resp";
    case FaultKind::kNeverReturn: return "noreturn";
    case FaultKind::kOtherPath: return "otherpath";
    case FaultKind::kLateReturn: return "late";
    case FaultKind::kSlowOpen: return "slowopen";
    case FaultKind::kLateNotice: return "latenotice";
  }
  return "?";
}

std::map<std::string, std::string> DefaultPartitions() {
  return {{"boot", "raw"},       {"recovery", "raw"}, {"dtbo", "raw"},
          {"misc", "raw"},       {"bootloader", "raw"}, {"system", "ext4"},
          {"vendor", "ext4"},    {"userdata", "ext4"}, {"cache", "ext4"}};
}

// Everything that identifies the board comes from index, so boards sharing a bus need different
// indexes. Index 2 gives SIM2 in the path, COM12, Port_#0003, USB(3) and HS03. Fields not set here
// keep the defaults of BoardConfig.
BoardConfig MakeBoardConfig(int index) {
  const std::string n = std::to_string(index);
  // Hub ports count from 1 while boards count from 0; the location text and both location paths
  // use the same shifted number, so they agree on the port.
  const std::string hubPort = std::to_string(index + 1);
  BoardConfig c;
  c.path = u"\\\\?\\USB#VID_1209&PID_0001#SIM" + Widen(n) + u"#{8e120c45-4968-4188-ba19-9a82361c8fa8}";
  c.comPort = u"\\Device\\COM" + Widen(std::to_string(10 + index));
  c.locationInfo = u"Port_#" + Widen(Dec(index + 1, 4)) + u".Hub_#0001";
  c.locationPaths = {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + Widen(hubPort) + u")",
                     u"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS" + Widen(Dec(index + 1, 2)) + u")"};
  c.deviceInfo = u"SIMAP-0001 SIM" + Widen(n);
  // The same text as the SIM part of the path, so a fastboot serial can be matched to its board on
  // the bus.
  c.serialno = "SIM" + n;
  return c;
}

std::string RomImageName(std::uint32_t loadAddress) { return "rom@" + Hex(loadAddress, 8); }

// Eight digits is a minimum: 0x2021400 gives "store@02021400", while 0x100000000 gives
// "store@100000000".
std::string StoreImageName(std::uint64_t address) { return "store@" + Hex(address, 8); }

// Storage 2, count 0, partition 5 and address 0x80000000 give "dnload:2:-@80000000". With a count
// of 0 the partition number is dropped, so packets that differ only in it share one name.
std::string DnloadImageName(std::uint8_t storage, std::uint8_t partitionCount, std::uint8_t partition,
                            std::uint64_t address) {
  // to_string takes the byte as an integer and writes its decimal digits; appended directly, it
  // would become a single character.
  const std::string part = partitionCount == 0 ? std::string("-") : std::to_string(partition);
  return "dnload:" + std::to_string(storage) + ":" + part + "@" + Hex(address, 8);
}

}  // namespace sim
