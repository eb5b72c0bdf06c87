// run --serve: the station's page inside a run, for a one-process station.
// When the run keeps records, the page reads the records file as serve does
// (so its ids and logs are the records'); else its boards come from the run's
// tracker, sampled by the page's own thread a few times a second, and its
// records are the run's flashes.
#pragma once

#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/run_tracker.h"

namespace cli {

class RunPage {
 public:
  // Starts serving; null with *error when it cannot (or this build has no page).
  // `recordsFile`: the records file the run writes, empty when it keeps none.
  static std::unique_ptr<RunPage> Start(const Options& options, RunTracker* tracker, const std::string& recordsFile,
                                        std::string* error);
  virtual ~RunPage() = default;
  // The run's log file, once the dialog has named it: the flashes' logs are read from it.
  virtual void SetLogFile(const std::string& path) = 0;
  virtual std::string Url() const = 0;
};

}  // namespace cli
