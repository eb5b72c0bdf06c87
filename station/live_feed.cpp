/*
 * Samples the source on one thread and hands the document to many readers through latest_, which
 * mutex_ guards. Take builds the text and, if it changed, raises the sequence and signals
 * changed_, on which readers sleep in WaitNewer. Loop sleeps on the same condition between
 * samples, so Stop wakes both sides by setting stopping.
 */
#include "station/live_feed.h"

#include "station/station_json.h"

namespace station {

LiveFeed::LiveFeed(StationSource* source, std::string station, std::chrono::milliseconds period, int maxStreams)
    : source_(source), station_(std::move(station)), period_(period), maxStreams_(maxStreams) {}

LiveFeed::~LiveFeed() { Stop(); }

void LiveFeed::Start() {
  Take();
  sampler_ = std::thread([this] { Loop(); });
}

void LiveFeed::Stop() {
  {
    // Set under the lock, so a thread that has just tested its condition cannot fall asleep after
    // the notice and miss it.
    std::lock_guard<std::mutex> guard(mutex_);
    latest_.stopping = true;
  }
  changed_.notify_all();
  if (sampler_.joinable()) sampler_.join();
}

void LiveFeed::Take() {
  // The source is asked outside the feed's lock: readers never wait on it.
  std::string json = BoardsJson(Ordered(source_->Boards()), station_, source_->Problem());
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (json == latest_.json) return;
    latest_.json = std::move(json);
    ++latest_.sequence;
  }
  changed_.notify_all();
}

void LiveFeed::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!latest_.stopping) {
    changed_.wait_for(lock, period_, [this] { return latest_.stopping; });
    if (latest_.stopping) break;
    // Take locks mutex_ itself, and one thread must not lock it twice.
    lock.unlock();
    Take();
    lock.lock();
  }
}

LiveFeed::Sample LiveFeed::Latest() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return latest_;
}

LiveFeed::Sample LiveFeed::WaitNewer(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // After a timeout the old sample is returned; callers tell news by comparing its sequence with
  // seen.
  changed_.wait_for(lock, timeout, [&] { return latest_.stopping || latest_.sequence > seen; });
  return latest_;
}

bool LiveFeed::OpenStream() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (streams_ >= maxStreams_) return false;
  ++streams_;
  return true;
}

// Call once for each OpenStream that returned true, and not after a refusal.
void LiveFeed::CloseStream() {
  std::lock_guard<std::mutex> guard(mutex_);
  --streams_;
}

int LiveFeed::OpenStreams() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return streams_;
}

}  // namespace station
