// velastro-cli on a factory line: what it counts, how runs end, what it says
// and where, run as a process (on a pseudo-terminal where the live view matters).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <regex>
#include <thread>

#include "cli_support.h"

namespace clitest {
namespace {

constexpr const char* kFast = " --fast-clock --reenum 200";

std::string Json(const fs::path& dir) { return ReadFile(dir / "s.json"); }

using CliFlashes = CliRun;

TEST_F(CliFlashes, BoardsCountsSuccessfulFlashesAndEndsWithZero) {
  // Two boards come back after their final reboot and are flashed again: four flashes.
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 --auto --boards 4 --timeout 60 --json s.json") + kFast);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string json = Json(dir_);
  EXPECT_GE(Count(json, "\"result\": \"done\""), 4) << json;
  EXPECT_EQ(Count(json, "\"result\": \"done\""), Count(json, "\"result\":")) << json;
  EXPECT_NE(r.out.find("4 of 4 flashes done"), std::string::npos) << r.out;
}

// A board on the bus whose arrival notice has not reached the run yet: here
// back after its final reboot under a new path, its notice held two seconds.
// It is flashed again from that arrival, not named and started by the look
// for unlisted boards before it, which its arrival would then stop.
TEST_F(CliFlashes, AutoRunWaitsForTheArrivalOfABoardAlreadyOnTheBus) {
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 1 --auto --boards 2 --fault 1:otherpath@3 "
                                              "--fault 1:latenotice=20000@4 --timeout 60 --json s.json") + kFast);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string json = Json(dir_);
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 2) << json;
  EXPECT_EQ(Count(json, "\"result\":"), 2) << json;
  EXPECT_NE(r.out.find("2 of 2 flashes done"), std::string::npos) << r.out;
}

TEST_F(CliFlashes, BoardThatNeverComesBackIsStoppedAfterTheWaitLimit) {
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 --fault 1:noreturn --wait-timeout 60 --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("COM10 did not come back"), std::string::npos) << r.out;
  const std::string json = Json(dir_);
  EXPECT_EQ(Count(json, "\"result\": \"stopped\""), 1) << json;
  EXPECT_NE(json.find("\"reason\": \"did not come back\""), std::string::npos) << json;
  EXPECT_NE(NewestLog(dir_).find("[COM10]Stopped: did not come back"), std::string::npos);
}

// The wait limit against a board's return: back later than the limit, the
// board is stopped and sent nothing more; back in time but reopened by its
// worker only after the limit ran out (a driver slow to open a board that has
// just arrived), its flash goes on and ends done, not "did not come back".
TEST_F(CliFlashes, WaitLimitStopsOnlyABoardThatIsNotBack) {
  Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 --fault 1:late=600000 --wait-timeout 5 --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("COM10 did not come back"), std::string::npos) << r.out;
  std::string json = Json(dir_);
  EXPECT_EQ(Count(json, "\"result\": \"stopped\""), 1) << json;
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 1) << json;
  EXPECT_NE(json.find("\"reason\": \"did not come back\""), std::string::npos) << json;
  EXPECT_EQ(NewestLog(dir_).find("[COM10]Command : OXA_GETSTATE"), std::string::npos) << NewestLog(dir_);

  // Opens of the board: its naming and its worker's open, then the same after its return.
  r = RunPiped(dir_, std::string("run small.cfg --sim 1 --fault 1:slowopen=20000@4 --wait-timeout 5 --json s.json") + kFast);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("did not come back"), std::string::npos) << r.out;
  json = Json(dir_);
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 1) << json;
  EXPECT_EQ(Count(json, "\"result\":"), 1) << json;
  EXPECT_EQ(NewestLog(dir_).find("Stopped"), std::string::npos) << NewestLog(dir_);
}

TEST_F(CliFlashes, BoardBackUnderAnotherPathIsToldAndNotCountedAsAFlash) {
  // COM10 never comes back; COM11 comes back under another path with its own
  // serial, long before the wait limit ends both waits. COM12 may be back
  // after its final reboot by then.
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 3 --fault 1:noreturn --fault 2:otherpath "
                                              "--wait-timeout 60 --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("COM10 did not come back; COM11 is this run's board, back under another interface path"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("a new board appeared"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM11 came back under another interface path (serial SIM1)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("COM10 came back"), std::string::npos) << r.out;
  const std::string json = Json(dir_);
  EXPECT_EQ(Count(json, "\"result\":"), 3) << json;  // three boards, three flashes, no phantom row
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 1) << json;
  EXPECT_NE(json.find("\"serial\": \"SIM1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"reason\": \"came back under another interface path\""), std::string::npos) << json;
  EXPECT_NE(NewestLog(dir_).find("[COM11]Stopped: came back under another interface path"), std::string::npos);
  EXPECT_NE(r.out.find("1 of 3 flashes done"), std::string::npos) << r.out;
}

