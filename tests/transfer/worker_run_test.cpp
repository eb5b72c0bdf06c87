// Whole command lists run by workers against simulated boards: what reaches
// the boards' partitions, the log lines in order, progress, and the reports
// to the run observer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/messages.h"
#include "tests/transfer/worker_bench.h"
#include "tests/transfer/worker_lines.h"
#include "transfer/device_packet.h"

namespace vxtest {
namespace {

// Runs complete command scripts through workers on simulated boards and compares the result with
// independently built expectations. A test adds boards to a bench, lists each in a slot, builds
// images and a script, launches the slot and waits for its worker to end. Only then does it read
// what the bench recorded: partitions on the board, posted log lines and progress, traces and run
// events. The expected log is rebuilt from the same image paths and contents that the script used,
// so script builder, line builder and partition check must change together.
constexpr std::size_t kRomSize = 5000000;     // framed: two chunks
constexpr std::size_t kDnloadSize = 4096001;  // raw: a full chunk and one byte
constexpr std::size_t kStoreSize = 1000;
constexpr std::size_t kFlashSize = 4100000;   // fastboot download: two chunks

// The bench script: a framed image to the boot ROM, a wait for the boot
// loader, a dnload and a store packet with their images (the store hands over
// to fastboot), a wait, a fastboot flash, an erase and a reboot.
struct BenchImages {
  // Full paths, as the script takes them and the log prints them. The contents are fetched from
  // the bench by bare file name instead.
  std::string rom, dnload, store, flash;
};

struct BenchSizes {
  std::size_t rom, dnload, store, flash;
};
// With chunks of 4096000 bytes, the dnload image leaves 1 byte for its second chunk and the flash
// image 4000; the store image stays within one chunk.
constexpr BenchSizes kFullSizes = {kRomSize, kDnloadSize, kStoreSize, kFlashSize};
// Ten boards at once move less each, so that the run stays short under the sanitizers.
constexpr BenchSizes kSmallSizes = {300001, 100003, 1000, 200005};

// The board number goes into each file name, so boards on one bench never share an image. It also
// goes into the last argument: for boards 0 to 9 the values run 10-19, 20-29, 30-39 and 40-49,
// with no repeats.
BenchImages MakeBenchImages(WorkerBench& bench, int board, const BenchSizes& sizes) {
  const std::string n = std::to_string(board);
  return {bench.MakeImage("rom" + n + ".bin", sizes.rom, 10 + board),
          bench.MakeImage("dnload" + n + ".bin", sizes.dnload, 20 + board),
          bench.MakeImage("store" + n + ".bin", sizes.store, 30 + board),
          bench.MakeImage("flash" + n + ".bin", sizes.flash, 40 + board)};
}

// Records are numbered from 0 as they are appended, and one call may append several: rom image 0,
// wait 1, dnload packet and image 2 and 3, store packet and image 4 and 5, wait 6, the flash 7 to
// 11 (two getvars, download, image, flash), erase 12, reboot 13. Inserting a step shifts the
// failed index that the faulty-board test expects.
void BuildBenchScript(ScriptBuilder& s, const BenchImages& images) {
  s.Store(images.rom)
      .Wait()
      .Dnload(STORAGE_EMMC, EMMC_PARTITION_USER, 0x40000000, images.dnload)
      .StorePacket(images.store)
      .Wait()
      .Flash("boot", images.flash)
      .Erase("cache")
      .FastbootReboot();
}

std::u16string Hex2(unsigned v) {
  char text[4];
  // The mask keeps the output at exactly two digits, which the fixed two-character copy below
  // relies on.
  std::snprintf(text, sizeof text, "%02x", v & 0xFF);
  return std::u16string(text, text + 2);
}

// Builds the complete log of one successful bench run, in order. The list is compared as a whole,
// so a missing, extra or reordered line fails the test.
std::vector<std::u16string> ExpectedBenchLines(const Lines& l, const BenchImages& images,
                                               const WorkerBench& bench, int board) {
  const std::string n = std::to_string(board);
  auto sumLine = [&](const std::string& name) {
    const std::uint16_t sum = Sum16(bench.Image(name));
    // Low byte first: a sum of 0x1234 gives "Data : 34 12 ". Hex2 masks its argument, so the whole
    // sum can be passed for the low byte.
    return u"Data : " + Hex2(sum) + u" " + Hex2(sum >> 8) + u" ";
  };
  // Lines of one response dump: a fixed head, the lines that vary with the payload, and the
  // closing ruler.
  auto dump = [&](const char16_t* command, std::vector<std::u16string> rest) {
    std::vector<std::u16string> out = {l.Log(u"Start Read Response Packet"), l.Log(kDisplayResponse),
                                       l.Log(std::u16string(u"Command : ") + command),
                                       l.Log(u"Response : OK( 00 )")};
    for (auto& r : rest) out.push_back(l.Log(r));
    out.push_back(l.Log(kResponseRuler));
    return out;
  };
  // The framed rom image gets no response dump: its completion line is followed directly by the
  // wait. "Write End" then belongs to the dnload packet, the first thing sent once the board is
  // back.
  std::vector<std::u16string> lines = {
      l.Log(u"Write thread Start##################"),
      l.Log(u"Transfer Done : " + Wide(images.rom)),
      l.Log(u"Wait Re-Connect AP USB Device"),
      l.Log(u"Please Run Re-Enumeration Sequence on AP"),
      l.Log(u"Write End"),
  };
  auto append = [&](std::vector<std::u16string> more) { lines.insert(lines.end(), more.begin(), more.end()); };
  // Packet and image are each answered: the packet with an empty payload, the image with two bytes
  // holding the sum of what was sent.
  append(dump(u"OXA_DNLOAD( 01 )", {u"Pay Load Length : 0( 00 )"}));
  lines.push_back(l.Log(u"Transfer Done : " + Wide(images.dnload)));
  append(dump(u"OXA_DNLOAD( 01 )", {u"Pay Load Length : 2( 02 )", sumLine("dnload" + n + ".bin")}));
  lines.push_back(l.Log(u"Write End"));
  append(dump(u"OXA_STORE( 08 )", {u"Pay Load Length : 0( 00 )"}));
  lines.push_back(l.Log(u"Transfer Done : " + Wide(images.store)));
  append(dump(u"OXA_STORE( 08 )", {u"Pay Load Length : 2( 02 )", sumLine("store" + n + ".bin")}));
  char download[32];
  // The size goes out as eight hex digits padded with zeros, and the board's DATA reply repeats
  // them: 4100000 bytes become 003e8fa0.
  std::snprintf(download, sizeof download, "%08x", static_cast<unsigned>(bench.Image("flash" + n + ".bin").size()));
  append({
      l.Log(u"Wait Re-Connect AP USB Device"),
      l.Log(u"Please Run Re-Enumeration Sequence on AP"),
      l.Log(u"Write : getvar:partition-type:boot"),
      l.Post(u"Read : OKAYraw"),
      l.Log(u"Write : getvar:max-download-size"),
      l.Post(u"Read : OKAY0x20000000"),
      l.Log(u"Write : download:" + Wide(download)),
      l.Post(u"Read : DATA" + Wide(download)),
      l.Log(u"Transfer Done : " + Wide(images.flash)),
      l.Log(u"Start Read Response Packet"),
      l.Log(u"Read : OKAY"),
      l.Log(u"Write : flash:boot"),
      l.Post(u"Read : OKAY"),
      l.Log(u"Write : erase:cache"),
      l.Post(u"Read : OKAY"),
      l.Log(u"Write : reboot"),
      l.Post(u"Read : OKAY"),
      l.Log(u"Write thread Exit##################"),
  });
  return lines;
}

void ExpectPartitions(WorkerBench& bench, int board) {
  const std::string n = std::to_string(board);
  // A fatal assertion returns only from this lambda, so after a missing partition the remaining
  // ones are still checked.
  auto holds = [&](const std::string& partition, const std::vector<std::uint8_t>& bytes) {
    const auto p = bench.Sim().Partition(board, partition);
    ASSERT_TRUE(p.has_value()) << "board " << board << " has no " << partition;
    EXPECT_EQ(p->size, bytes.size()) << partition;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole images; the message names
    // board and partition instead.
    EXPECT_TRUE(p->bytes == bytes) << "board " << board << ": " << partition << " differs from what was sent";
  };
  holds(sim::RomImageName(0x02021400), bench.Image("rom" + n + ".bin"));
  // The storage, partition and address must match those given to Dnload in BuildBenchScript, since
  // the name is derived from them.
  holds(sim::DnloadImageName(STORAGE_EMMC, 1, EMMC_PARTITION_USER, 0x40000000), bench.Image("dnload" + n + ".bin"));
  holds(sim::StoreImageName(0x02021400), bench.Image("store" + n + ".bin"));
  // The flashed image is expected in its Stamped form, not byte for byte as in the file.
  holds("boot", Stamped(bench.Image("flash" + n + ".bin")));
  const auto cache = bench.Sim().Partition(board, "cache");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->erases, 1u);
}

TEST(WorkerRun, BenchScriptStoresEveryImageExactlyAndLogsEachStep) {
  WorkerBench bench;
  const int board = bench.AddBoard();
  bench.List(0, board);
  const BenchImages images = MakeBenchImages(bench, board, kFullSizes);
  ScriptBuilder s;
  BuildBenchScript(s, images);
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0)) << bench.Traces().Dump();

  ExpectPartitions(bench, board);
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))), Utf8Lines(ExpectedBenchLines(l, images, bench, board)));

  // One progress report per transfer command, each complete.
  std::vector<std::pair<double, double>> progress;
  for (const PostedMessage& m : bench.Posts().Of(WM_LISTCTRL_PROGRESS)) {
    EXPECT_EQ(m.text, u"Port_#0001.Hub_#0001");
    progress.emplace_back(m.done, m.total);
  }
  // Six reports for fourteen records: waits and fastboot text commands give none. Each 512 is a
  // packet sent ahead of its image. Only the framed rom image counts 10 bytes more than its file,
  // 5000010 in all.
  const std::vector<std::pair<double, double>> expected = {
      {kRomSize + 10.0, kRomSize + 10.0}, {512, 512}, {kDnloadSize, kDnloadSize},
      {512, 512}, {kStoreSize, kStoreSize}, {kFlashSize, kFlashSize}};
  EXPECT_EQ(progress, expected);

  // The row goes at each wait and at the exit, named by the worker's slot.
  const auto deletions = bench.Posts().Of(WM_DELETE_LISTCTRL_ITEM);
  ASSERT_EQ(deletions.size(), 3u);
  for (const PostedMessage& m : deletions) {
    EXPECT_EQ(m.text, bench.Port(0));
    EXPECT_EQ(m.lParam, 1);
  }

  RunEvent end;
  ASSERT_TRUE(bench.Runs().Ended(0, &end));
  EXPECT_EQ(end.end, RunEnd::Completed);
  EXPECT_EQ(end.failedIndex, -1);
  for (const std::string& outcome : bench.Runs().Outcomes(0)) EXPECT_NE(outcome.find(":ok"), std::string::npos) << outcome;
  // The loop above would also pass on an empty list; the count proves that every record of the
  // script was run.
  EXPECT_EQ(bench.Runs().Outcomes(0).size(), s.Count());
  EXPECT_EQ(bench.State(0), SlotState::Free);
}

