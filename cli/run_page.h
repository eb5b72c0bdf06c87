// run --serve: the station's page inside a run, for a one-process station.
// Its boards come from the run's tracker, sampled by the page's own thread a
// few times a second; its records are the run's finished flashes.
#pragma once

#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/run_tracker.h"

namespace cli {

class RunPage {
 public:
  // Starts serving; null with *error when it cannot (or this build has no page).
  static std::unique_ptr<RunPage> Start(const Options& options, RunTracker* tracker, std::string* error);
  virtual ~RunPage() = default;
  // The run's log file, once the dialog has named it: the flashes' logs are read from it.
  virtual void SetLogFile(const std::string& path) = 0;
  virtual std::string Url() const = 0;
};

}  // namespace cli
