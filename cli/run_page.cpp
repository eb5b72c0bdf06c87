/*
 * Serves a station page for the length of a run, from one of two sources: the run's own tracker,
 * or a records file when one is named. For the tracker, Boards turns each snapshot into live rows
 * and updates the matching flash records in place; Records and Record then answer from those, so
 * they are as fresh as the last Boards call. Builds without VX_HAVE_STATION only report that no
 * page can be served.
 */
#include "cli/run_page.h"

#ifdef VX_HAVE_STATION
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "cli/run_command.h"
#include "cli/serve_command.h"
#include "records/flash_record.h"
#include "records/uuid.h"
#include "station/record_query.h"
#include "station/records_file_source.h"
#include "station/station_server.h"
#endif

namespace cli {

#ifdef VX_HAVE_STATION
namespace {

class RunSource : public station::StationSource {
 public:
  RunSource(RunTracker* tracker, const Options& o, std::string station)
      : tracker_(tracker), station_(std::move(station)), script_(o.script), version_(o.version) {}

  void SetLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    logFile_ = path;
  }

  // Called by the page's sampler only: the one place the tracker is read.
  std::vector<station::LiveBoard> Boards() override {
    const std::vector<BoardStatus> rows = tracker_->Snapshot();
    const double nowS = Now();
    const auto wallNow = std::chrono::system_clock::now();
    // Board times are seconds on Now()'s clock, so a wall time is found by age: with nowS 100 and
    // s 40 it is 60 seconds before wallNow. Both clocks are read once, so all rows share one
    // reference.
    auto wallAt = [&](double s) {
      return records::UtcAt(wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   std::chrono::duration<double>(nowS - s)));
    };
    std::vector<station::LiveBoard> boards;
    // Taken after the tracker has been read, so the snapshot is not made under this lock. It
    // covers records_, index_ and logFile_, which the other methods also use.
    std::lock_guard<std::mutex> guard(mutex_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const BoardStatus& b = rows[i];
      if (b.attempts == 0) continue;  // listed, never started
      // The reference points into records_ and holds only until RecordOf next appends, so it must
      // not be kept beyond this iteration.
      station::FlashRecord& r = RecordOf(i, b.attempts);
      const bool final = IsFinal(b.result);
      r.port = b.port;
      r.location = b.location;
      r.serial = b.serial;
      r.result = final ? ResultText(b, false) : ResultName(b.result);
      r.reason = final ? Note(b) : "";
      r.step = final ? b.failingStep : b.step;
      r.bytes = b.bytes;
      r.seconds = Seconds(b, nowS);
      r.start = wallAt(b.startS);
      r.end = final ? wallAt(b.endS) : "";
      r.logPath = logFile_;

      station::LiveBoard live;
      live.station = station_;
      live.pid = static_cast<long>(getpid());
      live.flashId = r.id;
      live.port = b.port;
      live.location = b.location;
      live.serial = b.serial;
      live.result = r.result;
      // The current step while running, the failing step once final, and blank in any other state.
      live.step = b.result == BoardResult::Running ? b.step : final ? b.failingStep : "";
      // commandIndex counts from 0 and the page from 1: index 0 of 5 commands shows as step 1 of
      // 5.
      live.stepIndex = static_cast<int>(b.commandIndex) + 1;
      live.stepCount = static_cast<int>(b.commandCount);
      live.progress = Fraction(b);
      live.rateMBps = LinkMBps(b);
      live.seconds = r.seconds;
      live.etaSeconds = EtaSeconds(b);
      live.reason = r.reason;
      live.attempt = b.attempts;
      // A finished board's time stays at its end instead of moving with each sample.
      live.updated = final ? r.end : wallAt(nowS);
      boards.push_back(std::move(live));
    }
    return boards;
  }

  std::vector<station::FlashRecord> Records(const station::RecordFilter& filter) override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<station::FlashRecord> out;
    // Walks backwards so the latest started flash comes first. The limit counts matches only, and
    // zero or less means no limit.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
      if (!station::RecordMatches(*it, filter)) continue;
      out.push_back(*it);
      if (filter.limit > 0 && out.size() >= static_cast<std::size_t>(filter.limit)) break;
    }
    return out;
  }

  std::optional<station::FlashRecord> Record(const std::string& id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const station::FlashRecord& r : records_)
      if (r.id == id) return r;
    return std::nullopt;
  }

 private:
  // The record of a row's attempt; a new attempt is a new record. Under mutex_.
  station::FlashRecord& RecordOf(std::size_t row, int attempt) {
    // Rows are known by their position in the snapshot, so a board must keep its position for the
    // whole run, or its updates would land in another board's record.
    const auto key = std::make_pair(row, attempt);
    if (const auto it = index_.find(key); it != index_.end()) return records_[it->second];
    station::FlashRecord r;
    r.id = records::NewUuid();
    r.station = station_;
    r.program = "velastro-cli";
    r.version = version_;
    r.script = script_;
    r.attempt = attempt;
    // Stored before the append, when the size is the new record's position. The map holds
    // positions rather than pointers because growing the vector moves the records.
    index_[key] = records_.size();
    records_.push_back(std::move(r));
    return records_.back();
  }

  // Not owned; it must outlive the page.
  RunTracker* tracker_;
  const std::string station_, script_, version_;
  std::mutex mutex_;
  std::string logFile_;
  std::vector<station::FlashRecord> records_;  // in the order the flashes started
  std::map<std::pair<std::size_t, int>, std::size_t> index_;
};

class ServedRun : public RunPage {
 public:
  // Exactly one of run_ and file_ is set, depending on whether recordsFile is empty.
  ServedRun(RunTracker* tracker, const Options& o, const std::string& recordsFile,
            const station::ServerOptions& server)
      : run_(recordsFile.empty() ? new RunSource(tracker, o, server.station) : nullptr),
        file_(recordsFile.empty() ? nullptr : station::OpenRecordsFile(recordsFile)),
        server_(run_ ? static_cast<station::StationSource*>(run_.get()) : file_.get(), server) {}
  // Stops the server while the source it was given still exists.
  ~ServedRun() override { server_.Stop(); }
  bool Start(std::string* error) { return server_.Start(error); }
  void SetLogFile(const std::string& path) override {
    // With a records file there is no run source, and the path is ignored.
    if (run_) run_->SetLogFile(path);
  }
  std::string Url() const override { return server_.Url(); }

 private:
  std::unique_ptr<RunSource> run_;
  std::unique_ptr<station::StationSource> file_;
  // Declared after both sources because its initializer takes a raw pointer to one of them.
  station::StationServer server_;
};

}  // namespace

std::unique_ptr<RunPage> RunPage::Start(const Options& o, RunTracker* tracker, const std::string& recordsFile,
                                        std::string* error) {
  const auto server = ServerOptionsFrom(o.serve, o.tokenFile, error);
  if (!server) return nullptr;
  auto page = std::make_unique<ServedRun>(tracker, o, recordsFile, *server);
  // On failure the page is destroyed here, and the caller gets null with the reason left to
  // `error`.
  if (!page->Start(error)) return nullptr;
  return page;
}

#else

std::unique_ptr<RunPage> RunPage::Start(const Options&, RunTracker*, const std::string&, std::string* error) {
  *error = "this build serves no station page (it is served from Linux)";
  return nullptr;
}

#endif

}  // namespace cli
