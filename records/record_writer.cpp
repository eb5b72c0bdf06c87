/*
 * Carries flash rows from the threads that call Put to the records file through one writer thread.
 * Put merges rows into a queue, Loop moves them to its own pending list, Fill adds the hashes, and
 * the store commits them as one batch. A row may be written before its images are hashed; a later
 * batch then brings the digests. The mutex guards the queue, callbacks and stop flags, while the
 * hash tables belong to the writer thread once it runs.
 */
#include "records/record_writer.h"

#include <algorithm>
#include <chrono>

#include "common/utf8_path.h"
#include "platform/process_identity.h"
#include "records/image_digest.h"
#include "records/sha256.h"

namespace records {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLiveEvery = std::chrono::seconds(1);
// The wait after a locked file doubles up to kLastRetry: 50, 100, 200, 400, 800, then 1000 ms. A
// commit sets it back to 50.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kLastRetry = std::chrono::milliseconds(1000);

}  // namespace

std::unique_ptr<RecordWriter> RecordWriter::Start(const std::string& path, RunContext context, std::string* why) {
  std::unique_ptr<RecordStore> store = RecordStore::Open(path, true, why);
  if (!store) return nullptr;
  std::unique_ptr<RecordWriter> writer(new RecordWriter(std::move(store), std::move(context)));
  // This uses the store from the calling thread, so it has to come before the writer thread
  // starts.
  writer->endedAtStart_ = writer->store_->EndRowsOfGoneProcesses(writer->process_.host);
  // The script is small: its hash is known before the first row.
  if (!writer->context_.scriptPath.empty())
    writer->scriptSha256_[writer->context_.scriptPath] = HashFile(writer->context_.scriptPath).sha256;
  writer->toHash_ = writer->context_.imagePaths;
  // The thread holds a bare pointer to the writer, which stays valid because the destructor joins
  // the thread before the members go.
  writer->thread_ = std::thread([w = writer.get()] { w->Loop(); });
  return writer;
}

RecordWriter::RecordWriter(std::unique_ptr<RecordStore> store, RunContext context)
    : store_(std::move(store)), context_(std::move(context)), path_(store_->Path()) {
  process_.host = utf8::FromAnsi(sys::HostName());
  process_.pid = sys::CurrentProcessId();
  // The system may give a process id out again, so the start time goes with it to tell two
  // processes apart.
  process_.startTime = sys::ProcessStartTime(process_.pid);
}

// With a bound of 0 a locked file is not retried once the stop is seen. After an earlier Stop this
// does nothing.
RecordWriter::~RecordWriter() { Stop(0); }

void RecordWriter::Put(FlashRecord row) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    // A newer state takes the place of the queued one: a "running" row followed by its result
    // before the thread wakes is written once, with the result.
    auto same = std::find_if(queue_.begin(), queue_.end(), [&](const FlashRecord& q) {
      return q.flashId == row.flashId && q.attempt == row.attempt;
    });
    if (same != queue_.end()) *same = std::move(row);
    else queue_.push_back(std::move(row));
  }
  wake_.notify_one();
}

void RecordWriter::SetLiveSample(std::function<std::vector<LiveBoard>()> sample) {
  std::lock_guard<std::mutex> guard(mutex_);
  sample_ = std::move(sample);
}

void RecordWriter::SetOnProblem(std::function<void(const std::string&)> tell) {
  std::lock_guard<std::mutex> guard(mutex_);
  tell_ = std::move(tell);
}

void RecordWriter::SetOnCommitted(std::function<void(const FlashRecord&)> committed) {
  std::lock_guard<std::mutex> guard(mutex_);
  committed_ = std::move(committed);
}

std::size_t RecordWriter::Stop(int boundMs) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A later call finds the thread already joined and returns the same count again.
    if (!thread_.joinable()) return unwritten_;
    stopping_ = true;
    stopBoundMs_ = boundMs;
  }
  wake_.notify_one();
  // The thread changes unwritten_ without the mutex, so the count may be read only after the join.
  thread_.join();
  return unwritten_;
}

bool RecordWriter::Fill(FlashRecord& row) {
  if (row.scriptPath.empty()) row.scriptPath = context_.scriptPath;
  if (!row.scriptPath.empty()) {
    auto known = scriptSha256_.find(row.scriptPath);
    // Each script is hashed once, when a row first names it. An unreadable one is remembered with
    // an empty hash and not tried again.
    if (known == scriptSha256_.end()) known = scriptSha256_.emplace(row.scriptPath, HashFile(row.scriptPath).sha256).first;
    row.scriptSha256 = known->second;
  }
  if (row.images.empty())
    for (const std::string& p : context_.imagePaths) row.images.push_back({p, "", 0});
  bool complete = true;
  for (ImageRecord& image : row.images) {
    const auto known = hashed_.find(image.path);
    if (known != hashed_.end()) {
      image = known->second;
      continue;
    }
    complete = false;
    if (std::find(toHash_.begin(), toHash_.end(), image.path) == toHash_.end()) {
      toHash_.push_back(image.path);
      // HashNext may already have run out of files, so a new path has to set it to work again.
      hashesDone_ = false;
    }
  }
  return complete;
}

