// velastro-cli udev-rule: the rule that lets the person at the seat (and the
// group plugdev) open the listed boards without root. The node is never made
// world-writable.
#include "cli/udev_rule_command.h"

#include <cstdio>

#include "cli/bus_choice.h"
#ifdef VX_HAVE_LIBUSB
#include "platform/libusb/usb_names.h"
#endif

namespace cli {

std::string UdevRuleText(const std::string& ids, std::string* error) {
#ifdef VX_HAVE_LIBUSB
  bus::usb::IdFilter filter;
  if (!bus::usb::ParseIdFilter(ids, &filter, error)) return {};
  std::string text =
      "# Velastro: boards in download mode, for the user at the seat and the group plugdev.\n"
      "# Install: save as /etc/udev/rules.d/70-velastro.rules, run\n"
      "#   sudo udevadm control --reload-rules && sudo udevadm trigger\n"
      "# and plug the boards in again.\n";
  char line[256];
  for (const bus::usb::UsbId& id : filter.ids) {
    std::snprintf(line, sizeof line,
                  "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", "
                  "TAG+=\"uaccess\", GROUP=\"plugdev\", MODE=\"0660\"\n",
                  id.vendor, id.product);
    text += line;
  }
  // udev grants access on the device node, which knows only its ids, not its
  // interfaces' class: fastboot-class boards need their VID:PID listed too.
  if (filter.fastboot && filter.ids.empty()) {
    *error = "fastboot alone matches no device: udev cannot grant access by interface class; "
             "list the boards' VID:PID";
    return {};
  }
  if (filter.fastboot)
    text += "# fastboot: udev cannot grant access by interface class; add the boards' VID:PID to --usb\n";
  return text;
#else
  (void)ids;
  *error = "this build has no USB support (libusb)";
  return {};
#endif
}

int UdevRule(const std::vector<std::string>& args) {
  std::string ids;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--usb" && i + 1 < args.size()) {
      ids = args[++i];
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs("usage: velastro-cli udev-rule --usb VID:PID[,VID:PID...|fastboot]\n"
                 "Prints a udev rule that lets the user at the seat (and the group plugdev) open\n"
                 "the listed boards. Save it as /etc/udev/rules.d/70-velastro.rules.\n",
                 stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velastro-cli: udev-rule: unexpected argument '%s'\n", args[i].c_str());
      return 2;
    }
  }
  if (ids.empty()) {
    Options o;
    ids = UsbIdList(o);
  }
  if (ids.empty()) {
    std::fputs("velastro-cli: udev-rule needs the boards' ids: --usb VID:PID[,VID:PID...]\n", stderr);
    return 2;
  }
  std::string error;
  const std::string text = UdevRuleText(ids, &error);
  if (text.empty()) {
    std::fprintf(stderr, "velastro-cli: udev-rule: --usb: %s\n", error.c_str());
    return 2;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace cli
