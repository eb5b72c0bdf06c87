/*
 * Measures whole runs of the program on simulated boards, and beside them some raw timings of the
 * host. A board scenario writes a short script into the setup's folder, puts its boards on a
 * SimBus, makes that bus current and calls RunProduct, then checks what the boards stored before
 * it reports their flash times. The peer and split scenarios then let the fastboot client flash
 * the same board again through a TCP server, so both sides meet the same link model. The working
 * directory, the environment and the current bus are process-wide, so scenarios sharing a process
 * would affect each other.
 */
#include "bench/e2e/scenarios.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifdef VX_WINDOW_RECORDS
#include "app/records/window_records.h"
#endif
#include "bench/e2e/child_process.h"
#include "bench/e2e/memory_speed.h"
#include "bench/e2e/product_run.h"
#include "platform/bus.h"
#include "platform/sys.h"
#include "sim/fastboot_tcp.h"
#include "sim/sim_bus.h"
#include "transfer/image_reader.h"

namespace bench {
namespace {

// This bound is in milliseconds and the next one in seconds; the split scenario divides this one
// by 1000 to give its client 240 s.
constexpr std::uint32_t kRunBoundMs = 240000;
constexpr std::uint32_t kFastbootTimeoutS = 60;

// Every board gets the same link, so results differ only by stage and index. A board in fastboot
// that reboots comes back to fastboot, ready for the next flash.
sim::BoardConfig Board(const BenchSetup& setup, int index, sim::Stage stage) {
  sim::BoardConfig c = sim::MakeBoardConfig(index);
  c.startStage = stage;
  c.fastbootRebootsTo = sim::Stage::kFastboot;
  c.linkBytesPerSecond = static_cast<std::uint64_t>(std::llround(setup.link.bytesPerSecond));
  // The model keeps latency in milliseconds and the board in whole microseconds: the default 0.125
  // ms becomes 125.
  c.latencyUs = static_cast<std::uint32_t>(std::lround(setup.link.latencyMs * 1000));
  c.reenumerateMs = 100;
  c.keepBytes = false;  // a running hash of what arrives, not the bytes
  return c;
}

// The stream is a temporary, so the file is flushed and closed before the path is returned and the
// run can read it at once. A script of several lines carries its inner line breaks in `line`; only
// the last one is added here.
std::filesystem::path WriteScript(const BenchSetup& setup, const std::string& name, const std::string& line) {
  const std::filesystem::path path = setup.folder / name;
  std::ofstream(path) << line << "\r\n";
  return path;
}

// Read from the disk at each call; file_size throws if the image is missing.
std::uint64_t ImageSize(const BenchSetup& setup) { return std::filesystem::file_size(setup.image); }

// Empty when board `board` holds the image intact in partition `name`,
// written `writes` times; otherwise what differs.
std::string CheckStored(sim::SimBus& bus, int board, const std::string& name, const BenchSetup& setup,
                        std::uint32_t writes) {
  const std::string who = "board " + std::to_string(board) + ", " + name + ": ";
  const auto p = bus.Partition(board, name);
  if (!p) return who + "nothing stored";
  // The board keeps no bytes, so the contents are compared through the hash of what arrived.
  if (p->size != ImageSize(setup) || p->hash != setup.imageHash)
    return who + std::to_string(p->size) + " bytes stored, not the image's " + std::to_string(ImageSize(setup));
  // The count tells a new write from an older one: after the program's flash and the client's, the
  // same partition must show 2, so an image left from the first flash cannot pass for the second.
  if (p->writes != writes) return who + std::to_string(p->writes) + " writes, not " + std::to_string(writes);
  // These counters belong to the board as a whole, so an error outside this partition fails the
  // check too.
  const sim::BoardState state = bus.State(board);
  if (state.protocolErrors != 0 || state.framesRefused != 0) return who + "protocol errors or refused frames";
  return {};
}

// The process's resident pages that are mapped from files: the program's
// code and its shared libraries' (the kernel counts them in its peak too).
double ResidentFileKb() {
  // strtod starts after the 8 characters of "RssFile:", skips the blanks and stops at the unit,
  // which leaves the number of kB.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssFile:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr);
  // Reached when the status has no such line or cannot be opened.
  return 0;
}

// Returns the nonzero result of a failed scenario, so that a caller can report and leave in one
// statement.
int Fail(const std::string& text) {
  ReportError(text);
  return 1;
}

}  // namespace

int RunStoreScenario(const BenchSetup& setup, int boards, const std::string& records) {
  std::filesystem::current_path(setup.folder);  // the run's Logs folder goes here
  // The boot ROM hands over once the frame is in: the board re-enumerates.
  const std::filesystem::path named = setup.packed.empty() ? setup.image : setup.packed;
  // Two commands: the store has index 0 in each board's list and the wait index 1. With a packed
  // copy only the name in the script changes; the checks below still expect the bytes of the
  // unpacked image.
  const std::filesystem::path script = WriteScript(
      setup, "store.cfg", "OXA_STORE bench image 30 0 " + named.filename().string() + "\r\nOXA_WAIT");
  sim::SimBus bus;
  for (int i = 0; i < boards; ++i) bus.AddBoard(Board(setup, i, sim::Stage::kBootRom));
  bus::SetCurrent(&bus);
  // Declared before `kept`, whose callback writes to it, so that it is destroyed after it.
  std::string told;  // what the records say goes wrong (a run without them measures nothing)
  std::unique_ptr<RunObserver> kept;
  if (!records.empty()) {
#ifdef VX_WINDOW_RECORDS
    ::setenv("VELASTRO_RECORDS", records.c_str(), 1);
    // Each message replaces the one before, so `told` ends up with the last.
    kept = std::make_unique<WindowRecords>("bench", [&told](const std::u16string& line) { told = sys::WideToAnsi(line); });
#else
    return Fail("this build keeps no records");
#endif
  }
  const ProductRun run = RunProduct(boards, script, kRunBoundMs, kept.get());
  // Times the release of the records alone, after the run's own clock has stopped. It has to come
  // before `told` is read, so that a complaint made while they close still fails the run.
  const auto letGo = std::chrono::steady_clock::now();
  kept.reset();
  Report("records_finish_ms",
         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - letGo).count());
  if (!run.error.empty()) return Fail(run.error);
  if (!told.empty()) return Fail(told);
  for (int i = 0; i < boards; ++i)
    if (const std::string e = CheckStored(bus, i, sim::RomImageName(sim::kLoadAddress), setup, 1); !e.empty())
      return Fail(e);