// Each full chunk is awaited as it completes; the stream is cut at 4096000.
TEST(WorkerRun, ChunksAreReportedAsTheyComplete) {
  struct Case {
    std::uint32_t flags;
    std::size_t size;
    std::vector<std::uint64_t> done;
  };
  // Framing adds 10 bytes to the total, so the first case ends at 10000010 and the raw one at
  // 10000000. An image of exactly 4096000 bytes gives one report, with no empty chunk after it.
  const Case cases[] = {
      {0x90, 10000000, {4096000, 8192000, 10000010}},
      {0x50, 10000000, {4096000, 8192000, 10000000}},
      {0x50, 4096000, {4096000}},
  };
  for (const Case& c : cases) {
    WorkerBench bench;
    const int board = bench.AddBoard([&](sim::BoardConfig& cfg) {
      // The board must start in the stage that accepts the command: the framed image goes to the
      // boot ROM, the packet and raw image to the boot loader.
      cfg.startStage = c.flags == 0x90 ? sim::Stage::kBootRom : sim::Stage::kBootLoader;
    });
    bench.List(0, board);
    const std::string image = bench.MakeImage("big.bin", c.size);
    ScriptBuilder s;
    if (c.flags == 0x90) {
      s.Store(image);
    } else {
      s.StorePacket(image);
    }
    ASSERT_TRUE(bench.Launch(0, s));
    ASSERT_TRUE(bench.WaitEnded(0));
    std::vector<std::uint64_t> done;
    for (const RunEvent& e : bench.Runs().Events(0)) {
      // StorePacket sends a packet before the image; its byte report is left out so that both
      // kinds of transfer compare alike.
      if (e.kind == RunEvent::kBytes && e.command.kind != RunCommandKind::Packet) done.push_back(e.done);
    }
    EXPECT_EQ(done, c.done) << std::hex << c.flags;
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(0, &end));
    EXPECT_EQ(end.end, RunEnd::Completed);
  }
}

