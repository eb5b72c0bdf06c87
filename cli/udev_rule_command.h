// velastro-cli udev-rule --usb VID:PID[,...]: prints the udev rule for the ids.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The rule's text, or empty with *error for a bad id list.
std::string UdevRuleText(const std::string& ids, std::string* error);
// The whole command; args[0] is "udev-rule". Returns the exit code.
int UdevRule(const std::vector<std::string>& args);

}  // namespace cli
