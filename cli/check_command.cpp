// velastro-cli check: reads a script with the same reader as Start, quietly,
// and prints the records it yields or the first fault.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/run_command.h"
#include "platform/sys.h"
#include "script/script_reader.h"
#include "transfer/device_packet.h"

namespace cli {
namespace {

std::string Narrow(const std::u16string& s) { return sys::WideToAnsi(s); }

std::string PayloadText(const CommandRecord& r) {
  if (r.pData == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(r.pData), strnlen(reinterpret_cast<const char*>(r.pData), r.dwDataSize));
}

std::string Describe(const CommandRecord& r) {
  char buf[512];
  switch (r.dwFlags) {
    case 0: return "(empty)";
    case CMDF_WAIT: return "wait      re-enumeration";
    case CMDF_FASTBOOT:
      std::snprintf(buf, sizeof buf, "fastboot  \"%s\" (%u bytes)", PayloadText(r).c_str(), r.dwDataSize);
      return buf;
    case CMDF_FASTBOOT | CMDF_FILE: return "download  " + PayloadText(r);
    case CMDF_FRAMED | CMDF_FILE: return "framed    " + PayloadText(r);
    case CMDF_PACKET | CMDF_FILE: return "raw       " + PayloadText(r);
    default: break;
  }
  if ((r.dwFlags & CMDF_PACKET) != 0 && r.pData != nullptr && r.dwDataSize >= sizeof(DevicePacket)) {
    DevicePacket p;
    std::memcpy(&p, r.pData, sizeof p);
    const char16_t* name = CommandName(p.bCommand);
    std::string text = "packet    " + (name ? Narrow(name) : "reboot request") + " (" + std::to_string(p.bCommand) + ")";
    if (p.bCommand == OXA_DNLOAD) {
      std::snprintf(buf, sizeof buf, " storage %u partitions %u partition %u address 0x%" PRIx64, p.bStorageType,
                    p.bPartitionCount, p.bPartition, p.qwAddress);
      text += buf;
    }
    if (p.bCommand == OXA_DNLOAD || p.bCommand == OXA_STORE) text += " image " + std::to_string(p.qwImageSize) + " bytes";
    return text;
  }
  std::snprintf(buf, sizeof buf, "kind 0x%02x", r.dwFlags);
  return buf;
}

}  // namespace

int CheckScript(const Options& o) {
  std::error_code ec;
  const std::filesystem::path script = std::filesystem::absolute(o.script, ec);
  if (ec || !std::filesystem::is_regular_file(script)) {
    std::fprintf(stderr, "velastro-cli: cannot read script %s\n", o.script.c_str());
    return 2;
  }
  const std::u16string path = script.u16string();
  const std::u16string folder = script.parent_path().u16string();
  CommandRecord* list = nullptr;
  std::int32_t size = 0;
  ScriptReport report;
  const int rc = ReadCommandScript(path.c_str(), folder.c_str(), QuietScriptOptions(), &list, &size, &report);
  int exitCode = 0;
  if (rc != 0 || report.bFailed) {
    const ScriptFault& f = report.fault;
    if (f.nLine > 0)
      std::printf("%s: line %d: %s\n  %s\n", o.script.c_str(), f.nLine, Narrow(f.strReason).c_str(),
                  Narrow(f.strLine).c_str());
    else
      std::printf("%s: %s\n", o.script.c_str(), f.strReason.empty() ? "cannot be read" : Narrow(f.strReason).c_str());
    for (const ScriptMessage& m : report.messages)
      std::printf("  message \"%s\": %s\n", Narrow(m.caption).c_str(), Narrow(m.text).c_str());
    exitCode = 2;
  } else if (o.command == Command::Check) {
    const std::uint64_t count = CommandCount(static_cast<std::uint64_t>(size));
    std::printf("%-4s %-5s %-60s %8s %8s %4s %4s\n", "#", "KIND", "STEP", "TIMEOUT", "DELAY", "RESP", "SKIP");
    for (std::uint64_t i = 0; i < count; ++i) {
      const CommandRecord& r = list[i];
      std::printf("%-4" PRIu64 " 0x%02x  %-60s %7us %6ums %4u %4u\n", i, r.dwFlags, Describe(r).c_str(), r.dwTimeout,
                  r.dwDelay, r.bReadResponse, r.dwSkipOnError);
    }
    std::printf("%" PRIu64 " record(s)\n", count);
  }
  ReleaseCommandList(list, size);
  return exitCode;
}

}  // namespace cli
