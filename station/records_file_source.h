// The station's source over the records file that the runs write: finished
// flashes, and each running process's live rows. The file is opened read-only
// (the page never writes a record) and again after it went missing or was
// unreadable, so `serve` may start before the first run.
#pragma once

#include <memory>
#include <string>

#include "station/station_source.h"

namespace station {

// `path` empty: the file the runs write when not told otherwise.
std::unique_ptr<StationSource> OpenRecordsFile(const std::string& path);

}  // namespace station
