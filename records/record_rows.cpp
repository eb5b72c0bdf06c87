/*
 * Builds the SELECTs on the flash, flash_image and live_board tables and turns their rows into
 * records. The column lists and the readers are tied by position alone: ReadFlash and ReadLive
 * take column numbers, so a query must select the matching list first and in its order.
 * SelectFlashes composes its WHERE from the filter, with the values bound and not pasted into the
 * SQL. Images are not part of a flash row and need ReadImages as a second query.
 */
#include "records/record_rows.h"

namespace records {

// A new column belongs at the end, with a new index in ReadFlash; one put in the middle shifts the
// numbers of those after it.
const char* const kFlashColumns =
    "flash_id, attempt, station, operator, program, version, script_path, script_sha256, started_utc, ended_utc,"
    " port, location, serial, result, reason, step, bytes, seconds, log_path, host, pid, process_start";

FlashRecord ReadFlash(const Statement& s) {
  FlashRecord r;
  r.flashId = s.ColText(0);
  r.attempt = static_cast<int>(s.ColInt(1));
  r.station = s.ColText(2);
  r.operatorName = s.ColText(3);
  r.program = s.ColText(4);
  r.version = s.ColText(5);
  r.scriptPath = s.ColText(6);
  r.scriptSha256 = s.ColText(7);
  r.startedUtc = s.ColText(8);
  r.endedUtc = s.ColText(9);
  r.port = s.ColText(10);
  r.location = s.ColText(11);
  r.serial = s.ColText(12);
  r.result = s.ColText(13);
  r.reason = s.ColText(14);
  r.step = s.ColText(15);
  // SQLite integers are signed 64-bit, so unsigned values are stored through a cast and cast back
  // here; process_start below goes the same way.
  r.bytes = static_cast<std::uint64_t>(s.ColInt(16));
  r.seconds = s.ColReal(17);
  r.logPath = s.ColText(18);
  r.process = {s.ColText(19), static_cast<std::uint32_t>(s.ColInt(20)), static_cast<std::uint64_t>(s.ColInt(21))};
  return r;
}

std::vector<FlashRecord> SelectFlashes(sqlite3* db, const RecordFilter& f) {
  std::string where;
  std::vector<std::string> args;
  // An empty value adds no clause. Each clause holds exactly one "?", so args stays in step with
  // the placeholders: serial and result alone give " WHERE serial = ? COLLATE NOCASE AND result =
  // ?" with two args.
  auto add = [&](const std::string& value, const char* clause) {
    if (value.empty()) return;
    where += (where.empty() ? " WHERE " : " AND ") + std::string(clause);
    args.push_back(value);
  };
  // Times compare as text, and a bare date sorts before the times of that day: as since it takes
  // the day in, as until it leaves the day out.
  add(f.since, "started_utc >= ?");
  add(f.until, "started_utc < ?");
  // Any case, as --board takes a serial: Windows may give it lower-cased in a device path.
  add(f.serial, "serial = ? COLLATE NOCASE");
  add(f.result, "result = ?");
  add(f.station, "station = ?");
  // flash_id and attempt settle the order of rows that started at the same millisecond.
  std::string sql = std::string("SELECT ") + kFlashColumns + " FROM flash" + where +
                    " ORDER BY started_utc DESC, flash_id, attempt DESC";
  if (f.limit > 0) sql += " LIMIT " + std::to_string(f.limit);
  Statement s(db, sql);
  // SQLite numbers parameters from 1, hence i + 1.
  for (std::size_t i = 0; i < args.size(); ++i) s.Text(static_cast<int>(i + 1), args[i]);
  std::vector<FlashRecord> rows;
  while (s.Next()) rows.push_back(ReadFlash(s));
  return rows;
}

// Images belong to the flash id, not to one attempt; word is the image's position in the list that
// was written.
std::vector<ImageRecord> ReadImages(sqlite3* db, const std::string& flashId) {
  std::vector<ImageRecord> images;
  Statement s(db, "SELECT path, sha256, size FROM flash_image WHERE flash_id = ? ORDER BY word");
  s.Text(1, flashId);
  while (s.Next()) images.push_back({s.ColText(0), s.ColText(1), static_cast<std::uint64_t>(s.ColInt(2))});
  return images;
}

const char* const kLiveColumns =
    "live_board.slot, live_board.port, live_board.location, live_board.serial, live_board.flash_id,"
    " live_board.attempt, live_board.step, live_board.progress, live_board.rate_mbps, live_board.eta_seconds,"
    " live_board.result, live_board.reason, live_board.updated_utc";

LiveBoard ReadLive(const Statement& s) {
  LiveBoard b;
  b.slot = static_cast<int>(s.ColInt(0));
  b.port = s.ColText(1);
  b.location = s.ColText(2);
  b.serial = s.ColText(3);
  b.flashId = s.ColText(4);
  b.attempt = static_cast<int>(s.ColInt(5));
  b.step = s.ColText(6);
  // A NULL progress or rate reads as 0, while a NULL eta_seconds is handed on as no value, so that
  // "not known" stays apart from "0 seconds left".
  b.progress = s.ColReal(7).value_or(0);
  b.rateMBps = s.ColReal(8).value_or(0);
  b.etaSeconds = s.ColReal(9);
  b.result = s.ColText(10);
  b.reason = s.ColText(11);
  b.updatedUtc = s.ColText(12);
  return b;
}

}  // namespace records
