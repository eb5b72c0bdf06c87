// Files that change under a run: an image deleted, cut short or grown between
// the reading of the script (which told the board its size) and its sending,
// and a log file that cannot be written. An image that is no longer what the
// board was told fails its command before a byte of it is sent; a log file
// that cannot be written loses its lines and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "resources/resource.h"
#include "tests/faults/board_lines.h"
#include "tests/faults/matrix_bench.h"
#include "tests/support/log_file.h"
#include "tests/support/trace_log.h"
#include "tests/support/wait_until.h"

namespace faults {
namespace {

using sim::Stage;
using ui::headless::Driver;
using vxtest::SimDialogBench;
using vxtest::WorkerRun;

constexpr std::uint32_t kDueMs = SimDialogBench::kDueMs;
constexpr int kSmallBench = 3;

// Every board of the bench stays away at one re-enumeration, so the test can
// change a file while every worker waits; plugging the boards back in goes on.
void StayAwayAt(int reEnumeration, sim::BoardConfig& c) {
  sim::Fault gone;
  gone.kind = sim::FaultKind::kNeverReturn;
  gone.occurrence = static_cast<std::uint32_t>(reEnumeration);
  c.faults = {gone};
}

void WaitAllWaiting(SimDialogBench& bench, std::uint64_t waitCommand) {
  for (int board = 0; board < bench.BoardCount(); ++board) {
    const std::u16string port = SimDialogBench::Port(board);
    ASSERT_TRUE(bench.Runs().WaitCommandStarted(port, waitCommand, kDueMs));
    ASSERT_TRUE(bench.WaitSlotState(bench.Runs().Last(port)->slot, SlotState::Waiting)) << bench.Describe();
  }
}

std::uint64_t BytesSentAs(SimDialogBench& bench, int board, sim::Unit unit) {
  std::uint64_t bytes = 0;
  for (const sim::TranscriptEntry& e : bench.Sim().Transcript(board))
    if (e.direction == sim::Direction::kToBoard && e.unit == unit) bytes += e.transferred;
  return bytes;
}

std::u16string Decimal(std::int64_t n) { return sys::AnsiToWide(std::to_string(n)); }

struct ImageChange {
  const char* name;
  const char* file;
  std::int64_t newSize;       // -1: the file is deleted
  std::uint64_t waitCommand;  // the wait during which the file changes
  Stage backIn;               // the stage the boards come back in
  std::uint64_t failsAt;      // the command that sends the image
  sim::Unit unit;             // what the image is to the board
  std::uint64_t unitBytesBefore;  // bytes of that unit sent legitimately before
  const char* holds;          // partitions each board ends with
  const char16_t* lastLine;   // a deleted file: the board's line before its exit line
};

void PrintTo(const ImageChange& c, std::ostream* os) { *os << c.name; }

class ImageChangedAfterReading : public testing::TestWithParam<ImageChange> {};

TEST_P(ImageChangedAfterReading, FailsItsCommandBeforeSendingAByte) {
  const ImageChange& c = GetParam();
  SimDialogBench bench(kSmallBench,
                       [&](int, sim::BoardConfig& config) { StayAwayAt(c.waitCommand == kWaitLoader ? 0 : 1, config); });
  MakeMatrixFiles(bench);
  const std::size_t announced = bench.Image(c.file).size();
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("matrix.cfg"));
  bench.ClickStart();
  WaitAllWaiting(bench, c.waitCommand);

  const std::filesystem::path path = bench.PathOf(c.file);
  if (c.newSize < 0) {
    std::filesystem::remove(path);
  } else {
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.newSize));
  }
  for (int board = 0; board < kSmallBench; ++board) ASSERT_TRUE(bench.Sim().Plug(board, c.backIn));
  ASSERT_TRUE(bench.Runs().WaitEndedCount(kSmallBench, kDueMs)) << bench.Describe();
  ASSERT_TRUE(bench.WaitIdle());

  const std::u16string file(c.file, c.file + std::char_traits<char>::length(c.file));
  for (int board = 0; board < kSmallBench; ++board) {
    const WorkerRun run = *bench.Runs().Last(SimDialogBench::Port(board));
    EXPECT_EQ(run.end, RunEnd::Failed) << board;
    EXPECT_EQ(run.failedIndex, static_cast<std::int64_t>(c.failsAt)) << board;
    EXPECT_EQ(BytesSentAs(bench, board, c.unit), c.unitBytesBefore) << "board " << board << " got bytes of "
                                                                    << c.file;
    bench.ExpectPartitions(board, MatrixPartitions(c.holds));

    const Lines lines = bench.BoardLines(board);
    // A file that cannot be opened is only traced, as it always was: the board's log just ends.
    const std::u16string last =
        c.newSize < 0 ? std::u16string(c.lastLine)
                      : Logged(u"Image Size Mismatch : " + file + u" (file " + Decimal(c.newSize) +
                               u" bytes, announced " + Decimal(announced) + u" bytes)");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), Lines({last, kExitLine})) << vxtest::JoinLines(lines);
  }
  if (c.newSize < 0) {
    EXPECT_EQ(bench.Harness().Traces().Count(u"CMD_OXA_STORE _wfopen_s Fail\n"), kSmallBench);
    EXPECT_EQ(bench.Harness().Traces().Count(u"GetFileHandle - Get File Handle Fail\n"), kSmallBench);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageChangedAfterReading,
    testing::Values(
        ImageChange{"DnloadImageCutShort", "loader.bin", 1000, kWaitLoader, Stage::kBootLoader, kDnloadData,
                    sim::Unit::kRawImage, 0, "R", nullptr},
        ImageChange{"DnloadImageGrown", "loader.bin", kLoaderBytes + 1, kWaitLoader, Stage::kBootLoader,
                    kDnloadData, sim::Unit::kRawImage, 0, "R", nullptr},
        ImageChange{"DnloadImageDeleted", "loader.bin", -1, kWaitLoader, Stage::kBootLoader, kDnloadData,
                    sim::Unit::kRawImage, 0, "R", u"[@]---------------------------------------------------------------------------"},
        ImageChange{"StoreImageCutShort", "uboot.bin", 0, kWaitLoader, Stage::kBootLoader, kStoreData,
                    sim::Unit::kRawImage, kLoaderBytes, "RD", nullptr},
        ImageChange{"DownloadCutShort", "boot.img", 4096000, kWaitFastboot, Stage::kFastboot, kDownloadData,
                    sim::Unit::kDownload, 0, "RDS", nullptr},
        ImageChange{"DownloadDeleted", "boot.img", -1, kWaitFastboot, Stage::kFastboot, kDownloadData,
                    sim::Unit::kDownload, 0, "RDS", u"@ - Read : DATA003f1c40"}),
    [](const testing::TestParamInfo<ImageChange>& info) { return std::string(info.param.name); });

