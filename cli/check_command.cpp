// velastro-cli check: reads a script with the same reader as Start, quietly,
// and prints the records it yields or the first fault. It also warns about
// words the reader takes without complaint but most likely not as meant.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/run_command.h"
#include "imageformat/decoded_images.h"
#include "imageformat/image_summary.h"
#include "cli/script_lint.h"
#include "common/utf8_path.h"
#include "platform/sys.h"
#include "script/directives.h"
#include "script/script_lines.h"
#include "script/script_reader.h"
#include "transfer/device_packet.h"

namespace cli {
namespace {

std::string Narrow(const std::u16string& s) { return sys::WideToUtf8(s); }

// Stops at the first zero byte or at dwDataSize, whichever comes first, so a payload without a
// terminator is never read past its end. A record with no payload gives an empty text.
std::string PayloadText(const CommandRecord& r) {
  if (r.pData == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(r.pData), strnlen(reinterpret_cast<const char*>(r.pData), r.dwDataSize));
}

// The STEP column's text. Whole flag combinations are matched first; what is left is either a
// packet whose fields can be read or a bare flag value in hex. Kind words are padded to ten
// characters, and FitStep relies on that width when it shortens a path.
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
  // A payload shorter than DevicePacket is not decoded and falls through to the hex text below.
  // The copy into a local gives properly aligned fields whatever the address of the payload.
  if ((r.dwFlags & CMDF_PACKET) != 0 && r.pData != nullptr && r.dwDataSize >= sizeof(DevicePacket)) {
    DevicePacket p;
    std::memcpy(&p, r.pData, sizeof p);
    const char16_t* name = CommandName(p.bCommand);
    std::string text = "packet    " + (name ? Narrow(name) : "reboot request") + " (" + std::to_string(p.bCommand) + ")";
    if (p.bCommand == OXA_DNLOAD) {
      std::snprintf(buf, sizeof buf, " storage %u partition %u of %u address 0x%" PRIx64, p.bStorageType,
                    p.bPartition, p.bPartitionCount, p.qwAddress);
      text += buf;
    }
    if (p.bCommand == OXA_DNLOAD || p.bCommand == OXA_STORE) text += " image " + std::to_string(p.qwImageSize) + " bytes";
    return text;
  }
  std::snprintf(buf, sizeof buf, "kind 0x%02x", r.dwFlags);
  return buf;
}

// A long step must not push the numbers out of their columns. A path loses
// its start (its file name tells most); anything else its end, so that a
// packet's storage and partition always show.
std::string FitStep(const std::string& text, std::size_t width, bool isPath) {
  // Both cuts give exactly `width` bytes. With width 56, a path keeps its 10 leading bytes, the
  // mark and its last 45 bytes; other text keeps 55 bytes and the mark. A path needs a width above
  // 11, or nothing of it would be left.
  if (text.size() <= width) return text;
  if (!isPath) return text.substr(0, width - 1) + "~";
  const std::size_t lead = 10;  // the kind word and its blanks
  return text.substr(0, lead) + "~" + text.substr(text.size() - (width - lead - 1));
}

// The bytes a record sends (its weight in the progress); pauses and waits weigh nothing.
std::uint64_t BytesOf(const CommandRecord& r) {
  // The file flag is tested first because a file record can also carry the packet or fastboot
  // flag, and would otherwise be weighed by its small payload, which is only the path.
  if ((r.dwFlags & CMDF_FILE) != 0) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(std::filesystem::path(PayloadText(r)), ec);
    // A file whose size cannot be read weighs nothing here and is not reported.
    if (ec) return 0;
    // A framed file of 1000 bytes weighs 1010; an empty one stays at 0.
    return size + ((r.dwFlags & CMDF_FRAMED) != 0 && size > 0 ? 10 : 0);
  }
  if ((r.dwFlags & CMDF_PACKET) != 0) return sizeof(DevicePacket);
  if ((r.dwFlags & CMDF_FASTBOOT) != 0) return r.dwDataSize;
  return 0;
}

