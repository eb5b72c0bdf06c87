// velastro-cli list: the boards present now, found the way the start-up search
// finds them (the driver's interface class, its location texts and port name).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/board_serial.h"
#include "cli/board_status.h"
#include "cli/run_command.h"
#include "cli/bus_choice.h"
#include "platform/bus.h"
#include "platform/sys.h"

namespace cli {
namespace {

// The buffer starts zeroed and the call is told of one unit less than it holds, so the text is
// terminated even when the property fills it. A property that cannot be read gives an empty text.
std::u16string ReadProperty(bus::Bus& b, bus::DeviceInfoSet set, std::uint32_t index, std::uint32_t property) {
  char16_t buffer[1024] = {};
  std::uint32_t required = 0;
  if (!b.GetDeviceRegistryProperty(set, index, property, buffer, sizeof buffer - sizeof(char16_t), &required))
    return u"";
  return std::u16string(buffer);  // a multi-string's first string
}

}  // namespace

// Returns 2 when no bus can be made, and 1 when the boards cannot be listed or a listed one has a
// problem. Notes and errors go to standard error, so that standard output holds nothing but the
// table or the JSON.
int ListBoards(const Options& o) {
  std::string error;
  std::string note;
  std::unique_ptr<bus::Bus> bench = MakeBoardBus(o, &error, &note);
  if (!bench) {
    std::fprintf(stderr, "velastro-cli: %s\n", error.c_str());
    return 2;
  }
  if (!note.empty()) std::fprintf(stderr, "velastro-cli: %s\n", note.c_str());
  bus::Bus& b = *bench;
  bus::DeviceInfoSet set = b.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  if (set == sys::InvalidHandle()) {
    std::fprintf(stderr, "velastro-cli: the driver's boards cannot be listed (error %u)\n", sys::GetLastError());
    return 1;
  }
  const bool json = !o.json.empty();
  std::string rows;  // list --json: one object per board
  if (!json) std::printf("%-8s %-12s %-32s %s\n", "PORT", "SERIAL", "LOCATION INFO", "LOCATION PATH");
  int count = 0;
  int problems = 0;
  for (std::uint32_t i = 0; b.EnumDeviceInterfaces(set, i); ++i) {
    const std::u16string p = InterfacePathAt(b, set, i);
    if (p.empty()) continue;
    const std::u16string port = ReadPortText(b, p);
    // Only a busy board is asked for its problem. One that has gone meanwhile is left out and does
    // not change the exit code; any other problem is reported, but the board still gets its row.
    if (const std::string why = port == u"(busy)" ? BoardProblem(b, p) : ""; !why.empty()) {
      std::fprintf(stderr, "velastro-cli: %s\n", why.c_str());
      if (BoardGone(why)) continue;
      problems = 1;
    }
    const std::string info = sys::WideToAnsi(ReadProperty(b, set, i, bus::SPDRP_LOCATION_INFORMATION));
    const std::string where = sys::WideToAnsi(ReadProperty(b, set, i, bus::SPDRP_LOCATION_PATHS));
    // A busy board is not asked for its serial; its row shows a dash.
    const std::string serial = port == u"(busy)" ? "" : ReadBoardSerial(b, p);
    // `count` also tells whether a comma is due, so it may grow only after a row is added.
    if (json)
      rows += std::string(count ? ",\n" : "\n") + "  {\"port\": " + JsonString(sys::WideToAnsi(port)) +
              ", \"serial\": " + JsonOrNull(serial) +
              ", \"location\": " + JsonString(info) + ", \"location_path\": " + JsonString(where) +
              ", \"path\": " + JsonString(sys::WideToAnsi(p)) + "}";
    else
      std::printf("%-8s %-12s %-32s %s\n", sys::WideToAnsi(port).c_str(), serial.empty() ? "-" : serial.c_str(),
                  info.c_str(), where.c_str());
    ++count;
  }
  b.DestroyDeviceInfoList(set);
  if (json) {
    // No boards give [] on one line.
    std::printf("[%s%s]\n", rows.c_str(), count ? "\n" : "");
    return problems;
  }
  std::printf("%d board(s)\n", count);
  // The hint is for real boards only: with simulated ones the id list does not explain an empty
  // result.
  if (count == 0 && o.sim.boards == 0 && !UsbIdList(o).empty())
    std::printf("no board matched the id list %s\n", UsbIdList(o).c_str());
  return problems;
}

}  // namespace cli
