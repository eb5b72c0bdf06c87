// A station source the tests fill by hand, and a client for the server they start.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "station/record_query.h"
#include "station/station_server.h"
#include "station/station_source.h"

namespace stationtest {

// Hands out copies of what a test has put in, under one mutex, so boards and records can be
// changed while server threads are answering requests from them.
class FakeSource : public station::StationSource {
 public:
  void SetBoards(std::vector<station::LiveBoard> boards) {
    std::lock_guard<std::mutex> guard(mutex_);
    boards_ = std::move(boards);
  }
  void AddRecord(station::FlashRecord record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(std::move(record));
  }
  std::vector<station::LiveBoard> Boards() override {
    std::lock_guard<std::mutex> guard(mutex_);
    return boards_;
  }
  std::vector<station::FlashRecord> Records(const station::RecordFilter& filter) override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<station::FlashRecord> out;
    // Walks backwards so the record added last comes first. The limit counts matching records
    // only, and 0 means no limit: with three matches and a limit of 2, the two added last are
    // returned.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
      if (station::RecordMatches(*it, filter) && (filter.limit == 0 || out.size() < std::size_t(filter.limit)))
        out.push_back(*it);
    return out;
  }
  std::optional<station::FlashRecord> Record(const std::string& id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Noted before the search, so ids that match no record are kept too, and repeated lookups
    // appear repeatedly.
    askedIds.push_back(id);
    for (const auto& r : records_)
      if (r.id == id) return r;
    return std::nullopt;
  }
  std::vector<std::string> askedIds;  // every id a request looked up, under mutex_

 private:
  std::mutex mutex_;
  std::vector<station::LiveBoard> boards_;
  std::vector<station::FlashRecord> records_;
};

inline station::LiveBoard Board(const std::string& port, const std::string& result, double progress) {
  station::LiveBoard b;
  b.station = "bench";
  b.pid = 42;
  b.port = port;
  b.result = result;
  b.progress = progress;
  b.step = "download system.img";
  b.updated = "2026-12-18T03:00:00.000Z";
  return b;
}

inline station::FlashRecord Flash(const std::string& id, const std::string& start, const std::string& serial,
                                  const std::string& result, const std::string& station = "bench") {
  station::FlashRecord r;
  r.id = id;
  r.station = station;
  r.start = start;
  r.end = start;
  r.serial = serial;
  r.result = result;
  // The last character of the id picks the port: "id-1" gives "COM11". The id must not be empty,
  // since size() - 1 would wrap and substr would throw.
  r.port = "COM1" + id.substr(id.size() - 1);
  r.program = "velastro-cli";
  return r;
}

}  // namespace stationtest