  // The framed stream is ten bytes longer than the image, which can cost a chunk: an image of
  // 4096000 bytes makes a stream of 4096010, two chunks in the schedule.
  const std::uint64_t stream = ImageSize(setup) + 10;
  // The minimum starts far above any real time so that the first board replaces it. CPU time is
  // summed over the boards and can therefore exceed the wall time.
  double maxMs = 0, minMs = 1e30, cpuMs = 0;
  for (const BoardRun& b : run.boards) {
    // Only the store is timed, not the wait for re-enumeration after it. at() throws if the board
    // has no timing for it.
    const CommandTiming& store = b.commands.at(0);
    maxMs = std::max(maxMs, store.endMs - store.startMs);
    minMs = std::min(minMs, store.endMs - store.startMs);
    cpuMs += b.cpuMs;
  }
  // The ideal is that of one board's store, to be held against store_ms; wall_ms also contains the
  // wait and the start of the run.
  const Schedule ideal = FileCommand(setup.link, stream, true, 0);
  Report("wall_ms", run.wallMs);
  Report("store_ms_max", maxMs);
  Report("store_ms_min", minMs);
  Report("worker_cpu_ms", cpuMs);
  Report("dialog_cpu_ms", run.dialogCpuMs);
  Report("main_cpu_ms", ThreadCpuMs());
  Report("sim_cpu_ms", bus.LinkCpuMs());
  Report("ideal_ms", ideal.TotalMs());
  Report("ideal_pause_ms", ideal.pauseMs);
  Report("chunks", ideal.transfers);
  Report("stream_bytes", static_cast<double>(stream));
  Report("rss_file_kb", ResidentFileKb());
  return 0;
}

