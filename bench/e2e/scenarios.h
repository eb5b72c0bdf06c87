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
  std::filesystem::path packed;  // when set: a zstd copy of the image, which the script names
  LinkModel link;
};

// Every board takes the image as a framed OXA_STORE into its boot ROM and
// re-enumerates (OXA_WAIT). Reports the wall time of the run, the store
// command's time (slowest and fastest board), the workers' CPU time, and the
// store's ideal schedule.
// With `records` (a file), the window's records are kept in it as the run
// goes, and the time to let the file go after the last board is reported too.
int RunStoreScenario(const BenchSetup& setup, int boards, const std::string& records = "");
// The same with the packed copy: reports also decoded_files_left, the files
// left in the folder for decoded copies (VELASTRO_TMPDIR) after the run.
int RunPackedStoreScenario(const BenchSetup& setup, int boards);

// One board in fastboot whose download limit is `limit` flashes the image,
// which is larger, in sparse pieces; then the fastboot host client flashes it
// with "-S limit" over TCP through the same link. Reports each side's data
// phase (every piece's download, data and flash: v_data_ms, c_data_ms), the
// program's required pauses in it (v_data_pause_ms) and each side's download
// bytes on the wire (v_wire_bytes, c_wire_bytes).
int RunSplitScenario(const BenchSetup& setup, const std::string& client, std::uint64_t limit);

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
