// velastro-cli records: the station's record of past flashes.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The whole command; args[0] is "records". Returns the exit code.
int RecordsCommand(const std::vector<std::string>& args);
std::string RecordsHelpText();

}  // namespace cli
