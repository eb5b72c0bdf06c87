// Where a station's records file lives unless told otherwise.
#pragma once

#include <string>

namespace records {

// $VELASTRO_RECORDS; else $XDG_DATA_HOME/velastro/records.sqlite (XDG_DATA_HOME
// defaulting to ~/.local/share) on Linux, %LOCALAPPDATA%\Velastro\records.sqlite
// on Windows. Empty when no home is known. UTF-8, as every path the records keep.
std::string DefaultRecordsPath();

}  // namespace records
