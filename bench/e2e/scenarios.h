// The measured runs. Each runs in a child process of its own (child_process.h)
// and reports its figures; a run that did not flash every board correctly
// reports an error instead, so no figure comes from a broken run.
#pragma once

#include <cstdint>
#include <filesystem>

#include "bench/e2e/schedule.h"

namespace bench {

struct BenchSetup {
  std::filesystem::path folder;  // the run's folder: image, scripts, Logs
  std::filesystem::path image;   // in `folder`
  std::uint64_t imageHash = 0;   // sim::StreamHash of the image's bytes
  LinkModel link;
};

// Every board takes the image as a framed OXA_STORE into its boot ROM and
// re-enumerates (OXA_WAIT). Reports the wall time of the run, the store
// command's time (slowest and fastest board), the workers' CPU time, and the
// store's ideal schedule.
// With `records` (a file), the window's records are kept in it as the run
// goes, and the time to let the file go after the last board is reported too.
int RunStoreScenario(const BenchSetup& setup, int boards, const std::string& records = "");

// One board in fastboot flashes the image with OXA_FASTBOOT flash, then the
// fastboot host client flashes it again over TCP through the same link.
// Reports the program's data phase and whole flash with their required
// pauses, and the client's data phase and whole run.
int RunPeerScenario(const BenchSetup& setup, const std::string& client);

// Reports read_gbps and checksum_gbps.
int RunMemoryScenario();

// The pause after a chunk, as the worker makes it (a wait for the table's
// close event until a deadline on the sys clock), `count` times: reports how
// far past its deadline each one ended (pause_late_median_ms, _min_, _max_).
int RunPauseScenario(int count);

}  // namespace bench