// The script line of each record, as the reader's first pass counts them.
std::vector<ScriptLineInfo> LinesOfRecords(const std::vector<std::string>& lines) {
  // Holds one entry per record, not per line, so that entry i belongs to record i. Lines that
  // count 0, 2 and 1 records give the numbers 2, 2, 3.
  std::vector<ScriptLineInfo> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int n = GetCommandCount(lines[i].c_str());
    for (int k = 0; k < n; ++k) out.push_back({static_cast<int>(i + 1), lines[i]});
  }
  return out;
}

}  // namespace

// Returns an empty string when the script can be opened, otherwise the whole message. The folder
// test must come before the open, since on Linux a folder can be opened for reading without an
// error.
std::string CannotReadScript(const std::string& script) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(utf8::PathOf(script), ec);
  std::string why;
  if (!std::filesystem::exists(st)) {
    why = "no such file";
  } else if (std::filesystem::is_directory(st)) {
    why = "it is a folder";
  } else if (std::FILE* f = utf8::OpenPath(script, "rb")) {
    std::fclose(f);
    return "";
  } else {
    why = errno == EACCES ? "no permission to read it" : std::strerror(errno);
  }
  return "cannot read script " + script + ": " + why;
}

// The script's images: kind, decoded size, bytes written, and the pieces a
// fastboot flash becomes under `limit`. False when one cannot be used.
bool ShowImages(const CommandRecord* list, std::uint64_t count, std::optional<std::uint64_t> limit,
                const std::string& scriptArg, std::FILE* err) {
  // An image named by several records is summarized once, as its first record uses it. That record
  // also decides whether the limit applies, because only a fastboot flash is split by it.
  std::vector<std::string> seen;
  bool ok = true;
  bool header = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const CommandRecord& r = list[i];
    if ((r.dwFlags & CMDF_FILE) == 0 || r.pData == nullptr) continue;
    const std::string path = PayloadText(r);
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    const bool fastboot = (r.dwFlags & CMDF_FASTBOOT) != 0;
    const imageformat::ImageSummary s =
        imageformat::SummarizeImage(sys::AnsiToWide(path), fastboot ? limit : std::nullopt);
    // A bad image does not end the loop, so one run reports every unusable image.
    if (!s.error.empty()) {
      std::fprintf(err, "%s: %s\n", scriptArg.c_str(), s.error.c_str());
      ok = false;
      continue;
    }
    // The heading waits for the first usable image, so a script without one prints no empty table.
    if (!header) {
      std::printf("\n%-16s %12s %12s %6s  %s\n", "IMAGE KIND", "DECODED", "DATA", "PIECES", "FILE");
      header = true;
    }
    const std::string pieces = s.pieces == 0 ? "-" : std::to_string(s.pieces);
    std::printf("%-16s %12" PRIu64 " %12" PRIu64 " %6s  %s\n", s.kind.c_str(), s.decodedSize, s.dataBytes,
                pieces.c_str(), path.c_str());
  }
  return ok;
}