void RecordWriter::HashNext() {
  for (const std::string& p : toHash_) {
    if (hashed_.count(p) != 0) continue;
    const FileDigest d = HashImage(p);
    // The entry is made whatever the digest holds; otherwise the next call would pick the same
    // file again and never reach the others.
    hashed_[p] = ImageRecord{p, d.sha256, d.size};
    return;
  }
  hashesDone_ = true;
}

void RecordWriter::Loop() {
  auto nextLive = Clock::now();
  auto retryAfter = kFirstRetry;
  std::vector<FlashRecord> pending;  // taken from the queue, not yet committed
  bool ended = false;
  Clock::time_point giveUpAt{};
  while (true) {
    bool stopping = false;
    std::function<std::vector<LiveBoard>()> sample;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // After a failure, unhashed files no longer count as work; the loop would otherwise spin,
      // since it does not reach HashNext then.
      const bool work = !hashesDone_ && !failed_;
      if (pending.empty() && !work)
        wake_.wait_until(lock, nextLive, [&] { return stopping_ || !queue_.empty(); });
      // Rows kept from a locked try are still in pending, so a newer state replaces them and the
      // retry writes the latest one.
      for (FlashRecord& q : queue_) {
        auto same = std::find_if(pending.begin(), pending.end(), [&](const FlashRecord& p) {
          return p.flashId == q.flashId && p.attempt == q.attempt;
        });
        if (same != pending.end()) *same = std::move(q);
        else pending.push_back(std::move(q));
      }
      queue_.clear();
      stopping = stopping_;
      sample = sample_;
      // The bound is turned into a deadline once, on the first round that sees the stop, so
      // retries do not extend it.
      if (stopping && giveUpAt == Clock::time_point{})
        giveUpAt = Clock::now() + std::chrono::milliseconds(stopBoundMs_);
    }
    // The next wait must not end at once: the live rows' time moves on whether
    // or not there is anything to show.
    const bool liveDue = Clock::now() >= nextLive;
    if (liveDue) nextLive = Clock::now() + kLiveEvery;
    if (failed_) {
      unwritten_ += pending.size();
      pending.clear();
      if (stopping) return;
      continue;
    }
    RecordStore::Batch batch;
    std::vector<std::string> incomplete;
    for (FlashRecord& row : pending) {
      if (Fill(row)) continue;
      // The last rows go out with their images' hashes.
      if (stopping) {
        while (!hashesDone_) HashNext();
        if (Fill(row)) continue;
      }
      incomplete.push_back(row.flashId);
      std::vector<std::string>& paths = idsWithoutHashes_[row.flashId];
      paths.clear();
      for (const ImageRecord& image : row.images) paths.push_back(image.path);
    }
    // A copy, because pending is needed after the write: for the retry if the file is locked, and
    // for the callback if it commits.
    batch.flashes = pending;
    // Flashes written earlier whose images are all hashed now.
    std::vector<std::string> hashedNow;
    // No later batch follows a stop, so the images of rows written earlier must be hashed now too.
    if (stopping)
      while (!hashesDone_) HashNext();
    for (const auto& [id, paths] : idsWithoutHashes_) {
      if (std::find(incomplete.begin(), incomplete.end(), id) != incomplete.end()) continue;
      if (!std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return hashed_.count(p) != 0; }))
        continue;
      std::vector<ImageRecord> images;
      for (const std::string& p : paths) images.push_back(hashed_[p]);
      batch.images.emplace_back(id, std::move(images));
      hashedNow.push_back(id);
    }
    if (stopping) batch.processEnded = true;
    else if (liveDue && sample) batch.live = sample();
    const bool anything = !batch.flashes.empty() || !batch.images.empty() || batch.live || batch.processEnded;
    if (anything && !ended) {
      std::string error;
      const WriteResult r = store_->Write(batch, process_, &context_, &error);
      if (r == WriteResult::Ok) {
        retryAfter = kFirstRetry;
        // Forgotten only after the commit; after a locked try the same digests are gathered and
        // sent again.
        for (const std::string& id : hashedNow) idsWithoutHashes_.erase(id);
        // The callback is copied under the mutex and called outside it, so it may call Put without
        // a deadlock.
        std::function<void(const FlashRecord&)> committed;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          committed = committed_;
        }
        if (committed)
          for (const FlashRecord& row : pending)
            if (row.result != "running") committed(row);
        pending.clear();
        ended = batch.processEnded;
      } else if (r == WriteResult::Busy && !(stopping && Clock::now() >= giveUpAt)) {
        // Rows put during this sleep stay in the queue and join the next try.
        std::this_thread::sleep_for(retryAfter);
        retryAfter = std::min(retryAfter * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry));
        continue;
      } else {
        std::function<void(const std::string&)> tell;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          tell = tell_;
        }
        if (r == WriteResult::Failed) {
          // This is final: later rounds only count their rows as unwritten and never reach Write,
          // so the problem is told once.
          failed_ = true;
          store_->LeaveAsItIs();
          if (tell) tell("records are not kept from here on: " + path_ + ": " + error);
        }
        unwritten_ += pending.size();
        pending.clear();
        if (stopping) return;
        continue;
      }
    }
    if (stopping) return;
    // One file per round, so rows that arrive during a long hash wait for that file and not for
    // all of them.
    if (!hashesDone_) HashNext();
  }
}

}  // namespace records
