// What the command line says of a board that left to re-enumerate and was
// given up: only the bus's serial number makes a board elsewhere the same one.
#include <gtest/gtest.h>

#include "cli/run_tracker.h"

namespace {

struct WaitEndCase {
  const char* serialBefore;  // the board's serial when it was listed
  const char* port;          // where a board appeared meanwhile
  const char* serial;        // and its serial
  const char* says;
  const char* reason;
};

TEST(CliWaitLimit, SaysWhereABoardCameBackOnlyByItsSerial) {
  const WaitEndCase cases[] = {
      {"0123ABCD", "COM20", "0123ABCD", "COM17 came back on another port, COM20 (serial 0123ABCD)",
       "came back on another port"},
      {"0123ABCD", "COM17", "0123ABCD", "COM17 came back under another interface path (serial 0123ABCD)",
       "came back under another interface path"},
      {"0123ABCD", "COM20", "99", "COM17 did not come back; a new board appeared at COM20", "did not come back"},
      {"", "COM20", "", "COM17 did not come back; a new board appeared at COM20", "did not come back"},
      {"", "COM17", "", "COM17 did not come back; a new board appeared at COM17 (under another interface path)",
       "did not come back"},
  };
  for (const WaitEndCase& c : cases) {
    double now = 0;
    cli::RunTracker tracker([&] { return now; }, [&] { return now * 1000; });
    tracker.Listed("path-a", "COM17", "", c.serialBefore);
    const RunBoard board{0, u"COM17", u"path-a"};
    tracker.OnWorkerStart(board, 3);
    RunCommand wait;
    wait.nIndex = 1;
    wait.kind = RunCommandKind::Wait;
    now = 1;
    tracker.OnCommandStart(board, wait);
    now = 2;
    tracker.Listed("path-b", c.port, "", c.serial);
    now = 70;
    const std::vector<std::size_t> expired = tracker.ExpiredWaits(60000);
    ASSERT_EQ(expired, std::vector<std::size_t>{0}) << c.says;
    EXPECT_EQ(tracker.MarkWaitExpired(0), c.says);
    tracker.OnCommandEnd(board, wait, RunOutcome::Failed);
    tracker.OnWorkerEnd(board, RunEnd::Closed, 1);
    const cli::BoardStatus b = tracker.Snapshot()[0];
    EXPECT_EQ(b.result, cli::BoardResult::Stopped) << c.says;
    EXPECT_EQ(b.reason, c.reason) << c.says;
  }
}

// Another board of this run, with its own serial, appears elsewhere while the
// first one waits: it is named as this run's board, never as a new one.
struct OtherBoardCase {
  const char* port;  // where this run's second board appeared
  bool finished;     // whether its flash had ended (its final reboot) or it waits too
  const char* says;
};

TEST(CliWaitLimit, ABoardOfThisRunBackElsewhereIsNoNewBoard) {
  const OtherBoardCase cases[] = {
      {"COM18", false, "COM17 did not come back; COM18 is this run's board, back under another interface path"},
      {"COM20", false, "COM17 did not come back; COM20 is this run's COM18, back on another port"},
      {"COM18", true, "COM17 did not come back; COM18 came back after its final reboot"},
  };
  for (const OtherBoardCase& c : cases) {
    double now = 0;
    cli::RunTracker tracker([&] { return now; }, [&] { return now * 1000; });
    tracker.Listed("path-a", "COM17", "", "SERIAL-A");
    tracker.Listed("path-c", "COM18", "", "SERIAL-C");
    now = 1;
    const RunBoard first{0, u"COM17", u"path-a"};
    const RunBoard second{1, u"COM18", u"path-c"};
    RunCommand wait;
    wait.nIndex = 1;
    wait.kind = RunCommandKind::Wait;
    for (const RunBoard& board : {first, second}) {
      tracker.OnWorkerStart(board, 3);
      tracker.OnCommandStart(board, wait);
    }
    now = 2;
    if (c.finished) {
      tracker.OnCommandEnd(second, wait, RunOutcome::Ok);
      tracker.OnWorkerEnd(second, RunEnd::Completed, -1);
    }
    tracker.Listed("path-d", c.port, "", "SERIAL-C");
    now = 70;
    ASSERT_FALSE(tracker.ExpiredWaits(60000).empty()) << c.says;
    EXPECT_EQ(tracker.MarkWaitExpired(0), c.says);
  }
}

}  // namespace
