// The station's source over the records file that the runs write: finished
// flashes, and each running process's live rows. The file is opened read-only
// (the page never writes a record) and again after it went missing or was
// unreadable, so `serve` may start before the first run.
#pragma once

#include <memory>
#include <string>

#include "station/station_source.h"

namespace station {

// The records file a run writes when not told otherwise: VELASTRO_RECORDS, else
// $XDG_DATA_HOME/velastro/records.sqlite (~/.local/share/...).
std::string DefaultRecordsPath();

std::unique_ptr<StationSource> OpenRecordsFile(const std::string& path);

}  // namespace station
