// The boards' live state as the page's clients get it: one sampler thread
// asks the source a few times a second and keeps the latest document; every
// request and every open stream reads that copy. However many clients there
// are, the source is asked at the same pace, and a client that stops reading
// holds up nobody but itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "station/station_source.h"

namespace station {

class LiveFeed {
 public:
  LiveFeed(StationSource* source, std::string station, std::chrono::milliseconds period, int maxStreams);
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // Takes the first sample before it returns, so the first request has one.
  void Start();
  // Ends the sampler and wakes every stream, which then ends.
  void Stop();

  struct Sample {
    std::uint64_t sequence = 0;  // grows with every change of the document
    std::string json;
    bool stopping = false;
  };
  Sample Latest() const;
  // Waits until the document is newer than `seen`, the feed stops, or `timeout` passes.
  Sample WaitNewer(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  // A live stream's place: false when `maxStreams` are open already.
  bool OpenStream();
  void CloseStream();
  int OpenStreams() const;

 private:
  void Take();
  void Loop();

  StationSource* source_;
  const std::string station_;
  const std::chrono::milliseconds period_;
  const int maxStreams_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Sample latest_;
  int streams_ = 0;
  std::thread sampler_;
};

}  // namespace station
