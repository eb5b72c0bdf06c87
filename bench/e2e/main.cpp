// velastro-bench: end-to-end benchmarks of the program on the simulated bench,
// printed as one table of ratios for each link rate, measured side by side in
// the same run.
//
//   velastro-bench [--smoke] [--image-mb N] [--rates MBPS,MBPS...] [--rate MBPS]
//                  [--latency-us US] [--boards N] [--rounds N] [--client PATH]
//                  [--split-limit-mb N]
//
// Besides the raw image's runs: the same many-board run with the image as
// .zst, and (at the first rate) a split flash of an image four times as large,
// half of it zero blocks, to a board whose download limit is --split-limit-mb,
// side by side with the fastboot client's "-S".
//
// The default rates are 40 MB/s (a USB 2 board) and 300 MB/s (a USB 3 board);
// a fast link has targets of its own, since there the host's own costs stop
// hiding behind the link.
//
// Every measured run is a child process of this program (--scenario ...), so
// that its CPU time and peak memory are its own. Exit code 0 when every
// target holds, 1 when one does not, 2 when a run failed. --smoke makes every
// run tiny and judges no figure (the test suite's check that the bench runs):
// exit code 0 unless a run failed. --folder DIR keeps the image (DIR/image.bin)
// and the runs' logs there; one run can then be made by hand, for example
// under /usr/bin/time -v:
//   velastro-bench --scenario store --boards 10 --folder DIR --image DIR/image.bin
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/e2e/child_process.h"
#include "bench/e2e/image_file.h"
#include "bench/e2e/machine.h"
#include "bench/e2e/scenarios.h"
#include "bench/e2e/table.h"
#include "platform/sys.h"
#include "transfer/image_reader.h"