// Both sides flash one board on one bus, the program first, which is why the stored image must
// count 1 write and then 2.
int RunPeerScenario(const BenchSetup& setup, const std::string& client) {
  std::filesystem::current_path(setup.folder);
  const std::uint64_t size = ImageSize(setup);
  const std::filesystem::path script =
      WriteScript(setup, "flash.cfg", "OXA_FASTBOOT flash boot 60 " + setup.image.filename().string());
  sim::SimBus bus;
  const sim::BoardConfig config = Board(setup, 0, sim::Stage::kFastboot);
  bus.AddBoard(config);
  bus::SetCurrent(&bus);

  // The program: partition-type, max-download-size, download, the image, flash.
  const ProductRun run = RunProduct(1, script, kRunBoundMs);
  if (!run.error.empty()) return Fail(run.error);
  if (const std::string e = CheckStored(bus, 0, "boot", setup, 1); !e.empty()) return Fail("the program: " + e);
  const BoardRun& b = run.boards[0];
  // The indices used below rest on this count: 2 is the download command and 3 the image.
  if (b.commands.size() != 5) return Fail("the flash line did not make five commands");

  // The text lengths count one byte more than the characters: "download:" and eight digits are 17,
  // passed as 18.
  const Schedule download = TextCommand(setup.link, 18, 12);  // "download:%08x" and "DATA%08x"
  // Covers the same span as v_data_ms, from the start of the download command to the end of the
  // image's reply.
  Schedule data = download;
  data += Delay(1000);  // the download record's own delay comes before the image
  data += FileCommand(setup.link, size, true, 4);
  // Built in the order of the five commands. The delays add up to 3800 ms and the four texts'
  // pauses to 40 ms, before any pause of the image itself.
  Schedule flash = TextCommand(setup.link, 27, 7);
  flash += Delay(1000);
  flash += TextCommand(setup.link, 25, 14);
  flash += Delay(1000);
  flash += data;
  flash += Delay(500);
  flash += TextCommand(setup.link, 11, 4);
  flash += Delay(300);
  Report("v_data_ms", b.commands.at(3).endMs - b.commands.at(2).startMs);
  Report("v_data_pause_ms", data.pauseMs);
  Report("v_data_ideal_ms", data.TotalMs());
  Report("v_flash_ms", b.endMs - b.startMs);
  Report("v_flash_pause_ms", flash.pauseMs);
  Report("v_flash_ideal_ms", flash.TotalMs());

  // The common host client, on the same board through the same link.
  if (!std::filesystem::exists(client)) return Fail(client + " is not installed (package fastboot)");
  // Serves the board the program has just flashed, found by its path.
  sim::FastbootTcpServer server(bus, config.path);
  if (!server.Start()) return Fail("no loopback port for the fastboot server");
  // timeout ends a client that hangs, so the scenario fails with an error instead of blocking.
  const ChildResult c = RunChild("/usr/bin/timeout", {std::to_string(kFastbootTimeoutS), client, "-s",
                                                      "tcp:127.0.0.1:" + std::to_string(server.Port()), "flash",
                                                      "boot", setup.image.string()},
                                 false);
  // Stopped before its error and its exchanges are read, so that they no longer change.
  server.Stop();
  if (!c.error.empty()) return Fail("the fastboot client failed (" + c.error + "): " + c.output);
  if (!server.LastError().empty()) return Fail("the fastboot server: " + server.LastError());
  if (const std::string e = CheckStored(bus, 0, "boot", setup, 2); !e.empty()) return Fail("the client: " + e);
  // Negative means not found, as a real duration cannot be. Only a download that carried the whole
  // image counts.
  double clientData = -1;
  for (const auto& ex : server.Exchanges())
    if (ex.command.rfind("download:", 0) == 0 && ex.dataBytes == size) clientData = ex.endMs - ex.startMs;
  if (clientData < 0) return Fail("the client sent no download of the image: " + c.output);
  Report("c_data_ms", clientData);
  // One transfer with a single latency and no pauses: 40 MB on the default link make 1000.125 ms.
  Report("c_data_ideal_ms", TransferMs(setup.link, size));
  Report("c_flash_ms", c.wallS * 1000);
  Report("c_cpu_ms", c.cpuS * 1000);
  return 0;
}

int RunPackedStoreScenario(const BenchSetup& setup, int boards) {
  const std::filesystem::path decoded = setup.folder / "decoded";
  // Emptied first, so that files of an earlier run are not counted as left by this one.
  std::filesystem::remove_all(decoded);
  std::filesystem::create_directories(decoded);
  ::setenv("VELASTRO_TMPDIR", decoded.c_str(), 1);
  const int rc = RunStoreScenario(setup, boards);
  // What the run leaves once its boards are done, as an operator would find it.
  std::size_t left = 0;
  // Counts the folder's direct entries; a subfolder would count as one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(decoded)) ++left;
  Report("decoded_files_left", static_cast<double>(left));
  return rc;
}