struct ReasonCase {
  const char* fault;
  const char* result;
  const char* summary;  // the summary's step and reason
  const char* json;     // the JSON's reason or warning
};

TEST_F(CliFlashes, SummaryAndJsonGiveTheReason) {
  const ReasonCase cases[] = {
      {"1:stall@1", "failed", "store bl1.bin: time-out", "\"reason\": \"time-out\""},
      {"1:zero", "failed", "store bl1.bin: write failed", "\"reason\": \"write failed\""},
      {"1:unplug=100", "stopped", "unplugged during store bl1.bin", "\"reason\": \"unplugged\""},
      {"1:empty", "failed", "packet OXA_GETSTATE: empty reply", "\"reason\": \"empty reply\""},
      {"1:resp=2", "warn", "1 warning(s): packet OXA_GETSTATE: response code 2",
       "\"warnings\": [\"packet OXA_GETSTATE: response code 2\"]"},
  };
  for (const ReasonCase& c : cases) {
    const Result r = RunPiped(dir_, std::string("run small.cfg --sim 1 -q --json s.json --fault ") + c.fault + kFast);
    EXPECT_EQ(r.code, std::string(c.result) == "warn" ? 0 : 1) << c.fault << r.out << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << c.fault << "\n" << r.out;
    const std::string json = Json(dir_);
    EXPECT_NE(json.find(std::string("\"result\": \"") + c.result + "\""), std::string::npos) << c.fault << json;
    EXPECT_NE(json.find(c.json), std::string::npos) << c.fault << json;
  }
  // The board's own words: a fastboot FAIL reply to an erase, which fails the board.
  WriteScript("fail.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\nOXA_WAIT\nOXA_COMMAND getstate 5\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\nOXA_WAIT\nOXA_FASTBOOT erase nosuch 5\n");
  const Result r = RunPiped(dir_, std::string("run fail.cfg --sim 1 -q --json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("fastboot erase:nosuch: FAILpartition does not exist"), std::string::npos) << r.out;
  EXPECT_NE(Json(dir_).find("\"reason\": \"FAILpartition does not exist\""), std::string::npos) << Json(dir_);
}

TEST_F(CliFlashes, SeedPicksTheBytesOfGarbageReplies) {
  // A garbage reply to a packet is read as its response code: the code shows the bytes.
  auto code = [&](const char* seed) {
    const Result r = RunPiped(dir_, std::string("run small.cfg --sim 1 -q --fault 1:garbage --seed ") + seed + kFast);
    std::smatch m;
    return std::regex_search(r.out, m, std::regex("OXA_GETSTATE: response code ([0-9]+)")) ? m[1].str() : "none";
  };
  const std::string first = code("1");
  EXPECT_NE(first, "none");
  EXPECT_EQ(code("1"), first) << "the same seed, other bytes";
  EXPECT_NE(code("2") + code("3"), first + first) << "--seed changes nothing";
}

TEST_F(CliFlashes, RetryStartsAgainSaysSoAndKeepsEachAttempt) {
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 --fault 1:stall@1 --retry 1 --json s.json") + kFast);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("COM10: retry 1 of 1 starts (failed: store bl1.bin: time-out)"), std::string::npos) << r.out;
  const std::string json = Json(dir_);
  EXPECT_EQ(Count(json, "\"attempts\": 2"), 1) << json;
  EXPECT_NE(json.find("\"earlier_attempts\": [\"failed: store bl1.bin: time-out\"]"), std::string::npos) << json;
}

TEST_F(CliFlashes, RetryOfABoardThatDoesNotComeBackEndsWithinTheWaitLimit) {
  // The board fails in its fastboot stage; the retry sends the first stage's
  // image to a board that has left that stage and never re-enumerates for it.
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 1 --fault 1:stall@11 --retry 2 --wait-timeout 60 "
                                              "--json s.json") + kFast);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  const std::string json = Json(dir_);
  EXPECT_NE(json.find("\"attempts\": 2,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"reason\": \"did not come back\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"earlier_attempts\": [\"failed: download boot.img: time-out\"]"), std::string::npos) << json;
  EXPECT_NE(r.out.find("did not come back; attempt 1 failed: download boot.img: time-out"), std::string::npos) << r.out;
  // Plain lines: the retry is told before its attempt, which starts on its own first step.
  const std::size_t told = r.out.find("COM10: retry 1 of 2 starts (failed: download boot.img: time-out)");
  const std::size_t second = r.out.find("COM10 started, 20 steps (attempt 2)");
  ASSERT_NE(told, std::string::npos) << r.out;
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(told, second) << r.out;
  EXPECT_FALSE(std::regex_search(r.out, std::regex("step [0-9]+/[0-9]+ *\n"))) << "a step without words\n" << r.out;
  const std::string attempt2 = r.out.substr(second, r.out.find("\nPORT ") - second);
  EXPECT_EQ(attempt2.find("download boot.img"), std::string::npos) << "an earlier attempt's step, told again\n"
                                                                   << r.out;
}

