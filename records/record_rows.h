// The rows of a records file as every reader takes them: the store, the
// `records` command and the station's page (which opens the file read-only
// itself) select these columns and read them here, so a column added to the
// file is read in one place.
#pragma once

#include <string>
#include <vector>

#include "records/flash_record.h"
#include "records/statement.h"

namespace records {

// A flash row's columns, in the order ReadFlash reads them.
extern const char* const kFlashColumns;
FlashRecord ReadFlash(const Statement& row);

struct RecordFilter {
  std::string since, until;  // UTC times or dates as the records write them; empty: open
  std::string serial, result, station;
  int limit = 0;  // 0: all
};

// The flash rows the filter lets through, newest first (without their images).
std::vector<FlashRecord> SelectFlashes(sqlite3* db, const RecordFilter& filter);

// A flash's images, in script order.
std::vector<ImageRecord> ReadImages(sqlite3* db, const std::string& flashId);

// A live_board row's columns (qualified by the table's name, so a query may
// join the flash table), in the order ReadLive reads them.
extern const char* const kLiveColumns;
LiveBoard ReadLive(const Statement& row);

}  // namespace records