// The log file cannot be written: its lines are lost, nothing else. The pane
// shows every line, every board finishes, every image arrives whole.
struct LogFault {
  const char* name;
  const char16_t* trace;  // what SaveLog traces for each lost line
  void (*setUp)(const std::filesystem::path& folder, const std::string& logName);
  bool needsDevFull = false;
};

void PrintTo(const LogFault& c, std::ostream* os) { *os << c.name; }

class LogFileUnwritable : public testing::TestWithParam<LogFault> {};

TEST_P(LogFileUnwritable, LosesOnlyTheLogFileLines) {
  const LogFault& c = GetParam();
  if (c.needsDevFull && !std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  SimDialogBench bench(kSmallBench);
  MakeMatrixFiles(bench);
  ASSERT_TRUE(bench.Start());
  c.setUp(bench.Harness().Folder(), bench.LogFile().filename().string());
  ASSERT_TRUE(bench.ChooseScript("matrix.cfg"));
  bench.ClickStart();
  ASSERT_TRUE(bench.Runs().WaitEndedCount(kSmallBench, kDueMs)) << bench.Describe();
  ASSERT_TRUE(bench.WaitIdle());

  // The pane has each board's whole run.
  Lines pane;
  const std::u16string text = Driver::Text(IDC_LOG_EDIT);
  for (std::size_t from = 0, end; (end = text.find(u"\r\n", from)) != std::u16string::npos; from = end + 2)
    pane.push_back(text.substr(from, end - from));
  const Lines reference = vxtest::LinesOfPort(pane, SimDialogBench::Port(0));
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(reference.front(), Logged(u"Write thread Start##################"));
  EXPECT_EQ(reference.back(), kExitLine);
  for (int board = 0; board < kSmallBench; ++board) {
    EXPECT_EQ(bench.Runs().Last(SimDialogBench::Port(board))->end, RunEnd::Completed);
    bench.ExpectPartitions(board, MatrixPartitions());
    const Lines lines = vxtest::LinesOfPort(pane, SimDialogBench::Port(board));
    EXPECT_EQ(lines.size(), reference.size()) << board;
  }
  // The operator is told once, in the pane, which path cannot be written.
  const std::u16string told = u"The log file cannot be written: " + bench.Harness().Folder().u16string();
  int toldTimes = 0;
  for (std::size_t at = text.find(told); at != std::u16string::npos; at = text.find(told, at + 1)) ++toldTimes;
  EXPECT_EQ(toldTimes, 1) << vxtest::Utf8(text);
  // Each line the pane showed was tried and lost; a file in the way is left as it was.
  EXPECT_GE(bench.Harness().Traces().Count(c.trace), static_cast<int>(reference.size()) * kSmallBench);
  if (std::filesystem::is_regular_file(bench.PathOf("Logs"))) {
    std::ifstream in(bench.PathOf("Logs"));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "not a folder");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogFileUnwritable,
    testing::Values(
        // A file named "Logs" where the folder would be (it stays as it was).
        LogFault{"LogsIsAFile", u"SaveLog - PathIsDirectory Fail\n",
                 [](const std::filesystem::path& folder, const std::string&) {
                   std::ofstream(folder / "Logs") << "not a folder";
                 }},
        // A full disk: every write of the log file fails.
        LogFault{"LogFileOnAFullDisk", u"SaveLog - fwrite Fail\n",
                 [](const std::filesystem::path& folder, const std::string& name) {
                   std::filesystem::create_directories(folder / "Logs");
                   std::filesystem::create_symlink("/dev/full", folder / "Logs" / name);
                 },
                 true},
        // The log file's name is taken by a folder.
        LogFault{"LogFileIsAFolder", u"SaveLog - _wfopen_s Fail\n",
                 [](const std::filesystem::path& folder, const std::string& name) {
                   std::filesystem::create_directories(folder / "Logs" / name);
                 }}),
    [](const testing::TestParamInfo<LogFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
