// Back-to-back runs of the example bench (examples/bench.cfg, images made by
// examples/make-images.py) on ten simulated boards with random faults, in one
// dialog that stays open as it would on a bench all day. Each run: the boards
// come in fresh, Start, every worker ends (the test unplugs or plugs in a board
// that a fault left waiting), every byte stored is the image's, and every
// board that met no fault finished its whole run. After each run the process's
// resident memory, open files, threads and sys handles are sampled.
//
// The test command runs a few runs (the invariants of each run, and handle,
// file and thread counts equal from the second run on). scripts/soak.sh runs a
// thousand (VELASTRO_SOAK_RUNS) on the release build and requires the first and
// the last hundred samples to match: memory within a small margin, the counts
// exactly, and no upward slope of resident memory past the first hundred runs.
// With VELASTRO_SOAK_CSV set, every sample goes to that file, one line a run:
// resident memory, the heap as the allocator tells it (in use, and free but
// kept), the mappings, so that a growth can be told apart as the program's or
// the harness's (heap in use) or the allocator's (free but kept).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "resources/resource.h"
#include "tests/support/sim_dialog_bench.h"
#include "tests/support/trace_log.h"
#include "tests/support/wait_until.h"

#if defined(__linux__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Stage;
using sim::Unit;
using vxtest::SimDialogBench;
using vxtest::WorkerRun;

constexpr int kBoards = 10;
constexpr std::uint32_t kDueMs = SimDialogBench::kDueMs;

#if defined(__linux__)  // the soak runs where it can sample the process through /proc

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

// The tree's own path, not __FILE__'s: a compiler cache may make that relative.
std::filesystem::path Examples() {
  return std::filesystem::path(VELASTRO_SOURCE_DIR) / "examples";
}

// What a board stores from examples/bench.cfg: partition -> image name.
std::map<std::string, std::string> BenchPartitions() {
  return {{sim::RomImageName(sim::kLoadAddress), "bl1.bin"},
          {sim::DnloadImageName(0, 1, 0, 0x40000000), "bootloader.bin"},
          {sim::StoreImageName(sim::kLoadAddress), "u-boot.bin"},
          {"boot", "boot.img as stored"},
          {"system", "system.img as stored"},
          {"userdata", ""}};
}

const std::vector<std::string> kImages = {"bl1.bin", "bootloader.bin", "u-boot.bin", "boot.img", "system.img"};

// The example's images, made by its script when missing, kept by the bench.
bool LoadImages(SimDialogBench& bench) {
  const std::filesystem::path images = Examples() / "images";
  bool present = true;
  for (const std::string& name : kImages) present = present && std::filesystem::exists(images / name);
  if (!present) {
    const std::string command = "python3 \"" + (Examples() / "make-images.py").string() + "\"";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "cannot make the example's images: " << command;
      return false;
    }
  }
  for (const std::string& name : kImages) {
    std::ifstream in(images / name, std::ios::binary);
    vxtest::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      ADD_FAILURE() << "cannot read " << (images / name);
      return false;
    }
    if (name == "boot.img" || name == "system.img") bench.KeepImage(name + " as stored", vxtest::StampedImage(bytes));
    bench.KeepImage(name, std::move(bytes));
  }
  return true;
}

// One random fault that ends by itself or once the test unplugs or plugs in its board.
Fault RandomFault(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const Unit kWritten[] = {Unit::kFramedImage, Unit::kPacket, Unit::kRawImage, Unit::kDownload,
                                  Unit::kFastbootCommand};
  Fault f;
  f.occurrence = static_cast<std::uint32_t>(pick(3));
  switch (pick(9)) {
    case 0:
      f.kind = FaultKind::kUnplug;
      f.unit = kWritten[pick(5)];
      f.atByte = rng() % 5000000u;
      break;
    case 1:
      f.kind = FaultKind::kStall;
      f.unit = pick(2) == 0 ? Unit::kReply : kWritten[pick(5)];
      break;
    case 2:
      f.kind = FaultKind::kZeroBytes;
      f.unit = pick(3) == 0 ? Unit::kReply : pick(2) == 0 ? Unit::kDeviceInfo : kWritten[pick(5)];
      break;
    case 3:
      f.kind = FaultKind::kShortReply;
      f.unit = Unit::kReply;
      f.value = static_cast<std::uint32_t>(pick(16));
      break;
    case 4:
      f.kind = FaultKind::kEmptyReply;
      f.unit = Unit::kReply;
      break;
    case 5:
      f.kind = FaultKind::kGarbageReply;
      f.unit = Unit::kReply;
      f.value = 1 + static_cast<std::uint32_t>(pick(64));
      break;
    case 6:
      f.kind = FaultKind::kResponseCode;
      f.unit = pick(2) == 0 ? Unit::kPacket : Unit::kRawImage;
      f.value = 1 + static_cast<std::uint32_t>(pick(8));
      break;
    default:
      f.kind = FaultKind::kNeverReturn;
      break;
  }
  return f;
}