TEST(WorkerRun, EmptyImageSendsNothingAndReportsCompletion) {
  WorkerBench bench;
  const int board = bench.AddBoard();
  bench.List(0, board);
  ScriptBuilder s;
  s.Store(bench.MakeImage("empty.bin", 0));
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines({l.Log(u"Write thread Start##################"),
                  l.Log(u"Transfer Done : " + Wide((bench.Folder() / "empty.bin").string())),
                  l.Log(u"Write thread Exit##################")}));
  const auto progress = bench.Posts().Of(WM_LISTCTRL_PROGRESS);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].done, 0);
  // The total is 0 and not 10: an empty image does not even get its frame, yet its completion line
  // and progress report still come.
  EXPECT_EQ(progress[0].total, 0);
  EXPECT_EQ(bench.Sim().State(board).bytesReceived, 0u);
}

// "devices" goes to the driver, never to the board; records of no kind cost
// only their delay.
TEST(WorkerRun, DevicesIsAnsweredByTheDriverAndUnknownKindsDoNothing) {
  WorkerBench bench;
  const int board = bench.AddBoard([](sim::BoardConfig& cfg) { cfg.startStage = sim::Stage::kFastboot; });
  bench.List(0, board);
  ScriptBuilder s;
  CommandRecord nothing{};
  nothing.dwFlags = 0x02;
  nothing.dwDelay = 5;
  // Both kindless records, one with a delay and one all zero, still take an index and end as ok,
  // hence four outcomes below but log lines for only two commands.
  s.Devices().Record(nothing, {}).Record(CommandRecord{}, {}).GetvarVersion();
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.WaitEnded(0));
  const Lines l(bench.Port(0));
  EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(0))),
            Utf8Lines({l.Log(u"Write thread Start##################"), l.Log(u"Write : devices"),
                  l.Log(u"Read : SIMAP-0001 SIM0"), l.Log(u"Write : getvar:version"), l.Post(u"Read : OKAY0.4"),
                  l.Log(u"Write thread Exit##################")}));
  EXPECT_EQ(bench.Runs().Outcomes(0), (std::vector<std::string>{"0:ok", "1:ok", "2:ok", "3:ok"}));
  // Only the getvar reached the board.
  EXPECT_EQ(bench.Sim().State(board).bytesReceived, 15u);
}

