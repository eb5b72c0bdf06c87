// velastro-cli as a line's wrapper reads it: every board on the bench is in the
// summary and the exit code, no flash starts that was not asked for, and an
// ended run is told for what it was. Run as a process on the simulated bench.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include "cli_support.h"

namespace clitest {
namespace {

constexpr const char* kFast = " --fast-clock --reenum 200";

std::string Json(const fs::path& dir) { return ReadFile(dir / "s.json"); }

using CliLine = CliRun;

struct Unlisted {
  const char* args;
  int code;
  const char* err;   // on standard error
  const char* row;   // the summary row's reason, or null for no row
  const char* done;  // the summary's count
};

TEST_F(CliLine, BoardThatCannotBeListedIsToldCountedAndFailsTheRun) {
  const Unlisted cases[] = {
      {"--sim 3 --fault 2:busy", 1, "Port_#0002.Hub_#0001 was not listed: busy", "not listed: busy", "2 of 3 flashes done"},
      {"--sim 3 --fault 3:leave", 1, "Port_#0003.Hub_#0001 was not listed: gone", "not listed: gone", "2 of 3 flashes done"},
      // The eleventh board finds no slot.
      {"--sim 11", 1, "Port_#0011.Hub_#0001 was not listed: no free slot", "not listed: no free slot",
       "10 of 11 flashes done"},
      // --board left the busy board out: no failure of this run.
      {"--sim 2 --fault 2:busy --board COM10", 0, "", nullptr, "1 of 1 flashes done"},
  };
  for (const Unlisted& c : cases) {
    fs::remove(dir_ / "s.json");
    const Result r = RunPiped(dir_, std::string("run small.cfg --json s.json ") + c.args + kFast);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_NE(r.out.find(c.done), std::string::npos) << c.args << "\n" << r.out;
    const std::string json = Json(dir_);
    if (c.row != nullptr) {
      EXPECT_NE(r.out.find(c.row), std::string::npos) << c.args << "\n" << r.out;
      EXPECT_NE(json.find(std::string("\"reason\": \"") + c.row), std::string::npos) << c.args << json;
    } else {
      EXPECT_EQ(r.out.find("not listed"), std::string::npos) << c.args << "\n" << r.out;
    }
  }
}

TEST_F(CliLine, BoardsNeverStartsAFlashBeyondN) {
  // All three boards are listed before Start: only one may be flashed; the
  // boards that come back after their final reboot are not flashed either.
  const Result one = RunPiped(dir_, std::string("run small.cfg --sim 3 --auto --boards 1 --timeout 60 --json s.json") + kFast);
  EXPECT_EQ(one.code, 0) << one.out << one.err;
  EXPECT_EQ(Count(Json(dir_), "\"result\":"), 1) << Json(dir_);
  EXPECT_NE(one.out.find("1 of 1 flashes done"), std::string::npos) << one.out;
  // COM10, back after its final reboot before the run ends, may wait listed too.
  EXPECT_NE(one.out.find(" board(s) left unflashed (--boards 1): COM11, COM12"), std::string::npos) << one.out;
  // Boards that come back are flashed again, but never more than asked for:
  // the bench brings all three back at once after their final reboot, with
  // three flashes done, none running and two to go.
  fs::remove(dir_ / "s.json");
  const Result five = RunPiped(dir_, std::string("run small.cfg --sim 3 --auto --boards 5 --timeout 60 --json s.json "
                                                 "--fault 1:gather@3 --fault 2:gather@3 --fault 3:gather@3") + kFast);
  EXPECT_EQ(five.code, 0) << five.out << five.err;
  EXPECT_EQ(Count(Json(dir_), "\"result\": \"done\""), 5) << Json(dir_);
  EXPECT_EQ(Count(Json(dir_), "\"result\":"), 5) << Json(dir_);
  EXPECT_NE(five.out.find(" left unflashed (--boards 5): "), std::string::npos) << five.out;
}

TEST_F(CliLine, RetryStartsOnlyTheFailedBoard) {
  // The bench keeps COM11 and COM12 away after their final reboot until both
  // are done, and COM10's worker's open (its third, after port naming's and
  // the serial read's) waits until they are back and listed, then finds the
  // board held. The retry must start COM10 alone.
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 3 --retry 1 --json s.json "
                                              "--fault 2:gather@3 --fault 3:gather@3 --fault 1:held@3") + kFast);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("3 of 3 flashes done"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM10: retry 1 of 1 starts"), std::string::npos) << r.out;
  const std::string json = Json(dir_);
  EXPECT_EQ(Count(json, "\"result\":"), 3) << json;
  EXPECT_EQ(Count(json, "\"attempts\": 2"), 1) << json;
}

TEST_F(CliLine, FailedFirstOpenIsAnAttemptAndNoRetryBeyondRetry) {
  // The third open of COM10 (after port naming's and the serial read's) is its
  // worker's first: it finds the board held.
  Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 --fault 1:held@3 --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("retry"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("open the board: cannot be opened"), std::string::npos) << r.out;
  EXPECT_EQ(Count(Json(dir_), "\"attempts\": 1"), 2) << Json(dir_);
  r = RunPiped(dir_, std::string("run small.cfg --sim 2 --fault 1:held@3 --retry 1 --json s.json") + kFast);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("COM10: retry 1 of 1 starts"), std::string::npos) << r.out;
  EXPECT_EQ(Count(Json(dir_), "\"attempts\": 2"), 1) << Json(dir_);
}

TEST_F(CliLine, UsbIdsAndSimulatedBoardsAreNotMixed) {
  Result r = RunPiped(dir_, "run small.cfg --sim 1 --usb 1209:0001");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("--usb and --sim cannot be used together"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "Logs")) << "a run started";
  r = RunPiped(dir_, std::string("run small.cfg --sim 1") + kFast, "VELASTRO_USB=1209:0001");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("VELASTRO_USB is set, but --sim is given: the 1 simulated board(s) are used"),
            std::string::npos)
      << r.err;
}

TEST_F(CliLine, ClosedOutputEndsTheRunInOrder) {
  // The reader of standard output goes after one line; the run goes on slowly
  // enough to write again, which fails instead of killing the process.
  const std::string cmd = "cd '" + dir_.string() + "' && bash -c '\"" VELASTRO_CLI
                          "\" run small.cfg --sim 2 --rate 0.02 --json s.json --fast-clock 2>err.txt | head -1 "
                          ">/dev/null; echo ${PIPESTATUS[0]} >rc.txt'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(dir_ / "rc.txt"), "130\n") << ReadFile(dir_ / "err.txt");
  const std::string err = ReadFile(dir_ / "err.txt");
  EXPECT_NE(err.find("interrupted: a closed output"), std::string::npos) << err;
  EXPECT_NE(err.find("0 of 2 flashes done"), std::string::npos) << err;  // the summary, on the stream that works
  EXPECT_NE(Json(dir_).find("\"exit_code\": 130"), std::string::npos) << Json(dir_);
  EXPECT_EQ(Count(NewestLog(dir_), "Stopped: interrupted"), 2);
}

TEST_F(CliLine, WaitLimitTellsABoardBackAfterItsFinalRebootFromANewOne) {
  // COM10 never comes back from its first re-enumeration; long before its wait
  // limit, COM11 and COM12 have finished and come back in download mode.
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 3 --fault 1:noreturn --wait-timeout 30") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("COM10 did not come back"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM11 came back after its final reboot"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM12 came back after its final reboot"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("a new board appeared"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace clitest