struct Sample {
  long rssKb = 0;
  long anonKb = 0;      // resident memory not backed by a file (heap, stacks, private mappings)
  long heapUsedKb = 0;  // blocks handed out by the allocator and not freed (its own mappings included)
  long heapFreeKb = 0;  // freed blocks the allocator keeps from the system
  long heapMappedKb = 0;  // of the blocks in use, those the allocator mapped on their own
  long regions = 0;     // mappings of the process
  int files = 0;
  int threads = 0;
  std::size_t handles = 0;
};

int CountEntries(const char* folder) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

Sample Measure() {
  Sample s;
#if defined(__linux__)
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  s.rssKb = resident * (sysconf(_SC_PAGESIZE) / 1024);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) s.anonKb = std::atol(line.c_str() + 8);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) ++s.regions;
#if defined(__GLIBC__)
  const struct mallinfo2 heap = mallinfo2();
  s.heapUsedKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  s.heapFreeKb = static_cast<long>(heap.fordblks / 1024);
  s.heapMappedKb = static_cast<long>(heap.hblkhd / 1024);
#endif
  s.files = CountEntries("/proc/self/fd");
  s.threads = CountEntries("/proc/self/task");
  s.handles = sys::LiveHandleCount();
#endif
  return s;
}

// Drives one run until every worker has ended. A board whose fault left its
// worker waiting, or stuck in a transfer without a limit, is plugged in again
// or unplugged, as an operator would; boards that met no fault are left alone.
bool DriveRun(SimDialogBench& bench, const std::vector<std::uint32_t>& firedBefore) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDueMs);
  std::map<std::u16string, std::size_t> progress;
  while (!bench.Runs().WaitEndedCount(bench.Runs().Started(), 1000)) {
    if (std::chrono::steady_clock::now() > until) return false;
    const std::vector<SlotState> slots = bench.Slots();
    for (int board = 0; board < kBoards; ++board) {
      const std::u16string port = SimDialogBench::Port(board);
      const auto run = bench.Runs().Last(port);
      const sim::BoardState state = bench.Sim().State(board);
      if (!run || run->ended || state.faultsFired == firedBefore[board]) continue;
      const std::size_t started = run->started.size();
      if (progress[port] != started) {  // still moving: give it time
        progress[port] = started;
        continue;
      }
      const bool waiting = run->slot >= 0 && run->slot < static_cast<int>(slots.size()) &&
                           slots[run->slot] == SlotState::Waiting;
      if (!state.present) {
        bench.Sim().Plug(board);  // back in the stage it was handing over to
      } else if (waiting) {
        bench.Sim().Unplug(board);  // it will not re-enumerate by itself
        bench.Sim().Plug(board);
      } else {
        bench.Sim().Unplug(board);  // a transfer that never completes
      }
    }
  }
  return true;
}

// Every board back on the bus in its boot ROM, listed, with nothing recorded.
bool FreshBoards(SimDialogBench& bench) {
  // A worker reports its end just before it releases its slot: a board plugged
  // in before that finds the slot still taken and is listed elsewhere.
  const bool released = vxtest::WaitUntil(
      [&] {
        for (SlotState s : bench.Slots())
          if (s != SlotState::Free && s != SlotState::Listed) return false;
        return true;
      },
      kDueMs);
  if (!released) return false;
  for (int board = 0; board < kBoards; ++board) bench.Sim().Unplug(board);
  if (!bench.Sim().WaitNoticesDelivered(kDueMs) || !bench.WaitIdle()) return false;
  for (int board = 0; board < kBoards; ++board) {
    bench.Sim().ClearRecords(board);
    bench.Sim().Plug(board, Stage::kBootRom);
  }
  return bench.Sim().WaitNoticesDelivered(kDueMs) && bench.WaitIdle() &&
         vxtest::WaitUntil(
             [&] {
               int listed = 0;
               for (SlotState s : bench.Slots()) listed += s == SlotState::Listed ? 1 : 0;
               return listed == kBoards;
             },
             kDueMs);
}

