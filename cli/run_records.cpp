/*
 * Turns the run's board rows into rows of the records file and into the live state that the writer
 * samples. The constructor starts the writer and, where built in and asked for, the sender to the
 * line's database; with no writer, Changed, SetSnapshot and Finish return at once. Each change
 * goes through Put, which queues a row only when something recorded has changed. The flash map and
 * the paths are shared between threads under mutex_. Finish queues the last rows, takes the live
 * sample away and stops the writer, then the sender.
 */
#include "cli/run_records.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/utf8_path.h"
#include "records/line_sender.h"
#include "records/record_writer.h"
#include "records/records_path.h"
#include "records/uuid.h"
#include "platform/process_identity.h"

namespace cli {
namespace {

// Given to the writer's Stop and then again to the sender's, so the two bounds add up.
constexpr int kStopBoundMs = 10000;

// A stopped flash without a reason and with two warnings gives "stopped; 2 warning(s): " and the
// first warning's text; the other warning is only counted.
std::string ReasonOf(const BoardStatus& b) {
  std::string reason = b.reason;
  if (b.result == BoardResult::Stopped && reason.empty()) reason = "stopped";
  if (!b.warnings.empty())
    reason += (reason.empty() ? "" : "; ") + std::to_string(b.warnings.size()) + " warning(s): " + b.warnings.front();
  return reason;
}

}  // namespace

// --no-records wins over a named file. The default path can be empty too, which the constructor
// reports as having no home folder.
std::string RecordsPathOf(const Options& o) {
  if (o.noRecords) return "";
  return o.records.empty() ? records::DefaultRecordsPath() : o.records;
}

RunRecords::RunRecords(const Options& options, const std::string& scriptPath, std::vector<std::string> imagePaths,
                       const std::function<void(const std::string&)>& tell, const std::string& program)
    : options_(options), tell_(tell), program_(program) {
  if (options.noRecords) return;
  const std::string path = RecordsPathOf(options);
  if (path.empty()) {
    tell(program + ": records are not kept: no home folder to keep them in (use --records FILE)");
    return;
  }
  records::RunContext context;
  // The host name comes as ANSI text and the records hold UTF-8, so it is converted; a station
  // given as an option is taken as it is.
  context.station = options.station.empty() ? utf8::FromAnsi(sys::HostName()) : options.station;
  context.operatorName = options.operatorName;
  context.program = program;
  context.version = options.version;
  context.scriptPath = scriptPath;
  // The script names its images in its own (ANSI) text, from its own folder.
  for (const std::string& image : imagePaths) {
    // With the script /fw/a.txt, the image system.img becomes /fw/system.img; an absolute image
    // path keeps its folder.
    const std::filesystem::path p = utf8::PathOf(utf8::FromAnsi(image));
    context.imagePaths.push_back(utf8::TextOf(p.is_absolute() ? p : utf8::PathOf(scriptPath).parent_path() / p));
  }
  // Set before the writer starts: attempts copy these until SetScript replaces them.
  scriptPath_ = scriptPath;
  imagePaths_ = context.imagePaths;
  std::string why;
  writer_ = records::RecordWriter::Start(path, context, &why);
  if (!writer_) {
    tell(program + ": records are not kept: " + why);
    return;
  }
  if (writer_->RowsEndedAtStart() > 0 && options.verbosity > 0)
    tell("records: " + std::to_string(writer_->RowsEndedAtStart()) +
         " flash(es) left running by a process that is gone ended with their process");
  // `tell` and `program` are captured by value, because the constructor's references may be gone
  // by the time the writer meets a problem.
  writer_->SetOnProblem([tell, program](const std::string& text) { tell(program + ": " + text); });
  // The option wins; the environment is looked at only when the option is empty.
  std::string url = options.recordsTo;
  if (url.empty())
    if (const char* env = std::getenv("VELASTRO_RECORDS_URL")) url = env;
  if (!url.empty()) {
#if VX_LINE_DATABASE
    line_ = records::LineSender::Start(url, path, &why);
    if (!line_) {
      tell(program + ": rows are not sent to the line's database: " + why);
    } else {
      // The callback holds a plain pointer, so the sender must outlive the writer's last commit.
      records::LineSender* line = line_.get();
      writer_->SetOnCommitted([line](const records::FlashRecord&) { line->Wake(); });
    }
#else
    tell(program + ": rows are not sent to the line's database: this build has none (export with 'records --csv')");
#endif
  }
}

// line_ is declared after writer_, so the members by themselves would be destroyed sender first,
// while a commit could still call Wake on it. Stopping the writer here keeps the order right even
// when Finish was not called.
RunRecords::~RunRecords() {
  // The writer tells the sender of its commits: it ends first.
  if (writer_) writer_->Stop(0);
}

void RunRecords::SetLogPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  logPath_ = path;
}

// Attempts already begun keep the script copied into their Flash. Unlike the constructor, this
// stores the image paths as given, so the caller resolves and converts them.
void RunRecords::SetScript(const std::string& scriptPath, std::vector<std::string> imagePaths) {
  std::lock_guard<std::mutex> guard(mutex_);
  scriptPath_ = scriptPath;
  imagePaths_ = std::move(imagePaths);
}

// The path alone would not do: a board flashed twice has two rows with one path, told apart by the
// time each was listed. The id is made once and stays the same over retries.
RunRecords::Flash& RunRecords::FlashOf(const BoardStatus& b) {
  Flash& f = flashes_[{b.path, b.listedS}];
  if (f.id.empty()) f.id = records::NewUuid();
  return f;
}

