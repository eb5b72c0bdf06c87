// Sleep, log-off and shutdown in the middle of a flash: while a worker runs
// the system is asked to stay awake and the dialog refuses to let the session
// end, giving its reason; before the run and once it is over, nothing is asked
// and the session may end. The power side is seen through the requests the
// sys layer counts (Wine and POSIX have no power management to ask).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "tests/support/log_file.h"
#include "tests/support/sim_dialog_bench.h"
#include "tests/support/wait_until.h"

namespace {

using ui::headless::Driver;

// The dialog's answer to WM_QUERYENDSESSION (1: the session may end), and to
// the WM_ENDSESSION that follows when it does not end.
struct Answer {
  ui::LResult mayEnd = -1;
  std::u16string reason;
};

Answer AskToEndSession(vxtest::SimDialogBench& bench) {
  Answer a;
  bench.Harness().OnDialogThread([&](Csample_applicationDlg& d) {
    ui::LResult result = -1;
    if (!d.OnMessage(ui::WM_QUERYENDSESSION, 0, 0, &result)) result = -2;
    a.mayEnd = result;
  });
  a.reason = Driver::ShutdownBlockReason();
  return a;
}

void SessionGoesOn(vxtest::SimDialogBench& bench) {
  bench.Harness().OnDialogThread([&](Csample_applicationDlg& d) {
    ui::LResult result = 0;
    d.OnMessage(ui::WM_ENDSESSION, 0, 0, &result);
  });
}

TEST(SessionEnd, ARunKeepsTheSystemAwakeAndRefusesToEndTheSessionUntilItIsOver) {
  vxtest::SimDialogBench bench(1, [](int, sim::BoardConfig& c) {
    sim::Fault stall;
    stall.kind = sim::FaultKind::kStall;  // the first write never completes
    c.faults.push_back(stall);
  });
  bench.MakeImage("bl1.bin", 4096, 1);
  bench.WriteFile("run.cfg", "OXA_STORE a b 1000 0 bl1.bin\n");
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("run.cfg"));

  // No run: nothing is asked of the system and the session may end.
  EXPECT_EQ(sys::SystemAwakeRequests(), 0);
  Answer idle = AskToEndSession(bench);
  EXPECT_EQ(idle.mayEnd, 1);
  EXPECT_EQ(idle.reason, u"");

  bench.ClickStart();
  ASSERT_TRUE(bench.WaitSlotState(0, SlotState::Running)) << bench.Describe();
  ASSERT_TRUE(vxtest::WaitUntil([] { return sys::SystemAwakeRequests() == 1; })) << bench.Describe();
  EXPECT_EQ(Driver::ShutdownBlockReason(), u"Boards are being flashed") << "not made at the launch";
  Answer busy = AskToEndSession(bench);
  EXPECT_EQ(busy.mayEnd, 0);
  EXPECT_EQ(busy.reason, u"Boards are being flashed");
  // The log-off was called off: the run goes on, and so does its reason,
  // which stands from the first worker's start to the last one's end.
  SessionGoesOn(bench);
  EXPECT_EQ(Driver::ShutdownBlockReason(), u"Boards are being flashed");
  EXPECT_EQ(sys::SystemAwakeRequests(), 1);

  // The board leaves; its worker ends, and with it the request.
  bench.Sim().Unplug(0);
  ASSERT_TRUE(bench.WaitAllSlotsFree()) << bench.Describe();
  EXPECT_EQ(sys::SystemAwakeRequests(), 0);
  // The worker's end is told to the dialog, which withdraws the reason.
  EXPECT_TRUE(vxtest::WaitUntil([] { return Driver::ShutdownBlockReason().empty(); })) << "left after the last worker";
  Answer after = AskToEndSession(bench);
  EXPECT_EQ(after.mayEnd, 1);
  EXPECT_EQ(after.reason, u"");
  ASSERT_TRUE(bench.Close());
}

// The system may sleep or end the session anyway: each running board's log
// says so before the message returns (the system goes on right after, so a
// posted line would come too late), and the resume is told once.
TEST(SessionEnd, SleepAndAnEndingSessionAreLoggedForEachRunningBoardBeforeTheAnswer) {
  vxtest::SimDialogBench bench(2, [](int, sim::BoardConfig& c) {
    sim::Fault stall;
    stall.kind = sim::FaultKind::kStall;
    c.faults.push_back(stall);
  });
  bench.MakeImage("bl1.bin", 4096, 1);
  bench.WriteFile("run.cfg", "OXA_STORE a b 1000 0 bl1.bin\n");
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("run.cfg"));

  const auto tell = [&](std::uint32_t msg, ui::WParam wParam) {
    std::vector<std::u16string> texts;
    bench.Harness().OnDialogThread([&](Csample_applicationDlg& d) {
      ui::LResult result = 0;
      d.OnMessage(msg, wParam, 0, &result);
      texts = vxtest::ReadLogTexts(bench.LogFile());
    });
    return texts;
  };
  const auto has = [](const std::vector<std::u16string>& texts, const std::u16string& line) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::u16string& t) { return t == line; });
  };

  // No run: a sleep is no news.
  EXPECT_FALSE(has(tell(ui::WM_POWERBROADCAST, ui::PBT_APMSUSPEND), u"[COM10]the system is going to sleep"));
  EXPECT_FALSE(has(tell(ui::WM_POWERBROADCAST, ui::PBT_APMRESUMEAUTOMATIC), u"the system resumed from sleep"));

  // Appended, not inserted: GCC 12's -O3 sees a false overlap in an insert.
  const auto tagged = [](const char16_t* port, const char16_t* text) {
    std::u16string line(u"[");
    line += port;
    line += u"]";
    line += text;
    return line;
  };

  bench.ClickStart();
  ASSERT_TRUE(bench.WaitSlotState(0, SlotState::Running)) << bench.Describe();
  ASSERT_TRUE(bench.WaitSlotState(1, SlotState::Running)) << bench.Describe();
  const std::vector<std::u16string> asleep = tell(ui::WM_POWERBROADCAST, ui::PBT_APMSUSPEND);
  for (const char16_t* port : {u"COM10", u"COM11"})
    EXPECT_TRUE(has(asleep, tagged(port, u"the system is going to sleep"))) << bench.Describe();
  EXPECT_TRUE(has(tell(ui::WM_POWERBROADCAST, ui::PBT_APMRESUMEAUTOMATIC), u"the system resumed from sleep"));
  const std::vector<std::u16string> ending = tell(ui::WM_ENDSESSION, 1);
  for (const char16_t* port : {u"COM10", u"COM11"})
    EXPECT_TRUE(has(ending, tagged(port, u"the session is ending; boards were being flashed")));

  bench.Sim().Unplug(0);
  bench.Sim().Unplug(1);
  ASSERT_TRUE(bench.WaitAllSlotsFree()) << bench.Describe();
  ASSERT_TRUE(bench.Close());
}

}  // namespace