long Median(std::vector<long> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Least-squares slope of one field over the samples from `from` on, in KB per 100 runs.
double SlopePer100(const std::vector<Sample>& samples, std::size_t from, long Sample::*field) {
  const double n = static_cast<double>(samples.size() - from);
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = from; i < samples.size(); ++i) {
    const double x = static_cast<double>(i);
    const double y = static_cast<double>(samples[i].*field);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : 100 * (n * sxy - sx * sy) / d;
}

// The series, a line a run as it is taken, so that a long soak can be
// plotted while it runs (or after it stopped).
class Series {
 public:
  Series() {
    const char* path = std::getenv("VELASTRO_SOAK_CSV");
    if (path == nullptr || *path == 0) return;
    out_.open(path);
    out_ << "run,rss_kb,anon_kb,heap_used_kb,heap_free_kb,heap_mapped_kb,regions,files,threads,handles" << std::endl;
    if (!out_) ADD_FAILURE() << "cannot write " << path;
  }
  void Add(std::size_t run, const Sample& s) {
    if (!out_.is_open()) return;
    out_ << run << ',' << s.rssKb << ',' << s.anonKb << ',' << s.heapUsedKb << ',' << s.heapFreeKb << ','
         << s.heapMappedKb << ',' << s.regions << ',' << s.files << ',' << s.threads << ',' << s.handles << std::endl;
  }

 private:
  std::ofstream out_;
};

#endif  // __linux__

TEST(Soak, BackToBackRunsWithRandomFaultsStayFlat) {
#if !defined(__linux__)
  GTEST_SKIP() << "samples the process through /proc";
#else
  const int runs = EnvInt("VELASTRO_SOAK_RUNS", 3);
  const double clock = EnvInt("VELASTRO_SOAK_CLOCK", 20);
  std::mt19937 rng(static_cast<std::uint32_t>(EnvInt("VELASTRO_SOAK_SEED", 1)));
  SimDialogBench bench(
      kBoards,
      [](int, sim::BoardConfig& c) {
        c.keepBytes = false;  // partitions are judged by size and hash
        c.reenumerateMs = 8000;
      },
      clock);
  ASSERT_TRUE(LoadImages(bench));
  ASSERT_TRUE(bench.Start());
  const std::u16string script = sys::AnsiToWide((Examples() / "bench.cfg").string());
  ui::headless::Driver::QueueFileChoice(script, sys::AnsiToWide(Examples().string()));
  ui::headless::Driver::Click(IDC_BROWSE_BUTTON);
  ASSERT_TRUE(bench.WaitIdle());
  ASSERT_EQ(ui::headless::Driver::Text(IDC_FILEPATH_STATIC), script);

  std::vector<Sample> samples;
  Series series;
  int faultsAdded = 0;
  int failedRuns = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<std::uint32_t> firedBefore(kBoards);
    for (int board = 0; board < kBoards; ++board) {
      firedBefore[board] = bench.Sim().State(board).faultsFired;
      if (rng() % 3 == 0) {
        bench.Sim().AddFault(board, RandomFault(rng));
        ++faultsAdded;
      }
    }
    bench.ClickStart();
    ASSERT_TRUE(bench.Runs().WaitStartedCount(kBoards, kDueMs)) << bench.Describe();
    ASSERT_TRUE(DriveRun(bench, firedBefore)) << bench.Describe();

    for (int board = 0; board < kBoards; ++board) {
      const std::u16string port = SimDialogBench::Port(board);
      bench.ExpectOnlyExactPartitions(board, BenchPartitions());
      if (bench.Sim().State(board).faultsFired != firedBefore[board]) continue;
      // A board that met no fault finished its whole run, once.
      const std::vector<WorkerRun> all = bench.Runs().RunsOf(port);
      ASSERT_EQ(all.size(), 1u) << vxtest::Utf8(port);
      EXPECT_EQ(all[0].end, RunEnd::Completed) << vxtest::Utf8(port) << "\n" << bench.Describe();
      bench.ExpectPartitions(board, BenchPartitions());
    }
    for (const WorkerRun& r : bench.Runs().Runs()) failedRuns += r.end == RunEnd::Completed ? 0 : 1;
    if (HasFailure()) return;

    ASSERT_TRUE(FreshBoards(bench)) << bench.Describe();
    bench.Runs().Clear();
    bench.Harness().Traces().Clear();
    bench.Sim().ClearNotices();
    // A worker's thread ends just after it releases its slot: give the
    // threads of this run a moment to be gone before counting.
    if (samples.size() > 1) {
      const int settled = samples[1].threads;
      vxtest::WaitUntil([&] { return CountEntries("/proc/self/task") <= settled; }, kDueMs);
    }
    samples.push_back(Measure());
    series.Add(samples.size(), samples.back());
  }

  const Sample& first = samples.front();
  const Sample& last = samples.back();
  std::printf("soak: %d runs, %d faults added, %d board runs not completed; rss %ld -> %ld KB, files %d -> %d, "
              "threads %d -> %d, handles %zu -> %zu\n",
              runs, faultsAdded, failedRuns, first.rssKb, last.rssKb, first.files, last.files, first.threads,
              last.threads, first.handles, last.handles);
  RecordProperty("rss_first_kb", std::to_string(first.rssKb));
  RecordProperty("rss_last_kb", std::to_string(last.rssKb));
  std::printf("soak: heap in use %ld -> %ld KB, free but kept by the allocator %ld -> %ld KB, mappings %ld -> %ld\n",
              first.heapUsedKb, last.heapUsedKb, first.heapFreeKb, last.heapFreeKb, first.regions, last.regions);

  // From the second run on, the same files, threads and handles are open after each run.
  for (std::size_t i = 1; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].files, samples[1].files) << "after run " << i;
    EXPECT_EQ(samples[i].threads, samples[1].threads) << "after run " << i;
    EXPECT_EQ(samples[i].handles, samples[1].handles) << "after run " << i;
  }
  // Memory: the last hundred runs sit where the first hundred did, and past
  // the first hundred (the allocator and the page cache settle in them)
  // nothing grows with the number of runs. A shorter soak prints its slope
  // past its first half, and judges nothing.
  constexpr std::size_t kWindow = 100;
  // Per 100 runs: 2 MB over a thousand. The simulator keeps every fault the
  // soak gives it (about 55 KB per 100 runs of the heap in use); what the
  // allocator kept of each run grew 1.5 MB per 100 runs until it was handed back.
  constexpr double kSlopeBoundKb = 200;
  const bool judged = samples.size() >= 2 * kWindow;
  const std::size_t settled = judged ? kWindow : samples.size() / 2;
  const double slope = SlopePer100(samples, settled, &Sample::rssKb);
  std::printf("soak: slope after run %zu: rss %+.1f KB, heap in use %+.1f KB, free but kept %+.1f KB, "
              "mappings %+.2f per 100 runs\n",
              settled, slope, SlopePer100(samples, settled, &Sample::heapUsedKb),
              SlopePer100(samples, settled, &Sample::heapFreeKb), SlopePer100(samples, settled, &Sample::regions));
  if (judged) {
    std::vector<long> head, tail;
    for (std::size_t i = 0; i < kWindow; ++i) head.push_back(samples[i].rssKb);
    for (std::size_t i = samples.size() - kWindow; i < samples.size(); ++i) tail.push_back(samples[i].rssKb);
    const long growth = Median(tail) - Median(head);
    std::printf("soak: median rss of the first %zu runs %ld KB, of the last %zu runs %ld KB (%+ld KB)\n", kWindow,
                Median(head), kWindow, Median(tail), growth);
    EXPECT_LT(growth, 4096) << "resident memory grew by " << growth << " KB";
    EXPECT_LT(slope, kSlopeBoundKb) << "resident memory grows by " << slope << " KB per 100 runs";
  }
#endif
}

TEST(Soak, LiveHandleCountFollowsOpenAndClose) {
#if !defined(__linux__)
  GTEST_SKIP() << "the count is the POSIX layer's";
#else
  const std::size_t before = sys::LiveHandleCount();
  sys::Handle a = sys::CreateEvent(true, false);
  sys::Handle b = sys::CreateEvent(false, false);
  EXPECT_EQ(sys::LiveHandleCount(), before + 2);
  sys::CloseHandle(a);
  EXPECT_EQ(sys::LiveHandleCount(), before + 1);
  sys::CloseHandle(b);
  EXPECT_EQ(sys::LiveHandleCount(), before);
#endif
}

}  // namespace