void RunRecords::Put(const BoardStatus& b) {
  if (b.attempts == 0) return;  // listed, never started: not a flash
  Flash& f = FlashOf(b);
  // A retry keeps the flash's id but gets its own start time and script. Clearing lastPut makes
  // sure that its first row is queued.
  if (f.attempt != b.attempts) {
    f.attempt = b.attempts;
    f.startedUtc = records::UtcNow();
    f.scriptPath = scriptPath_;
    f.imagePaths = imagePaths_;
    f.lastPut.clear();
  }
  const bool final = IsFinal(b.result);
  const std::string result = final ? ResultText(b, options_.strict) : "running";
  const std::string reason = final ? ReasonOf(b) : "";
  // Progress and step are left out of the key on purpose: the tracker reports each chunk written,
  // and those changes must not each queue a row. The line breaks keep neighbouring fields from
  // running together.
  const std::string key = result + '\n' + reason + '\n' + b.port + '\n' + b.serial + '\n' + b.location;
  if (key == f.lastPut) return;
  f.lastPut = key;
  records::FlashRecord row;
  row.flashId = f.id;
  row.attempt = f.attempt;
  const records::RunContext& c = writer_->Context();
  row.station = c.station;
  row.operatorName = c.operatorName;
  row.program = c.program;
  row.version = c.version;
  row.scriptPath = f.scriptPath;
  for (const std::string& image : f.imagePaths) row.images.push_back({image, "", 0});
  row.startedUtc = f.startedUtc;
  row.port = b.port;
  row.location = b.location;
  row.serial = b.serial;
  row.result = result;
  row.reason = reason;
  row.logPath = logPath_;
  if (final) {
    row.endedUtc = records::UtcNow();
    row.step = b.failingStep.empty() ? b.step : b.failingStep;
    row.bytes = b.bytes;
    // Never negative, even if the end time lies before the start time.
    row.seconds = std::max(0.0, b.endS - b.startS);
  }
  writer_->Put(std::move(row));
}

void RunRecords::Changed(const BoardStatus& b) {
  if (!writer_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  Put(b);
}

void RunRecords::SetSnapshot(std::function<std::vector<BoardStatus>()> snapshot, std::function<double()> nowS) {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    snapshot_ = std::move(snapshot);
    now_ = std::move(nowS);
  }
  writer_->SetLiveSample([this] {
    // The function is copied under the lock but called without it. Changed arrives with the
    // tracker's lock held and then takes mutex_; a snapshot that takes the tracker's lock while
    // mutex_ is held would be the opposite order and could deadlock.
    std::function<std::vector<BoardStatus>()> snapshot;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      snapshot = snapshot_;
    }
    std::vector<records::LiveBoard> live;
    if (!snapshot) return live;
    const std::vector<BoardStatus> rows = snapshot();
    // A board's latest row: the flash on it now, or how its last one ended.
    // (The window's session may hold thousands of rows: one pass from the newest.)
    std::set<std::string> seen;
    for (std::size_t i = rows.size(); i-- > 0;) {
      const BoardStatus& b = rows[i];
      // The path is marked as seen before the port is tested, so a newest row without a port also
      // hides the board's older rows.
      if (!seen.insert(b.path).second || b.port.empty()) continue;
      records::LiveBoard board;
      board.slot = b.slot;
      board.port = b.port;
      board.location = b.location;
      board.serial = b.serial;
      board.step = b.step;
      board.progress = Fraction(b);
      board.rateMBps = LinkMBps(b);
      // Bytes left over the link's rate: 400,000,000 bytes at 20 MB/s give 20 seconds. A zero rate
      // is kept out of the division.
      if (!IsFinal(b.result) && b.planTotal > b.planDone && board.rateMBps > 0)
        board.etaSeconds = static_cast<double>(b.planTotal - b.planDone) / 1e6 / board.rateMBps;
      board.result = IsFinal(b.result) ? ResultText(b, options_.strict) : ResultName(b.result);
      board.reason = IsFinal(b.result) ? ReasonOf(b) : "";
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // find, not FlashOf, so that a board that is only listed gets no flash id.
        if (auto f = flashes_.find({b.path, b.listedS}); f != flashes_.end()) {
          board.flashId = f->second.id;
          board.attempt = f->second.attempt;
        }
      }
      live.push_back(std::move(board));
    }
    return live;
  });
}

void RunRecords::Finish(const std::vector<BoardStatus>& flashes) {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Rows whose key was already queued are dropped by Put, so repeating the whole table adds only
    // what changed.
    for (const BoardStatus& b : flashes) Put(b);
  }
  writer_->SetLiveSample(nullptr);
  // The writer stops before the sender, so that its last commits can still wake the sender.
  const std::size_t lost = writer_->Stop(kStopBoundMs);
  if (lost > 0)
    tell_(program_ + ": " + std::to_string(lost) + " record(s) could not be written to " + writer_->Path());
#if VX_LINE_DATABASE
  if (line_) {
    const std::size_t waiting = line_->Stop(kStopBoundMs);
    if (waiting > 0 && options_.verbosity > 0)
      tell_("records: " + std::to_string(waiting) +
            " record(s) wait for the line's database ('velastro-cli records sync' sends them)");
  }
#endif
}

}  // namespace cli