int RunSplitScenario(const BenchSetup& setup, const std::string& client, std::uint64_t limit) {
  std::filesystem::current_path(setup.folder);
  const std::filesystem::path script =
      WriteScript(setup, "split.cfg", "OXA_FASTBOOT flash system 600 " + setup.image.filename().string());
  sim::SimBus bus;
  sim::BoardConfig config = Board(setup, 0, sim::Stage::kFastboot);
  // The board's limit has 32 bits, so `limit` must fit in them.
  config.maxDownloadSize = static_cast<std::uint32_t>(limit);
  bus.AddBoard(config);
  bus::SetCurrent(&bus);
  // Sums over the whole transcript, so it gives the program's bytes alone only until the client
  // starts.
  const auto downloaded = [&bus] {
    std::uint64_t bytes = 0;
    for (const sim::TranscriptEntry& t : bus.Transcript(0))
      if (t.unit == sim::Unit::kDownload) bytes += t.crossed;
    return bytes;
  };

  const ProductRun run = RunProduct(1, script, kRunBoundMs);
  if (!run.error.empty()) return Fail(run.error);
  const BoardRun& b = run.boards[0];
  // A single piece would mean the limit was never reached, and there would be no split to compare.
  if (b.pieces.size() < 2) return Fail("the program did not split the image");
  const auto stored = [&bus, &setup] {
    const auto p = bus.Partition(0, "system");
    return p && p->size == ImageSize(setup);
  };
  if (!stored()) return Fail("the program: the partition is not the image's size");
  double data = 0;
  std::uint64_t chunks = 0;
  // Adds the pieces' own times, leaving out what passes between them.
  for (const CommandTiming& p : b.pieces) data += p.endMs - p.startMs;
  const std::uint64_t wire = downloaded();
  // Each chunk (one write of a download) is followed by the board's 10 ms.
  for (const sim::TranscriptEntry& t : bus.Transcript(0))
    if (t.unit == sim::Unit::kDownload) ++chunks;
  Report("v_data_ms", data);
  Report("v_data_pause_ms", static_cast<double>(chunks * kChunkPauseMs));
  Report("v_wire_bytes", static_cast<double>(wire));
  Report("v_pieces", static_cast<double>(b.pieces.size()));
  Report("v_chunks", static_cast<double>(chunks));

  if (!std::filesystem::exists(client)) return Fail(client + " is not installed (package fastboot)");
  sim::FastbootTcpServer server(bus, config.path);
  if (!server.Start()) return Fail("no loopback port for the fastboot server");
  // The client splits at the limit the board announces, so both sides cut the image under the same
  // bound.
  const ChildResult c = RunChild("/usr/bin/timeout",
                                 {std::to_string(kRunBoundMs / 1000), client, "-s",
                                  "tcp:127.0.0.1:" + std::to_string(server.Port()), "-S", std::to_string(limit),
                                  "flash", "system", setup.image.string()},
                                 false);
  server.Stop();
  if (!c.error.empty()) return Fail("the fastboot client failed (" + c.error + "): " + c.output);
  if (!server.LastError().empty()) return Fail("the fastboot server: " + server.LastError());
  double clientData = 0;
  std::uint64_t clientWire = 0, clientPieces = 0, clientMessages = 0;
  for (const auto& ex : server.Exchanges()) {
    const bool download = ex.command.rfind("download:", 0) == 0;
    // Downloads and flashes both count, to match the program's pieces, which cover download, data
    // and flash; other commands are left out.
    if (download || ex.command.rfind("flash:", 0) == 0) clientData += ex.endMs - ex.startMs;
    if (download) {
      clientWire += ex.dataBytes;
      clientMessages += ex.dataMessages;
      ++clientPieces;
    }
  }
  if (clientPieces < 2) return Fail("the client did not split the image: " + c.output);
  if (!stored()) return Fail("the client: the partition is not the image's size");
  Report("c_data_ms", clientData);
  Report("c_wire_bytes", static_cast<double>(clientWire));
  Report("c_pieces", static_cast<double>(clientPieces));
  // How the client cut its data, and how many transfers the board took of it.
  std::uint64_t clientChunks = 0;
  for (const sim::TranscriptEntry& t : bus.Transcript(0))
    if (t.unit == sim::Unit::kDownload) ++clientChunks;
  Report("c_data_messages", static_cast<double>(clientMessages));
  // The transcript still holds the program's transfers, so they are subtracted: 30 in all with 12
  // from before leave 18.
  Report("c_chunks", static_cast<double>(clientChunks - chunks));
  return 0;
}

// Nothing sets the event, so each wait runs to its deadline. `count` must be at least 1, as the
// figures are taken from a non-empty list.
int RunPauseScenario(int count) {
  const sys::Handle never = sys::CreateEvent(true, false);
  if (!sys::IsHeld(never)) return Fail("no event");
  std::vector<double> late;
  for (int i = 0; i < count; ++i) {
    // A new deadline from the current clock each time, so one late wake-up does not shorten the
    // next pause.
    const double deadline = sys::ClockMs() + kChunkPauseMs;
    sys::WaitForSingleObjectUntil(never, deadline);
    late.push_back(sys::ClockMs() - deadline);
  }
  sys::CloseHandle(never);
  std::sort(late.begin(), late.end());
  // With an even count this is the upper of the two middle values: of 4, the third smallest.
  Report("pause_late_median_ms", late[late.size() / 2]);
  Report("pause_late_min_ms", late.front());
  Report("pause_late_max_ms", late.back());
  Report("pause_count", static_cast<double>(count));
  return 0;
}

int RunMemoryScenario() {
  const MemorySpeed s = MeasureMemorySpeed(kChunkCapacity, 300);
  Report("read_gbps", s.readGBps);
  Report("checksum_gbps", s.checksumGBps);
  return 0;
}

}  // namespace bench
