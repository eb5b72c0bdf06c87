// The window names an arriving board off its own thread: while the board's
// driver keeps the port-name request, the dialog goes on handling messages,
// and the answer, when it comes, lists the board as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "app/arrival_naming.h"
#include "app/messages.h"
#include "common/text.h"
#include "platform/headless/headless.h"
#include "tests/device/fake_bench.h"
#include "tests/support/device_notice.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/gate.h"
#include "tests/support/wait_until.h"

namespace {

using devtest::Board;
using ui::headless::Driver;

// Runs the dialog against a fake bus with arrival naming off the window's thread, and holds the
// port-name request open to see what the window does meanwhile. A test makes a board arrive, waits
// until inRequest shows that the request is held, acts, and then opens the gate. Results are
// awaited in two steps, first a trace or pane text that marks the outcome and then, where the list
// matters, an idle window. This limit, in milliseconds, bounds those waits.
constexpr std::uint32_t kWaitMs = 10000;

class ArrivalNaming : public ::testing::Test {
 protected:
  void SetUp() override {
    SetArrivalNamingOffThread(true);
    ASSERT_TRUE(h.Start());
    // The start-up search must be over before a test adds its board, or the search could find the
    // board instead of the arrival notice.
    ASSERT_TRUE(h.Traces().WaitFor(u"DevSearchThread END\n", kWaitMs));
    ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  }
  void TearDown() override {
    // A test that failed early may have left the request held. Opening the gate first lets it
    // finish before the dialog closes.
    gate.Open();
    h.Close();
    SetArrivalNamingOffThread(false);
  }

  // The board's port-name request stays with its driver until the gate opens.
  void Arrive(const devtest::FakeDevice& board, bool held) {
    bus.Add(board);
    if (held) {
      bus.OnPortRequest([this](const std::u16string&) {
        inRequest = true;
        gate.Wait(kWaitMs);
        inRequest = false;
      });
    }
    // The board and the hook are in place before the notice goes out, since handling the notice is
    // what starts the naming.
    vxtest::SendDeviceNotice(g_hMainWnd, bus::DBT_DEVICEARRIVAL, board.path);
    EXPECT_TRUE(Driver::WaitIdle(kWaitMs));
  }
  void PostLogLine(const std::u16string& text) {
    // The text lives on the heap because the message may be handled after this function has
    // returned. Nothing here frees it once it is posted.
    auto* line = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
    WStrCopy(line, text.size() + 1, text.c_str());
    ASSERT_TRUE(ui::PostMessage(g_hMainWnd, WM_ADD_LOG_STRING, reinterpret_cast<ui::WParam>(line), 0));
  }
  std::vector<std::u16string> Ports() {
    std::vector<std::u16string> ports;
    for (const auto& row : Driver::List(IDC_DEVICE_LIST).rows) ports.push_back(row[0]);
    return ports;
  }
  bool Pane(const std::u16string& part) { return Driver::Text(IDC_LOG_EDIT).find(part) != std::u16string::npos; }

  // Declared before h, which is given its address: members are destroyed in reverse order, so the
  // harness goes before the bus.
  devtest::FakeBus bus;
  vxtest::DialogHarness h{&bus};
  vxtest::Gate gate;
  // Atomic because the hook writes it during the request while the test thread polls it.
  std::atomic<bool> inRequest{false};
};

TEST_F(ArrivalNaming, TheDialogHandlesMessagesWhileTheDriverKeepsTheRequest) {
  Arrive(Board(0), true);
  ASSERT_TRUE(vxtest::WaitUntil([&] { return inRequest.load(); }, kWaitMs));
  PostLogLine(u"still answering");
  ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  EXPECT_TRUE(Pane(u"still answering"));
  EXPECT_TRUE(inRequest.load()) << "the line waited for the driver's answer";
  EXPECT_TRUE(Ports().empty());

  gate.Open();
  ASSERT_TRUE(h.Traces().WaitFor(u"CompareDevPath END\n", kWaitMs)) << h.Traces().Dump();
  ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  EXPECT_EQ(Ports(), std::vector<std::u16string>{u"COM00"});
}

TEST_F(ArrivalNaming, ARequestTheDriverNeverLetsGoIsToldInThePane) {
  devtest::FakeDevice board = Board(0);
  board.portFails = true;
  // This request comes back at once with an error, so the gate plays no part and the board arrives
  // unheld.
  board.portError = sys::kErrorIoPending;  // what the bus says of a request it had to leave with the driver
  Arrive(board, false);
  ASSERT_TRUE(h.Traces().WaitFor(u"CompareDevPath - IOCTL_GET_COMPORT_NAME DeviceIoControl Fail GetLastEror( 997 )",
                                 kWaitMs));
  // The trace can come before the window has added its line, so the pane is polled rather than
  // read once.
  ASSERT_TRUE(vxtest::WaitUntil([&] { return Pane(board.path); }, kWaitMs)) << vxtest::Utf8(Driver::Text(IDC_LOG_EDIT));
  EXPECT_TRUE(Pane(u"the board stays held"));
  EXPECT_TRUE(Ports().empty());
}

TEST_F(ArrivalNaming, ABoardRemovedWhileItIsNamedIsNotListed) {
  Arrive(Board(0), true);
  ASSERT_TRUE(vxtest::WaitUntil([&] { return inRequest.load(); }, kWaitMs));
  bus.Edit(0, [](devtest::FakeDevice& d) { d.present = false; });
  vxtest::SendDeviceNotice(g_hMainWnd, bus::DBT_DEVICEREMOVECOMPLETE, Board(0).path);
  // The removal is announced while the request is still held, so the answer comes for a board
  // already gone and must not add a row.
  gate.Open();
  ASSERT_TRUE(h.Traces().WaitFor(u"CompareDevPath - Device Removed While Named\n", kWaitMs)) << h.Traces().Dump();
  ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  EXPECT_TRUE(Ports().empty());
}

// Auto Run's launch follows the naming: the script is read once, after the
// board has its row.
TEST_F(ArrivalNaming, AutoRunLaunchesOnceTheBoardIsNamed) {
  h.OnDialogThread([&](Csample_applicationDlg& d) {
    d.m_strConfigFolder = u"missing";
    d.SetDlgItemText(IDC_FILEPATH_STATIC, u"missing/none.cfg");
  });
  // Ticked while no board is present, so the arrival below is what sets off the launch.
  Driver::Click(IDC_AUTORUN_CHECK);
  ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  Arrive(Board(0), true);
  ASSERT_TRUE(vxtest::WaitUntil([&] { return inRequest.load(); }, kWaitMs));
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 0) << "launched before the board was named";
  gate.Open();
  ASSERT_TRUE(h.Traces().WaitFor(u"CommandParsing END\n", kWaitMs)) << h.Traces().Dump();
  ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  // The order check alone would accept a second launch, and the count alone would accept one
  // before the naming ended; together they rule out both.
  EXPECT_TRUE(h.Traces().InOrder({u"CompareDevPath END\n", u"CommandParsing ININ\n"}));
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 1);
  EXPECT_EQ(Ports(), std::vector<std::u16string>{u"COM00"});
}

}  // namespace