using CliOutput = CliRun;

TEST_F(CliOutput, JsonOnStandardOutputCarriesNothingElse) {
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 --json -") + kFast);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{') << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n") << r.out;
  EXPECT_NE(r.out.find("\"version\": \""), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("2 of 2 flashes done"), std::string::npos) << r.err;
}

TEST_F(CliOutput, QuietPrintsOnlyTheSummary) {
  const Result r = RunPiped(dir_, std::string("run small.cfg --sim 2 -q") + kFast);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("PORT", 0), 0u) << r.out;
  EXPECT_EQ(Count(r.out, "\n"), 4) << r.out;  // header, two boards, the count
}

TEST_F(CliOutput, ScriptErrorsGoToStandardError) {
  WriteScript("broken.cfg", "OXA_COMMAND getstate 5\nOXA_BOGUS 1 2 3\n");
  const Result r = RunPiped(dir_, "run broken.cfg --sim 1 --fast-clock");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
}

TEST_F(CliOutput, UnwritableDestinationsFailBeforeAnyBoardStarts) {
  for (const char* bad : {"--json /nonexistent/r.json", "--capture /proc/nope", "--json ."}) {
    const Result r = RunPiped(dir_, std::string("run small.cfg --sim 1 ") + bad + kFast);
    EXPECT_EQ(r.code, 2) << bad << r.out;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << bad << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "Logs")) << bad << ": a run started";
  }
}

struct Interrupt {
  int signal;
  const char* name;
};

TEST_F(CliOutput, InterruptEndsInOrderWithSummaryJsonLogLineAndTheCursorBack) {
  for (const Interrupt& i : {Interrupt{SIGINT, "SIGINT"}, Interrupt{SIGTERM, "SIGTERM"}, Interrupt{SIGHUP, "SIGHUP"}}) {
    fs::remove_all(dir_ / "Logs");
    fs::remove(dir_ / "s.json");
    bool sent = false;
    const Result r = RunOnTerminal(dir_, std::string("run small.cfg --sim 3 --rate 0.02 --json s.json") + kFast, 100, 30,
                                   [&](const std::string& out, int pid, int) {
                                     if (out.find("boot.img") == std::string::npos) return true;
                                     kill(pid, i.signal);
                                     sent = true;
                                     return false;
                                   });
    ASSERT_TRUE(sent) << i.name << r.out;
    EXPECT_EQ(r.code, 130) << i.name << r.out;
    EXPECT_NE(r.out.find("stopped: interrupted"), std::string::npos) << i.name;
    // The message names what ended the run; only Ctrl-C's speaks of Ctrl-C.
    const std::string named = i.signal == SIGINT ? "interrupted: Ctrl-C ended the run"
                                                 : std::string("interrupted: ") + i.name;
    EXPECT_NE(r.out.find(named), std::string::npos) << i.name << r.out;
    EXPECT_EQ(r.out.find("Ctrl-C") != std::string::npos, i.signal == SIGINT) << i.name << r.out;
    EXPECT_NE(r.out.find("0 of 3 flashes done"), std::string::npos) << i.name << r.out;
    EXPECT_GT(r.out.rfind("\x1b[?25h"), r.out.rfind("\x1b[?25l")) << i.name << ": cursor left hidden";
    const std::string json = Json(dir_);
    EXPECT_NE(json.find("\"exit_code\": 130"), std::string::npos) << i.name << json;
    EXPECT_EQ(Count(json, "\"reason\": \"interrupted\""), 3) << i.name << json;
    EXPECT_EQ(Count(NewestLog(dir_), "Stopped: interrupted"), 3) << i.name;
  }
}

