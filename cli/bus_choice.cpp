/*
 * Picks the bus for the given options and puts into words why boards cannot be reached. Simulated
 * boards come first, then USB ids, then the Windows driver. The build decides which branches
 * exist, so the same options can yield a bus in one build and a one-line error in another. When
 * nothing was listed, NoBoardsText walks the bus's device set again and asks BoardProblem about
 * each path.
 */
#include "cli/bus_choice.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/sim_bench.h"
#include "platform/sys.h"
#ifdef VX_HAVE_LIBUSB
#include "platform/libusb/bus_libusb.h"
#endif
#ifdef _WIN32
#include "platform/win32/bus_win32.h"
#endif

namespace cli {

// The option wins over the environment, and a variable set to nothing counts as not set.
std::string UsbIdList(const Options& o) {
  if (!o.usb.empty()) return o.usb;
  const char* env = std::getenv("VELASTRO_USB");
  return env != nullptr ? env : "";
}

std::unique_ptr<bus::Bus> MakeBoardBus(const Options& o, std::string* error, std::string* note) {
  // A stray --sim beside real boards' ids would report simulated flashes as the boards'.
  if (o.sim.boards > 0 && !o.usb.empty()) {
    *error = "--usb and --sim cannot be used together: --usb names real boards, --sim simulated ones";
    return nullptr;
  }
  if (o.sim.boards > 0) {
    // --usb beside --sim was refused above, so an id list found here can only come from
    // VELASTRO_USB.
    if (note != nullptr && !UsbIdList(o).empty())
      *note = "VELASTRO_USB is set, but --sim is given: the " + std::to_string(o.sim.boards) +
              " simulated board(s) are used, not the USB ids " + UsbIdList(o);
    return MakeBench(o.sim, error);
  }
  const std::string ids = UsbIdList(o);
  if (!ids.empty()) {
#ifdef VX_HAVE_LIBUSB
    bus::usb::Options usb;
    if (!bus::usb::ParseIdFilter(ids, &usb.filter, error)) {
      *error = "--usb: " + *error;
      return nullptr;
    }
    usb.warn = [](const std::string& text) { std::fprintf(stderr, "velastro-cli: %s\n", text.c_str()); };
    return bus::usb::MakeLibusbBus(usb, error);
#else
    *error = "this build has no USB support (libusb); the boards' ids cannot be used here";
    return nullptr;
#endif
  }
#ifdef _WIN32
  return bus::win32::MakeRealBus();
#else
  *error = "which boards? give their USB ids with --usb VID:PID[,VID:PID...] (or set VELASTRO_USB), "
           "or use --sim N for N simulated boards";
  return nullptr;
#endif
}

std::string BoardProblem(bus::Bus& b, const std::u16string& path) {
#ifdef VX_HAVE_LIBUSB
  return bus::usb::DescribeOpenFailure(b, path);
#else
  (void)b;
  (void)path;
  return {};
#endif
}

// Rests on the wording of BoardProblem's text: if that phrase changes, this must change with it.
bool BoardGone(const std::string& problem) { return problem.find(" is gone") != std::string::npos; }

std::u16string InterfacePathAt(bus::Bus& b, bus::DeviceInfoSet set, std::uint32_t index) {
  std::uint32_t required = 0;
  // The first call has no buffer and only asks for the size in bytes, so its result is not
  // checked; the size is.
  b.GetDeviceInterfaceDetail(set, index, nullptr, 0, &required);
  if (required < sizeof(char16_t) || required > 65536) return u"";
  // One zeroed unit more than asked for, so the text ends even if the bus writes no terminator: 10
  // bytes get 6 units.
  std::vector<char16_t> path(required / sizeof(char16_t) + 1, 0);
  if (!b.GetDeviceInterfaceDetail(set, index, path.data(), required, &required)) return u"";
  return path.data();
}

std::string NoBoardsText(bus::Bus& b, const Options& o) {
  const std::string ids = UsbIdList(o);
  if (o.sim.boards > 0 || ids.empty()) return "no boards were listed";
  std::string text;
  bus::DeviceInfoSet set = b.GetClassDevs(bus::GUID_DEVINTERFACE_USB_DOWNLOAD);
  if (set == sys::InvalidHandle()) return "no board matched the id list " + ids;
  for (std::uint32_t i = 0; b.EnumDeviceInterfaces(set, i); ++i) {
    const std::u16string path = InterfacePathAt(b, set, i);
    if (path.empty()) continue;
    const std::string why = BoardProblem(b, path);
    if (!why.empty()) text += (text.empty() ? "" : "\n") + why;
  }
  // Both early returns come before a set exists, and the loop only skips entries, so the set is
  // released on every path.
  b.DestroyDeviceInfoList(set);
  return text.empty() ? "no board matched the id list " + ids : text;
}

}  // namespace cli