constexpr int kBoards = 10;
// Ten boards and their links share two cores, slower still under the
// sanitizers: a slower fast clock keeps the scripts' 30 s time-outs well
// beyond what a busy machine needs to move a chunk.
constexpr double kParallelClock = 10;

// Ten boards listed in slots 0 to 9, each with the bench script and images of its own.
struct TenBoards {
  // The tests use one index for both slot and board, so this needs a bench that has no boards yet.
  explicit TenBoards(WorkerBench& bench) {
    for (int i = 0; i < kBoards; ++i) {
      const int board = bench.AddBoard();
      bench.List(i, board);
      images.push_back(MakeBenchImages(bench, board, kSmallSizes));
      scripts.push_back(std::make_unique<ScriptBuilder>());
      BuildBenchScript(*scripts.back(), images.back());
    }
  }
  std::vector<BenchImages> images;
  std::vector<std::unique_ptr<ScriptBuilder>> scripts;
};

TEST(WorkerRun, TenBoardsRunInParallel) {
  WorkerBench bench(kParallelClock);
  TenBoards ten(bench);
  // All workers are launched before any is waited for, so that their runs overlap. Lines are later
  // read per port, which makes the interleaving between boards irrelevant.
  for (int i = 0; i < kBoards; ++i) ASSERT_TRUE(bench.Launch(i, *ten.scripts[i]));
  for (int i = 0; i < kBoards; ++i) ASSERT_TRUE(bench.WaitEnded(i)) << "slot " << i;
  for (int i = 0; i < kBoards; ++i) {
    const Lines l(bench.Port(i));
    EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(i))), Utf8Lines(ExpectedBenchLines(l, ten.images[i], bench, i)));
    ExpectPartitions(bench, i);
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(i, &end));
    EXPECT_EQ(end.end, RunEnd::Completed) << "slot " << i;
  }
}