TEST_F(CliOutput, SecondInterruptEndsAtOnce) {
  int sent = 0;
  const Result r = RunOnTerminal(dir_, std::string("run small.cfg --sim 3 --rate 0.02") + kFast, 100, 30,
                                 [&](const std::string& out, int pid, int) {
                                   if (sent == 0 && out.find("boot.img") != std::string::npos) {
                                     kill(pid, SIGINT);
                                     sent = 1;
                                   } else if (sent == 1 && out.find("interrupted: ") != std::string::npos) {
                                     kill(pid, SIGINT);  // while the first one's shutdown runs
                                     sent = 2;
                                   }
                                   return sent < 2;
                                 });
  ASSERT_EQ(sent, 2) << r.out;
  EXPECT_EQ(r.code, 130) << r.out;
  EXPECT_GT(r.out.rfind("\x1b[?25h"), r.out.rfind("\x1b[?25l")) << "cursor left hidden";
}

using CliLiveView = CliRun;

// The frames drawn: the text from one cursor-up ("ESC [ N F") to the next.
std::vector<std::string> Frames(const std::string& out) {
  std::vector<std::string> frames;
  std::size_t at = 0;
  for (std::size_t p = out.find("\x1b["); p != std::string::npos; p = out.find("\x1b[", p + 2)) {
    std::size_t q = p + 2;
    while (q < out.size() && std::isdigit(static_cast<unsigned char>(out[q]))) ++q;
    if (q == p + 2 || q >= out.size() || out[q] != 'F') continue;
    frames.push_back(out.substr(at, p - at));
    at = q + 1;
  }
  frames.push_back(out.substr(at));
  return frames;
}

TEST_F(CliLiveView, FrameFitsASmallTerminal) {
  const Result r = RunOnTerminal(dir_, std::string("run small.cfg --sim 10 --rate 2") + kFast, 80, 8);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("+"), std::string::npos);
  EXPECT_NE(r.out.find(" more"), std::string::npos) << "ten boards in 8 rows need a \"+N more\" line";
  const std::vector<std::string> frames = Frames(r.out);
  ASSERT_GT(frames.size(), 3u);
  // A frame's lines end in an erase to the end of the line; a message above the view does not.
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_LE(Count(frames[i], "\x1b[K"), 7) << frames[i];
  // The summary's header fits 80 columns.
  const std::size_t header = r.out.find("PORT ");
  ASSERT_NE(header, std::string::npos);
  EXPECT_LE(r.out.find("\r\n", header) - header, 80u);
  EXPECT_NE(r.out.find("ETA"), std::string::npos);
}

TEST_F(CliLiveView, ResizeRedrawsOnAClearScreen) {
  bool resized = false;
  const Result r = RunOnTerminal(dir_, std::string("run small.cfg --sim 3 --rate 0.02") + kFast, 160, 30,
                                 [&](const std::string& out, int, int master) {
                                   if (out.find("boot.img") == std::string::npos) return true;
                                   winsize size{};
                                   size.ws_col = 80;
                                   size.ws_row = 30;
                                   ioctl(master, TIOCSWINSZ, &size);  // the terminal signals the change
                                   resized = true;
                                   return false;
                                 });
  ASSERT_TRUE(resized);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\x1b[H\x1b[2J"), std::string::npos) << "no redraw after the resize";
}

TEST_F(CliLiveView, DumbTerminalAndVerboseGetPlainLines) {
  Result r = RunOnTerminal(dir_, std::string("run small.cfg --sim 2") + kFast, 80, 24, nullptr, "dumb");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  r = RunOnTerminal(dir_, std::string("run small.cfg --sim 2 -v") + kFast, 80, 24);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "verbose traces went into a frame";
  EXPECT_NE(r.out.find("trace: "), std::string::npos);
}

}  // namespace
}  // namespace clitest