namespace bench {
namespace {


struct Options {
  std::string scenario;  // a child's run; empty in the parent
  bool smoke = false;
  double imageMB = 256;  // MiB
  std::vector<double> rates = {40, 300};  // MB/s, one table each
  double rateMBps = 40;                   // a child's link
  double latencyUs = 125;
  int boards = 10;
  int rounds = 3;
  int pauses = 200;  // 10 ms each: two seconds
  std::string client = "/usr/bin/fastboot";
  std::string folder;
  std::string image;
  std::uint64_t hash = 0;
  std::string records;  // a child's records file: the run keeps records
  std::string packed;             // a child's zstd copy of the image
  double splitLimitMB = 256;      // the split flash's board limit, MiB; its image is four times --image-mb
};

std::vector<double> ParseRates(const std::string& list) {
  std::vector<double> rates;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    rates.push_back(std::stod(list.substr(at, comma - at)));
    at = comma + 1;
  }
  return rates;
}

bool Parse(int argc, char** argv, Options* o) try {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {  // tiny runs; the options after it may still change them
      o->smoke = true;
      o->imageMB = 8;  // two chunks: the board re-enumerates after the wait has begun
      o->rates = {400};
      o->boards = 3;
      o->rounds = 1;
      o->pauses = 10;
      o->splitLimitMB = 8;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--scenario") o->scenario = v;
    else if (a == "--image-mb") o->imageMB = std::stod(v);
    else if (a == "--rate") o->rates = {o->rateMBps = std::stod(v)};
    else if (a == "--rates") o->rates = ParseRates(v);
    else if (a == "--latency-us") o->latencyUs = std::stod(v);
    else if (a == "--boards") o->boards = std::stoi(v);
    else if (a == "--rounds") o->rounds = std::stoi(v);
    else if (a == "--pauses") o->pauses = std::stoi(v);
    else if (a == "--client") o->client = v;
    else if (a == "--folder") o->folder = v;
    else if (a == "--image") o->image = v;
    else if (a == "--hash") o->hash = std::stoull(v);
    else if (a == "--records") o->records = v;
    else if (a == "--packed") o->packed = v;
    else if (a == "--split-limit-mb") o->splitLimitMB = std::stod(v);
    else return false;
  }
  bool ratesOk = !o->rates.empty();
  for (double r : o->rates) ratesOk = ratesOk && r > 0;
  return o->imageMB > 0 && o->splitLimitMB > 0 && o->splitLimitMB < 4096 && ratesOk && o->latencyUs >= 0 && o->boards >= 1 && o->boards <= 10 && o->rounds >= 1 &&
         o->pauses >= 1;
} catch (const std::exception&) {
  return false;  // a number that is none
}

BenchSetup Setup(const Options& o) {
  BenchSetup s;
  s.folder = o.folder;
  s.image = o.image;
  s.imageHash = o.hash;
  s.link.bytesPerSecond = o.rateMBps * 1e6;
  s.link.latencyMs = o.latencyUs / 1000.0;
  return s;
}

int RunScenario(Options o) {
  sys::SetClockSpeed(1);  // real time: the pauses and the link are paid in full
  if (o.scenario == "memory") return RunMemoryScenario();
  if (o.scenario == "pause") return RunPauseScenario(o.pauses);
  if (o.scenario != "store" && o.scenario != "peer" && o.scenario != "packed" && o.scenario != "split") {
    ReportError("unknown scenario " + o.scenario);
    return 2;
  }
  if (o.folder.empty() || o.image.empty()) {
    ReportError("a run needs --folder and --image");
    return 2;
  }
  if (o.hash == 0) o.hash = HashFile(o.image);  // a run made by hand
  if (o.hash == 0) {
    ReportError("cannot read " + o.image);
    return 2;
  }
  if (o.scenario == "store") return RunStoreScenario(Setup(o), o.boards, o.records);
  if (o.scenario == "packed") {
    if (o.packed.empty()) {
      ReportError("a packed run needs --packed");
      return 2;
    }
    // Only this run names the packed copy: every other run's script names the raw image.
    BenchSetup s = Setup(o);
    s.packed = o.packed;
    return RunPackedStoreScenario(s, o.boards);
  }
  if (o.scenario == "split")
    return RunSplitScenario(Setup(o), o.client, static_cast<std::uint64_t>(o.splitLimitMB * 1024 * 1024));
  return RunPeerScenario(Setup(o), o.client);
}

double V(const ChildResult& r, const char* name) {
  auto it = r.values.find(name);
  return it == r.values.end() ? 0 : it->second;
}

std::string Holds(bool ok) { return ok ? "yes" : "NO"; }

// The better of two runs of the same scenario: the one that finished sooner.
ChildResult Best(const ChildResult& a, const ChildResult& b, const char* key) {
  if (!a.ran) return b;
  if (!b.ran) return a;
  return V(b, key) < V(a, key) ? b : a;
}

// The targets of one link rate. Up to a USB 2 link's payload (about 53 MB/s)
// the link hides most of the host's costs; a faster link shows them.
struct Targets {
  double efficiency, scaling, corePerBoard, memoryOverMB, fastbootData;
  double packedEfficiency, packedCorePerBoard, packedMemoryOverMB;
  double splitData, splitWire;
};
Targets TargetsFor(double rateMBps) {
  if (rateMBps <= 53) return {1.02, 1.03, 0.02, 8, 1.01, 1.02, 0.03, 16, 1.02, 1.01};
  return {1.03, 1.05, 0.02, 8, 1.01, 1.05, 0.03, 16, 1.02, 1.01};
}

struct RateRuns {
  double rate = 0;
  ChildResult one, many, peer;
  ChildResult recorded;  // `many` keeping the window's records
  ChildResult packed;  // `many` with the image as .zst
  ChildResult split;   // run at the first rate only
};

// The program's CPU per board of a many-board run.
double CorePerBoard(const ChildResult& many, int boards) {
  return (V(many, "worker_cpu_ms") + V(many, "dialog_cpu_ms")) / V(many, "wall_ms") / boards;
}

// The table of one link rate; false when a target does not hold.
bool RateTable(const Options& o, const RateRuns& runs, const ChildResult& memory, const ChildResult& pause,
               std::vector<Row>* rows) {
  const Targets t = TargetsFor(runs.rate);
  const ChildResult& one = runs.one;
  const ChildResult& many = runs.many;
  const ChildResult& peer = runs.peer;
  bool allHold = true;
  auto target = [&](Row row, bool ok) {
    row.holds = Holds(ok);
    allHold = allHold && ok;
    rows->push_back(row);
  };
  if (one.ran) {
    const double ratio = V(one, "store_ms_max") / V(one, "ideal_ms");
    target({"link efficiency, 1 board", Format("%.3f s", V(one, "store_ms_max") / 1e3),
            Format("%.3f s ideal schedule", V(one, "ideal_ms") / 1e3), Format("%.3f", ratio),
            Format("<= %.2f", t.efficiency)},
           ratio <= t.efficiency);
  }
  if (one.ran && many.ran) {
    const double ratio = V(many, "wall_ms") / V(one, "wall_ms");
    target({Format("parallel scaling, %d vs 1 boards", o.boards), Format("%.3f s", V(many, "wall_ms") / 1e3),
            Format("%.3f s one board", V(one, "wall_ms") / 1e3), Format("%.3f", ratio),
            Format("<= %.2f", t.scaling)},
           ratio <= t.scaling);
  }
  if (many.ran) {
    const double gb = V(many, "stream_bytes") * o.boards / 1e9;
    const double wallS = V(many, "wall_ms") / 1e3;
    auto share = [&](double cpuS) { return cpuS / wallS / o.boards; };
    // Each part measured on its own threads: the program's (workers, dialog),
    // the simulated boards' link threads; the rest is the bench's harness and
    // whatever no thread of those accounted for.
    const double workerS = V(many, "worker_cpu_ms") / 1e3;
    const double dialogS = V(many, "dialog_cpu_ms") / 1e3;
    const double simS = V(many, "sim_cpu_ms") / 1e3;
    const double programS = workerS + dialogS;
    target({Format("host CPU of the program, %d boards", o.boards), Format("%.3f s per GB moved", programS / gb),
            Format("%.2f GB in %.2f s", gb, wallS), Format("%.4f core/board", share(programS)),
            Format("<= %.2f", t.corePerBoard)},
           share(programS) <= t.corePerBoard);
    auto part = [&](const char* name, double cpuS) {
      rows->push_back({name, Format("%.3f s per GB moved", cpuS / gb), "", Format("%.4f core/board", share(cpuS)),
                       "", ""});
    };
    part("  the workers", workerS);
    part("  the dialog's thread", dialogS);
    part("the simulated boards' threads", simS);
    part("the rest of the process", std::max(0.0, many.cpuS - programS - simS));
    // Two chunk buffers per worker: the next chunk is read while the previous
    // one is written. Each is resident as mapped: whole 2 MiB pages (see
    // sys::AllocatePages), 4 MiB for a chunk and its lead.
    constexpr double kHugePage = 2 << 20;
    const double mapped = std::ceil(static_cast<double>(kChunkAllocation) / kHugePage) * kHugePage;
    const double buffers = o.boards * 2.0 * mapped / 1e6;
    const double over = many.maxRssMB - buffers;
    target({Format("peak memory, %d boards", o.boards), Format("%.1f MB", many.maxRssMB),
            Format("%.2f MB chunk buffers", buffers), Format("%+.1f MB", over), Format("<= +%.0f MB", t.memoryOverMB)},
           over <= t.memoryOverMB);
    rows->push_back({"  of it, code of the program and its libraries", Format("%.1f MB", V(many, "rss_file_kb") * 1024 / 1e6),
                     "", "", "", ""});
  }
  if (many.ran && runs.recorded.ran) {
    // Rows, hashes and live state go through the records' own thread: a run
    // keeping them ends as soon as one without (the file is let go after).
    const double ratio = V(runs.recorded, "wall_ms") / V(many, "wall_ms");
    target({Format("records on vs off, %d boards", o.boards), Format("%.3f s", V(runs.recorded, "wall_ms") / 1e3),
            Format("%.3f s without; file let go in %.3f s", V(many, "wall_ms") / 1e3,
                   V(runs.recorded, "records_finish_ms") / 1e3),
            Format("%.3f", ratio), "<= 1.01"},
           ratio <= 1.01);
  }
  if (many.ran && runs.packed.ran) {
    const ChildResult& packed = runs.packed;
    const double ratio = V(packed, "store_ms_max") / V(many, "store_ms_max");
    target({Format("image as .zst, link time, %d boards", o.boards), Format("%.3f s", V(packed, "store_ms_max") / 1e3),
            Format("%.3f s raw image", V(many, "store_ms_max") / 1e3), Format("%.3f", ratio),
            Format("<= %.2f", t.packedEfficiency)},
           ratio <= t.packedEfficiency);
    const double share = CorePerBoard(packed, o.boards);
    target({"  host CPU of the program", Format("%.2f s", (V(packed, "worker_cpu_ms") + V(packed, "dialog_cpu_ms")) / 1e3),
            Format("%.4f core/board raw", CorePerBoard(many, o.boards)), Format("%.4f core/board", share),
            Format("<= %.2f", t.packedCorePerBoard)},
           share <= t.packedCorePerBoard);
    const double over = packed.maxRssMB - many.maxRssMB;
    target({"  peak memory", Format("%.1f MB", packed.maxRssMB), Format("%.1f MB raw image", many.maxRssMB),
            Format("%+.1f MB", over), Format("<= +%.0f MB", t.packedMemoryOverMB)},
           over <= t.packedMemoryOverMB);
    const double left = V(packed, "decoded_files_left");
    target({"  decoded copies left after the run", Format("%.0f files", left), "", "", "0"}, left == 0);
  }
  if (runs.split.ran) {
    const ChildResult& split = runs.split;
    const double vData = V(split, "v_data_ms") - V(split, "v_data_pause_ms"), cData = V(split, "c_data_ms");
    target({Format("split flash data phase less pauses, %.0f vs %.0f pieces", V(split, "v_pieces"),
                   V(split, "c_pieces")),
            Format("%.3f s", vData / 1e3), Format("%.3f s fastboot -S", cData / 1e3), Format("%.3f", vData / cData),
            Format("<= %.2f", t.splitData)},
           vData / cData <= t.splitData);
    const double wire = V(split, "v_wire_bytes") / V(split, "c_wire_bytes");
    target({"  bytes on the wire", Format("%.1f MB", V(split, "v_wire_bytes") / 1e6),
            Format("%.1f MB fastboot -S", V(split, "c_wire_bytes") / 1e6), Format("%.4f", wire),
            Format("<= %.2f", t.splitWire)},
           wire <= t.splitWire);
    // The client sends each sparse chunk's header and data as messages of their
    // own; the relay gathers them into pieces, so both sides pay the link's
    // per-transfer latency per chunk.
    rows->push_back({"  board transfers of the data", Format("%.0f", V(split, "v_chunks")),
                     Format("%.0f from %.0f client messages", V(split, "c_chunks"), V(split, "c_data_messages")), "",
                     "", ""});
  }
  if (memory.ran) {
    const double ratio = V(memory, "checksum_gbps") / V(memory, "read_gbps");
    target({"checksum speed", Format("%.1f GB/s", V(memory, "checksum_gbps")),
            Format("%.1f GB/s plain read", V(memory, "read_gbps")), Format("%.2f", ratio), ">= 0.5"},
           ratio >= 0.5);
  }
  if (pause.ran) {
    const double median = V(pause, "pause_late_median_ms"), early = V(pause, "pause_late_min_ms");
    target({"pause past its deadline", Format("%.3f ms median", median),
            Format("%.0f pauses of 10 ms", V(pause, "pause_count")),
            Format("%.3f to %.3f ms", early, V(pause, "pause_late_max_ms")), "<= 0.2 ms, never < 0"},
           median <= 0.2 && early >= 0);
  }
  if (peer.ran) {
    const double vData = V(peer, "v_data_ms"), vPause = V(peer, "v_data_pause_ms"), cData = V(peer, "c_data_ms");
    rows->push_back({"fastboot data phase, Velastro", Format("%.3f s", vData / 1e3),
                     Format("%.3f s fastboot client", cData / 1e3), Format("%.3f", vData / cData), "", ""});
    const double lessPauses = (vData - vPause) / cData;
    target({"  less its required pauses", Format("%.3f s", (vData - vPause) / 1e3),
            Format("%.3f s fastboot client", cData / 1e3), Format("%.3f", lessPauses),
            Format("<= %.2f", t.fastbootData)},
           lessPauses <= t.fastbootData);
    rows->push_back({"  Velastro against its schedule", Format("%.3f s", vData / 1e3),
                     Format("%.3f s ideal schedule", V(peer, "v_data_ideal_ms") / 1e3),
                     Format("%.3f", vData / V(peer, "v_data_ideal_ms")), "", ""});
    rows->push_back({"  client against the bare link", Format("%.3f s", cData / 1e3),
                     Format("%.3f s link time", V(peer, "c_data_ideal_ms") / 1e3),
                     Format("%.3f", cData / V(peer, "c_data_ideal_ms")), "", ""});
    const double vFlash = V(peer, "v_flash_ms"), fPause = V(peer, "v_flash_pause_ms");
    rows->push_back({"Velastro whole flash", Format("%.3f s", vFlash / 1e3),
                     Format("%.3f s ideal schedule", V(peer, "v_flash_ideal_ms") / 1e3),
                     Format("%.3f", vFlash / V(peer, "v_flash_ideal_ms")), "", ""});
    rows->push_back({"  of it required delays", Format("%.3f s", fPause / 1e3), "", "", "", ""});
    rows->push_back({"  the rest", Format("%.3f s", (vFlash - fPause) / 1e3),
                     Format("%.3f s client's whole run", V(peer, "c_flash_ms") / 1e3),
                     Format("%.3f", (vFlash - fPause) / V(peer, "c_flash_ms")), "", ""});
  }
  return allHold;
}

int Parent(const Options& o) {
  const Machine machine = DescribeMachine();
  const double loadBefore = LoadAverage();
  const bool keep = !o.folder.empty();
  const std::filesystem::path folder =
      keep ? std::filesystem::absolute(o.folder)
           : std::filesystem::temp_directory_path() / ("velastro-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path image = folder / "image.bin";
  const auto imageBytes = static_cast<std::uint64_t>(o.imageMB * 1024 * 1024);
  const std::uint64_t hash = WriteImage(image, imageBytes);
  if (hash == 0) {
    std::fprintf(stderr, "velastro-bench: cannot write %s\n", image.string().c_str());
    return 2;
  }
  // The compressed copy, and the split flash's image: four times as large, half of it zero blocks.
  const std::filesystem::path packed = folder / "image.bin.zst";
  const std::filesystem::path splitImage = folder / "split.bin";
  const std::uint64_t splitHash = WriteHalfZeroImage(splitImage, 4 * imageBytes);
  if (!WriteZstdCopy(image, packed) || splitHash == 0) {
    std::fprintf(stderr, "velastro-bench: cannot write the compressed or the split image in %s\n",
                 folder.string().c_str());
    return 2;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto args = [&](const std::string& scenario, int boards, double rate, const std::filesystem::path& runImage,
                  std::uint64_t runHash) {
    return std::vector<std::string>{"--scenario", scenario, "--boards", std::to_string(boards),
                                    "--folder", folder.string(), "--image", runImage.string(),
                                    "--hash", std::to_string(runHash), "--rate", Format("%g", rate),
                                    "--latency-us", Format("%g", o.latencyUs), "--client", o.client,
                                    "--packed", packed.string(), "--split-limit-mb", Format("%g", o.splitLimitMB)};
  };

  const ChildResult memory = RunChild(self, args("memory", 1, o.rates.front(), image, hash));
  std::vector<std::string> pauseArgs = args("pause", 1, o.rates.front(), image, hash);
  pauseArgs.insert(pauseArgs.end(), {"--pauses", std::to_string(o.pauses)});
  const ChildResult pause = RunChild(self, pauseArgs);
  std::vector<RateRuns> all;
  for (double rate : o.rates) {
    RateRuns runs;
    runs.rate = rate;
    for (int r = 0; r < o.rounds; ++r) {
      runs.one = Best(runs.one, RunChild(self, args("store", 1, rate, image, hash)), "store_ms_max");
      runs.many = Best(runs.many, RunChild(self, args("store", o.boards, rate, image, hash)), "wall_ms");
      std::vector<std::string> recorded = args("store", o.boards, rate, image, hash);
      recorded.insert(recorded.end(), {"--records", (folder / "records.sqlite").string()});
      runs.recorded = Best(runs.recorded, RunChild(self, recorded), "wall_ms");
      runs.packed = Best(runs.packed, RunChild(self, args("packed", o.boards, rate, image, hash)), "store_ms_max");
    }
    runs.peer = RunChild(self, args("peer", 1, rate, image, hash));
    if (all.empty()) {
      // The split flash at the first rate, best of the rounds by its data phase.
      for (int r = 0; r < o.rounds; ++r)
        runs.split = Best(runs.split, RunChild(self, args("split", 1, rate, splitImage, splitHash)), "v_data_ms");
    }
    all.push_back(runs);
  }
  const double loadAfter = LoadAverage();
  if (!keep) std::filesystem::remove_all(folder);

  std::printf("Velastro bench: %u cores, %s, %.1f GB memory; load average %.1f before, %.1f after\n",
              machine.cores, machine.cpuModel.c_str(), machine.memoryGB, loadBefore, loadAfter);
  std::printf("Image %.0f MiB; best of %d runs%s\n", o.imageMB, o.rounds,
              o.smoke ? "; a smoke run: no figure is judged" : "");

  bool allHold = true;
  int failed = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const RateRuns& runs = all[i];
    std::printf("\nEach board's own link %.0f MB/s + %.0f us per transfer\n\n", runs.rate, o.latencyUs);
    std::vector<Row> rows;
    // The checksum and the pause do not depend on the link: judged once, in the first table.
    const ChildResult none;
    allHold = RateTable(o, runs, i == 0 ? memory : none, i == 0 ? pause : none, &rows) && allHold;
    std::fputs(RenderTable(rows).c_str(), stdout);
    for (const auto& [name, r] : {std::pair<const char*, const ChildResult*>{"one board", &runs.one},
                                  {"many boards", &runs.many}, {"many boards keeping records", &runs.recorded},
                                  {"fastboot peer", &runs.peer}, {"compressed image", &runs.packed},
                                  {"split flash", &runs.split}}) {
      if (name == std::string("split flash") && i != 0) continue;
      if (r->ran) continue;
      std::printf("\n%s run at %.0f MB/s failed: %s\n", name, runs.rate, r->error.c_str());
      ++failed;
    }
  }
  for (const auto& [name, r] : {std::pair<const char*, const ChildResult*>{"checksum", &memory}, {"pause", &pause}}) {
    if (r->ran) continue;
    std::printf("\n%s run failed: %s\n", name, r->error.c_str());
    ++failed;
  }
  return failed != 0 ? 2 : allHold || o.smoke ? 0 : 1;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const char* usage =
      "usage: velastro-bench [--smoke] [--image-mb N] [--rates MBPS,MBPS...|--rate MBPS] [--latency-us US] "
      "[--boards 1-10] "
      "[--rounds N] [--client PATH] [--folder DIR]\n"
      "       velastro-bench --scenario memory|pause|store|packed|split|peer [--boards N] [--records FILE] --folder DIR "
      "--image DIR/image.bin ...\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  bench::Options o;
  if (!bench::Parse(argc, argv, &o)) {
    std::fputs(usage, stderr);
    return 2;
  }
  return o.scenario.empty() ? bench::Parent(o) : bench::RunScenario(o);
}
