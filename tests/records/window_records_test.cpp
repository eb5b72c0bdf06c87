// The window keeps the same records as the command line: a run started from
// the window (the headless dialog on simulated boards) leaves a row per board
// with its script's and images' hashes, and a file it cannot use is told in
// the log pane while the boards are flashed all the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/records/interface_serial.h"
#include "app/records/window_records.h"
#include "records/record_store.h"
#include "sim/sim_board.h"
#include "tests/records/records_test_util.h"
#include "tests/support/sim_dialog_bench.h"

namespace {

using records_test::Shell;
using vxtest::SimDialogBench;

// The bench is built with this many boards and every loop over boards runs to it, so the rows and
// ports expected below follow from it.
constexpr int kBoards = 10;

// The bench's watch and the window's records both hear the workers.
class Both : public RunObserver {
 public:
  // Each call goes to a first and then to b, with the same arguments.
  Both(RunObserver* a, RunObserver* b) : a_(a), b_(b) {}
  void OnWorkerStart(const RunBoard& board, std::uint64_t n) override {
    a_->OnWorkerStart(board, n);
    b_->OnWorkerStart(board, n);
  }
  void OnCommandStart(const RunBoard& board, const RunCommand& c) override {
    a_->OnCommandStart(board, c);
    b_->OnCommandStart(board, c);
  }
  void OnCommandEnd(const RunBoard& board, const RunCommand& c, RunOutcome o) override {
    a_->OnCommandEnd(board, c, o);
    b_->OnCommandEnd(board, c, o);
  }
  void OnBytesWritten(const RunBoard& board, const RunCommand& c, std::uint64_t done, std::uint64_t total) override {
    a_->OnBytesWritten(board, c, done, total);
    b_->OnBytesWritten(board, c, done, total);
  }
  void OnWorkerEnd(const RunBoard& board, RunEnd end, std::int64_t failed) override {
    a_->OnWorkerEnd(board, end, failed);
    b_->OnWorkerEnd(board, end, failed);
  }
  void OnLaunch(const std::u16string& script, const std::vector<std::u16string>& images,
                const std::u16string& logFile) override {
    a_->OnLaunch(script, images, logFile);
    b_->OnLaunch(script, images, logFile);
  }

 private:
  // Borrowed, not owned: both observers must live as long as this object is installed.
  RunObserver* a_;
  RunObserver* b_;
};

// Points the records at a file in the bench's own folder for one test, and puts the environment
// back afterwards.
class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv replaces it. A null from getenv must not reach
    // std::string, and hadRecords_ keeps "not set" apart from "set to an empty text", which
    // oldRecords_ alone cannot tell.
    const char* old = std::getenv("VELASTRO_RECORDS");
    oldRecords_ = old != nullptr ? old : "";
    hadRecords_ = old != nullptr;
    file_ = bench_.PathOf("records.sqlite").string();
    ::setenv("VELASTRO_RECORDS", file_.c_str(), 1);
    // 24 * 1024 = 24576 bytes, the least that each row's byte count must reach.
    bench_.MakeImage("bl1.bin", 24 * 1024, 1);
    bench_.WriteFile("run.cfg",
                     "OXA_STORE a b " + std::to_string(SimDialogBench::kPatientLimit) + " 0 bl1.bin\n");
  }
  void TearDown() override {
    // A variable that was not set is removed again, not left behind as an empty one.
    if (hadRecords_) ::setenv("VELASTRO_RECORDS", oldRecords_.c_str(), 1);
    else ::unsetenv("VELASTRO_RECORDS");
  }

  // Every board flashed from the window, the window closed, its records let go.
  void RunTheWindow() {
    // Built only now, after SetUp has set the variable and after a test has put its own bytes into
    // the file.
    auto records = std::make_unique<WindowRecords>("9.8.7", &PostRecordsLine);
    Both both(&bench_.Runs(), records.get());
    // Installed before the dialog starts, so both observers hear the run from its beginning.
    SetRunObserver(&both);
    ASSERT_TRUE(bench_.Start());
    ASSERT_TRUE(bench_.ChooseScript("run.cfg"));
    bench_.ClickStart();
    for (int board = 0; board < kBoards; ++board)
      ASSERT_TRUE(bench_.Runs().WaitEnded(SimDialogBench::Port(board), bench_.kDueMs)) << bench_.Describe();
    ASSERT_TRUE(bench_.WaitIdle());
    // Copied while the window is still open; the tests look at the lines after it is closed.
    log_ = bench_.LogTexts();
    ASSERT_TRUE(bench_.Close());
    // `both` is a local that points to the records, so the bench's own watch goes back in before
    // either of them ends.
    SetRunObserver(&bench_.Runs());
    // Destroyed here and not at the end of the test, so that the file is looked at only after the
    // window's records are gone.
    records.reset();
  }

  SimDialogBench bench_{kBoards};
  std::string file_, oldRecords_;
  bool hadRecords_ = false;
  // The log pane's lines as RunTheWindow found them before closing the window.
  std::vector<std::u16string> log_;
};

