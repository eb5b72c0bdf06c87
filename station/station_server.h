// The station's page and its read-only JSON API over HTTP.
//
// Safe by default: it listens on loopback; anywhere else it needs a token,
// which every API request then carries as a bearer token. Nothing a client
// sends can start, stop or delete anything, and no file name comes from a
// request. Requests are bounded in size and in time, and the server's threads
// touch only the live feed's copy and the source, never the run's own state.
#pragma once

#include <memory>
#include <string>

#include "station/station_source.h"

namespace station {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8470;       // 0: any free port
  std::string token;     // empty: none (loopback only)
  std::string station;   // the name the page shows
  int maxStreams = 64;   // open live streams; one more is refused with 503
  int samplePeriodMs = 250;
};

class StationServer {
 public:
  StationServer(StationSource* source, ServerOptions options);
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // Binds and starts serving on threads of its own; false with *error when it cannot.
  bool Start(std::string* error);
  // "http://127.0.0.1:8470/"
  std::string Url() const;
  int Port() const;
  // Ends every stream and request; returns once the threads are gone.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace station