// Returns 0 for a script that can be used and 2 for any failure. `weights` and `images` may be
// null; they are appended to, and only after both the reader and the lint have accepted the
// script. With `show` the records and their images are printed too.
int ReadScriptFile(const std::string& scriptArg, bool show, std::FILE* err, std::vector<std::uint64_t>* weights,
                   std::vector<std::string>* images, std::optional<std::uint64_t> limit) {
  if (const std::string why = CannotReadScript(scriptArg); !why.empty()) {
    std::fprintf(err, "velastro-cli: %s\n", why.c_str());
    return 2;
  }
  std::error_code ec;
  // Made absolute first, because the parent of a bare file name is empty and the reader is given
  // that folder.
  const std::filesystem::path script = std::filesystem::absolute(utf8::PathOf(scriptArg), ec);
  const std::u16string path = script.u16string();
  const std::u16string folder = script.parent_path().u16string();
  CommandRecord* list = nullptr;
  std::int32_t size = 0;
  ScriptReport report;
  const int rc = ReadCommandScript(path.c_str(), folder.c_str(), QuietScriptOptions(), &list, &size, &report);
  int exitCode = 0;
  bool refused = false;
  // The lint runs whether or not the reader succeeded. Its errors are printed in every mode, its
  // warnings only with `show`.
  for (const LintNote& note : LintScript(ScriptLines(scriptArg))) {
    refused = refused || note.bError;
    if (show || note.bError)
      std::fprintf(err, "%s: %s: %s\n", scriptArg.c_str(), note.bError ? "error" : "warning", note.text.c_str());
  }
  // The reader took the script but the lint refuses it. The loop above has already printed why, so
  // only the exit code is left to set.
  if (refused && rc == 0 && !report.bFailed) {
    exitCode = 2;
  } else if (rc != 0 || report.bFailed) {
    const ScriptFault& f = report.fault;
    // A fault without a positive line number belongs to the script as a whole and is told without
    // a line.
    if (f.nLine > 0)
      std::fprintf(err, "%s: line %d: %s\n  %s\n", scriptArg.c_str(), f.nLine, Narrow(f.strReason).c_str(),
                   Narrow(f.strLine).c_str());
    else
      std::fprintf(err, "%s: %s\n", scriptArg.c_str(),
                   f.strReason.empty() ? "cannot be read" : Narrow(f.strReason).c_str());
    for (const ScriptMessage& m : report.messages)
      std::fprintf(err, "  message \"%s\": %s\n", Narrow(m.caption).c_str(), Narrow(m.text).c_str());
    for (const std::string& hint : ScriptHints(scriptArg)) std::fprintf(err, "  hint: %s\n", hint.c_str());
    exitCode = 2;
  } else {
    const std::uint64_t count = CommandCount(static_cast<std::uint64_t>(size));
    // One weight per record, zeros included, so that the indexes match those of the records.
    if (weights != nullptr)
      for (std::uint64_t i = 0; i < count; ++i) weights->push_back(BytesOf(list[i]));
    // One path per file record, so a file used twice appears twice.
    if (images != nullptr)
      for (std::uint64_t i = 0; i < count; ++i)
        if ((list[i].dwFlags & CMDF_FILE) != 0 && list[i].pData != nullptr) images->push_back(PayloadText(list[i]));
    if (show) {
      const std::vector<std::string> lines = ScriptLines(scriptArg);
      const std::vector<ScriptLineInfo> where = LinesOfRecords(lines);
      // Must equal the 56 in both format strings below, or the columns after STEP shift.
      constexpr std::size_t kStepWidth = 56;
      std::printf("%4s %5s %-5s %-56s %8s %8s %4s %4s\n", "#", "LINE", "KIND", "STEP", "TIMEOUT", "DELAY", "RESP",
                  "SKIP");
      int lastLine = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        const CommandRecord& r = list[i];
        const int line = i < where.size() ? where[i].number : 0;
        if (line != lastLine && line > 0) {
          std::string text = where[i].text;
          while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
          std::printf("%10s| %s\n", "", text.c_str());
          lastLine = line;
        }
        std::printf("%4" PRIu64 " %5d 0x%02x  %-56s %7us %6ums %4u %4u\n", i + 1, line, r.dwFlags,
                    FitStep(Describe(r), kStepWidth, (r.dwFlags & CMDF_FILE) != 0).c_str(), r.dwTimeout, r.dwDelay, r.bReadResponse,
                    r.dwSkipOnError);
      }
      std::printf("%" PRIu64 " record(s)\n", count);
      // An image that cannot be used fails the check even though every line was read.
      if (!ShowImages(list, count, limit, scriptArg, err)) exitCode = 2;
    }
  }
  // Every path after the read ends here; an early return above would leak the records.
  ReleaseCommandList(list, size);
  return exitCode;
}

// The download limit is passed on only when it was given on the command line. The decoded images
// are released last, once their summaries have been printed.
int CheckScript(const Options& o) {
  const int rc = ReadScriptFile(o.script, true, stderr, nullptr, nullptr,
                                o.sim.maxDownloadGiven ? std::optional<std::uint64_t>(o.sim.maxDownload) : std::nullopt);
  imageformat::ReleaseDecodedImages();
  return rc;
}

}  // namespace cli
