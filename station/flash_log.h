// A flash's log as text: its board's lines of the run's log file. The file is
// the one its record names, found by the flash's id; no request names a file.
#pragma once

#include <optional>
#include <string>

#include "station/station_source.h"

namespace station {

// Log files larger than this are read from their last part only.
constexpr std::uintmax_t kMaxLogBytes = 32u << 20;

// The board's lines as UTF-8, or nullopt with *error when the file is gone or unreadable.
std::optional<std::string> FlashLogText(const FlashRecord& record, std::string* error);

}  // namespace station