TEST_F(WindowRun, WritesTheRowsTheCommandLineWrites) {
  RunTheWindow();
  std::string why;
  auto store = records::RecordStore::Open(file_, false, &why);
  ASSERT_TRUE(store) << why;
  const std::vector<records::FlashRecord> rows = store->Query({});
  // The serial each port must show comes from the simulated board's own configuration, so a row
  // that mixes up two boards fails. A port that is not in the map gives an empty serial.
  std::map<std::string, std::string> serialOfPort;
  for (int board = 0; board < kBoards; ++board)
    serialOfPort[sys::WideToAnsi(SimDialogBench::Port(board))] = sim::MakeBoardConfig(board).serialno;
  std::set<std::string> ports;
  for (const records::FlashRecord& listed : rows) {
    // The checks run on the record that Find returns for the listed id, which also proves that the
    // id leads back to its row; at(0) throws if nothing is found.
    const records::FlashRecord r = store->Find(listed.flashId).at(0);
    ports.insert(r.port);
    EXPECT_EQ(r.serial, serialOfPort[r.port]) << r.port;
    EXPECT_EQ(r.program, "Velastro");
    EXPECT_EQ(r.version, "9.8.7");
    EXPECT_EQ(r.result, "done") << r.port << " " << r.reason;
    EXPECT_EQ(r.attempt, 1);
    EXPECT_FALSE(r.location.empty()) << r.port;
    EXPECT_FALSE(r.endedUtc.empty()) << r.port;
    // A lower bound, since only the size of the image is known here.
    EXPECT_GE(r.bytes, 24u * 1024u) << r.port;
    EXPECT_EQ(r.scriptPath, bench_.PathOf("run.cfg").string());
    // The expected hash comes from the system's sha256sum and not from the code under test. The
    // tool prints the file name after the hash, and cut keeps the 64 hex digits.
    EXPECT_EQ(r.scriptSha256, Shell("sha256sum '" + r.scriptPath + "' | cut -c1-64"));
    EXPECT_EQ(r.logPath, std::filesystem::absolute(bench_.LogFile()).lexically_normal().string());
    // Must stop the test on failure, because images[0] is read next.
    ASSERT_EQ(r.images.size(), 1u) << r.port;
    EXPECT_EQ(r.images[0].path, bench_.PathOf("bl1.bin").string());
    for (const records::ImageRecord& image : r.images) {
      EXPECT_EQ(image.sha256, Shell("sha256sum '" + image.path + "' | cut -c1-64")) << image.path;
      EXPECT_EQ(image.size, std::filesystem::file_size(image.path));
    }
  }
  std::set<std::string> expected;
  for (int board = 0; board < kBoards; ++board) expected.insert(sys::WideToAnsi(SimDialogBench::Port(board)));
  // The set would hide a port that has two rows; together with the row count of ten it proves one
  // row for each board.
  EXPECT_EQ(ports, expected);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kBoards));
  // Nothing of the run is left live in the file.
  EXPECT_EQ(records_test::Count(file_, "SELECT count(*) FROM live_board"), 0);
}

TEST_F(WindowRun, AFileItCannotUseIsToldInTheLogPaneAndTheBoardsAreFlashed) {
  // A page of one repeated byte has no SQLite header, so it cannot be opened as a database.
  const std::string damaged(4096, '\x5a');
  records_test::WriteAll(file_, damaged);
  RunTheWindow();
  bool told = false;
  // Looks for the phrase inside any line, so text around it does not matter.
  for (const std::u16string& line : log_)
    told = told || sys::WideToAnsi(line).find("records are not kept") != std::string::npos;
  EXPECT_TRUE(told) << "the log pane does not say that records are not kept";
  for (int board = 0; board < kBoards; ++board)
    EXPECT_EQ(bench_.Runs().Last(SimDialogBench::Port(board))->end, RunEnd::Completed) << board;
  // The unusable file must stay byte for byte as it was, neither repaired nor replaced.
  EXPECT_EQ(records_test::ReadAll(file_), damaged);
}

// The serial a board's interface path names, and the paths that name none.
TEST(WindowSerial, IsTheInstanceIdOfAUsbInterfacePath) {
  // The serial is the third part between the # signs, in the letter case of the path: 0123ABCD and
  // 0123abcd stay different. A part with & or a blank in it, or an empty one, gives an empty
  // serial, and so does a path that does not begin as a USB device's.
  const struct {
    std::u16string path;
    std::string serial;
  } cases[] = {
      {u"\\\\?\\USB#VID_1209&PID_0001#0123ABCD#{8e120c45-4968-4188-ba19-9a82361c8fa8}", "0123ABCD"},
      {u"\\\\?\\usb#vid_1209&pid_0001#0123abcd#{8e120c45-4968-4188-ba19-9a82361c8fa8}", "0123abcd"},
      // Windows' own ids: a board that reports no serial, a composite device's function.
      {u"\\\\?\\USB#VID_1209&PID_0001#5&2c3e3b5a&0&2#{8e120c45-4968-4188-ba19-9a82361c8fa8}", ""},
      {u"\\\\?\\USB#VID_1209&PID_0001&MI_00#7&1b2f&0&0000#{8e120c45-4968-4188-ba19-9a82361c8fa8}", ""},
      // Not a USB device's path: another bus, the command line's port paths, nothing.
      {u"\\\\?\\HID#VID_1209&PID_0001#0123ABCD#{8e120c45-4968-4188-ba19-9a82361c8fa8}", ""},
      {u"\\\\?\\usb#port#1-2.3", ""},
      {u"\\\\?\\USB#VID_1209&PID_0001##{8e120c45-4968-4188-ba19-9a82361c8fa8}", ""},
      {u"\\\\?\\USB#VID_1209&PID_0001#AB CD#{8e120c45-4968-4188-ba19-9a82361c8fa8}", ""},
      {u"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_records::SerialInInterfacePath(c.path), c.serial) << sys::WideToAnsi(c.path);
}

}  // namespace