// One board unplugged in the middle of its fastboot download: its worker fails
// and ends; the nine others are unaffected.
TEST(WorkerRun, OneFaultyBoardOfTenLeavesTheOthersUnaffected) {
  constexpr int kFaulty = 3;
  WorkerBench bench(kParallelClock);
  TenBoards ten(bench);
  sim::Fault unplug;
  unplug.kind = sim::FaultKind::kUnplug;
  unplug.unit = sim::Unit::kDownload;
  // About halfway through the 200005-byte flash image, so the earlier images are already stored
  // when the board goes.
  unplug.atByte = 100000;
  // Set before the launch, so the fault is in place before the worker sends anything.
  bench.Sim().AddFault(kFaulty, unplug);
  for (int i = 0; i < kBoards; ++i) ASSERT_TRUE(bench.Launch(i, *ten.scripts[i]));
  for (int i = 0; i < kBoards; ++i) ASSERT_TRUE(bench.WaitEnded(i)) << "slot " << i;
  for (int i = 0; i < kBoards; ++i) {
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(i, &end));
    if (i == kFaulty) {
      EXPECT_EQ(end.end, RunEnd::Failed);
      EXPECT_EQ(end.failedIndex, 10);  // the image of the flash
      // The worker ended at the image, so the flash command at index 11, which would write the
      // partition, was never sent.
      EXPECT_FALSE(bench.Sim().Partition(i, "boot").has_value());
      continue;
    }
    EXPECT_EQ(end.end, RunEnd::Completed) << "slot " << i << "\n" << Joined(bench.Posts().LogLines(bench.Port(i)));
    ExpectPartitions(bench, i);
  }
}

// Slot 0 has a script but a board that is gone; slot 1 has a board but a script without commands.
// Launch succeeds for both, and the failure shows only in the worker's end.
TEST(WorkerRun, StartFailuresEndTheWorkerAndFreeTheSlot) {
  WorkerBench bench;
  const int absent = bench.AddBoard();
  const int present = bench.AddBoard();
  bench.Sim().Unplug(absent);
  // Without this wait, the removal notice could arrive after the board is listed and act on the
  // slot under test.
  ASSERT_TRUE(bench.Sim().WaitNoticesDelivered(WorkerBench::kBoundMs));  // its removal is old news
  bench.List(0, absent);
  bench.List(1, present);
  ScriptBuilder s;
  s.Getstate();
  ScriptBuilder none;
  ASSERT_TRUE(bench.Launch(0, s));
  ASSERT_TRUE(bench.Launch(1, none));
  ASSERT_TRUE(bench.WaitEnded(0));
  ASSERT_TRUE(bench.WaitEnded(1));
  EXPECT_EQ(bench.Traces().Count(u"Dev Handle is null or invalid\n"), 1);
  EXPECT_EQ(bench.Traces().Count(u"Write Info Buffer is NULL\n"), 1);
  for (int slot : {0, 1}) {
    const Lines l(bench.Port(slot));
    // Neither worker logs its start line, but the exit line comes even after a failed start.
    EXPECT_EQ(Utf8Lines(bench.Posts().LogLines(bench.Port(slot))), Utf8Lines({l.Log(u"Write thread Exit##################")}));
    RunEvent end;
    ASSERT_TRUE(bench.Runs().Ended(slot, &end));
    EXPECT_EQ(end.end, RunEnd::Failed);
    // No command was reached, so the index stays at -1 although the run failed; -1 alone does not
    // mean success.
    EXPECT_EQ(end.failedIndex, -1);
  }
  EXPECT_FALSE(bench.Sim().State(present).open);  // the handle went with the slot
}

}  // namespace
}  // namespace vxtest
