// Message boxes are modal: the dialog's thread keeps handling its queue in a
// nested loop until the box is answered; every box is recorded.
#include <gtest/gtest.h>

#include <thread>

#include "platform/headless/headless.h"
#include "tests/support/modal_thread.h"
#include "tests/support/wait_until.h"
#include "tests/ui/probe_dialog.h"

namespace {

using ui::headless::Driver;
using ui::headless::MessageBoxPolicy;
using vxtest::ModalThread;
using vxtest::ProbeDialog;

// Opens message boxes from a dialog's handler and from a worker thread, and checks what runs
// meanwhile and which answer each caller gets. Posting WM_SHOW_BOX makes the fixture's hook open a
// box inside the handler. Under the Manual policy the handler stays there until AnswerMessageBox;
// under AutoOk it gets IDOK at once. The hook then adds WM_BOX_RETURNED to the dialog's seen list,
// which Probes copies out. The policy and the recorded boxes live in Driver and outlast a fixture,
// so setup and teardown reset them.
constexpr std::uint32_t WM_SHOW_BOX = ui::WM_USER + 200;   // wParam: 0 owned, 1 without owner
constexpr std::uint32_t WM_OTHER = ui::WM_USER + 201;
constexpr std::uint32_t WM_BOX_RETURNED = ui::WM_USER + 202;  // recorded with the box's result

// A post returns before its handler has run, so a test must wait for the box before it relies on
// the nested loop.
bool WaitForOpenBox(std::uint32_t realMs) { return vxtest::WaitUntil([] { return Driver::IsMessageBoxOpen(); }, realMs); }

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Driver::ClearMessageBoxes();
    ASSERT_TRUE(modal_.Start(dialog_));
  }
  void TearDown() override {
    EXPECT_TRUE(modal_.Close());
    // The AutoOk test sets no policy of its own, so a Manual policy left behind would leave its
    // boxes unanswered.
    Driver::SetMessageBoxPolicy(MessageBoxPolicy::AutoOk);
    Driver::ClearMessageBoxes();
  }
  std::vector<ProbeDialog::Seen> Probes() {
    std::vector<ProbeDialog::Seen> out;
    // The dialog's thread writes the list, so it is copied there. This works with a box open too,
    // because the nested loop handles the call.
    Driver::RunOnDialogThread([&] {
      for (const auto& s : dialog_.seen) {
        // WM_SHOW_BOX is the lowest of the three ids; a new test message with a smaller number
        // would be filtered out.
        if (s.msg >= WM_SHOW_BOX) out.push_back(s);
      }
    });
    return out;
  }

  ProbeDialog dialog_{IDD_MAIN_DIALOG, [](ProbeDialog& d, std::uint32_t msg, ui::WParam w, ui::LParam, ui::LResult*) {
                        if (msg != WM_SHOW_BOX) return false;
                        const int answer = w == 0 ? d.MessageBox(u"Invailed File!!", u"Error!!", ui::MB_OK)
                                                  : ui::MessageBox(nullptr, u"no owner", u"ERROR!!",
                                                                   ui::MB_OK | ui::MB_ICONERROR);
                        // Added straight to the list, not posted, so its position shows when the
                        // box returned relative to the messages handled meanwhile.
                        d.seen.push_back({WM_BOX_RETURNED, static_cast<ui::WParam>(answer), 0});
                        return true;
                      }};
  ModalThread modal_;
};

TEST_F(MessageBoxTest, AnOpenBoxKeepsTheDialogsQueueRunningUntilAnswered) {
  Driver::SetMessageBoxPolicy(MessageBoxPolicy::Manual);
  ASSERT_TRUE(ui::PostMessage(dialog_.hwnd, WM_SHOW_BOX, 0, 0));
  ASSERT_TRUE(WaitForOpenBox(10000));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui::PostMessage(dialog_.hwnd, WM_OTHER, static_cast<ui::WParam>(i), 0));
  // An open box does not count as busy: the wait succeeds once the nested loop has emptied the
  // queue.
  ASSERT_TRUE(Driver::WaitIdle(10000));
  EXPECT_TRUE(Driver::IsMessageBoxOpen());

  auto probes = Probes();
  // WM_SHOW_BOX itself plus the three posts. Its handler has not returned yet, so the message is
  // recorded before the hook runs.
  ASSERT_EQ(probes.size(), 4u) << "the posts were not handled while the box was open";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(probes[static_cast<std::size_t>(i) + 1].msg, WM_OTHER);
    EXPECT_EQ(probes[static_cast<std::size_t>(i) + 1].wParam, static_cast<ui::WParam>(i));
  }

  ASSERT_TRUE(Driver::AnswerMessageBox(ui::IDOK, 10000));
  // Lets the handler get past the box and add its WM_BOX_RETURNED entry before the list is read
  // again.
  ASSERT_TRUE(Driver::WaitIdle(10000));
  probes = Probes();
  ASSERT_EQ(probes.size(), 5u);
  EXPECT_EQ(probes[4].msg, WM_BOX_RETURNED);
  EXPECT_EQ(probes[4].wParam, static_cast<ui::WParam>(ui::IDOK));
  EXPECT_FALSE(Driver::IsMessageBoxOpen());

  const auto boxes = Driver::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Invailed File!!");
  EXPECT_EQ(boxes[0].caption, u"Error!!");
  EXPECT_EQ(boxes[0].type, ui::MB_OK);
  EXPECT_TRUE(boxes[0].owned);
}

TEST_F(MessageBoxTest, NestedBoxesAreAnsweredInnermostFirst) {
  Driver::SetMessageBoxPolicy(MessageBoxPolicy::Manual);
  ASSERT_TRUE(ui::PostMessage(dialog_.hwnd, WM_SHOW_BOX, 0, 0));
  ASSERT_TRUE(WaitForOpenBox(10000));
  // Handled inside the first box's loop, so the first handler cannot go on until this one has
  // returned.
  ASSERT_TRUE(ui::PostMessage(dialog_.hwnd, WM_SHOW_BOX, 1, 0));
  ASSERT_TRUE(Driver::WaitIdle(10000));
  // Both boxes are recorded already, so recording happens on opening and not on answering.
  ASSERT_EQ(Driver::MessageBoxes().size(), 2u);

  // A different answer for each box lets the order of the results show which one returned first.
  ASSERT_TRUE(Driver::AnswerMessageBox(ui::IDCANCEL, 10000));  // the inner one
  ASSERT_TRUE(Driver::WaitIdle(10000));
  EXPECT_TRUE(Driver::IsMessageBoxOpen());
  ASSERT_TRUE(Driver::AnswerMessageBox(ui::IDOK, 10000));
  ASSERT_TRUE(Driver::WaitIdle(10000));

  std::vector<ui::WParam> answers;
  for (const auto& p : Probes()) {
    if (p.msg == WM_BOX_RETURNED) answers.push_back(p.wParam);
  }
  EXPECT_EQ(answers, (std::vector<ui::WParam>{ui::IDCANCEL, ui::IDOK}));
  const auto boxes = Driver::MessageBoxes();
  EXPECT_EQ(boxes[1].caption, u"ERROR!!");
  EXPECT_EQ(boxes[1].type, ui::MB_OK | ui::MB_ICONERROR);
  EXPECT_FALSE(boxes[1].owned);
}

TEST_F(MessageBoxTest, AutoOkRecordsEachBoxAndAnswersAtOnce) {
  ASSERT_TRUE(ui::PostMessage(dialog_.hwnd, WM_SHOW_BOX, 0, 0));
  ASSERT_TRUE(ui::PostMessage(dialog_.hwnd, WM_SHOW_BOX, 1, 0));
  ASSERT_TRUE(Driver::WaitIdle(10000));
  EXPECT_FALSE(Driver::IsMessageBoxOpen());
  const auto boxes = Driver::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Invailed File!!");
  EXPECT_EQ(boxes[1].text, u"no owner");
  int returned = 0;
  for (const auto& p : Probes()) {
    if (p.msg == WM_BOX_RETURNED && p.wParam == static_cast<ui::WParam>(ui::IDOK)) ++returned;
  }
  EXPECT_EQ(returned, 2);
}

TEST_F(MessageBoxTest, ABoxOffTheDialogsThreadWaitsForItsAnswer) {
  Driver::SetMessageBoxPolicy(MessageBoxPolicy::Manual);
  // With no box open the call gives up after its 20 ms and returns false.
  EXPECT_FALSE(Driver::AnswerMessageBox(ui::IDOK, 20)) << "answered a box that was never shown";
  int answer = 0;
  std::thread other([&] { answer = ui::MessageBox(nullptr, u"from a worker", u"Error", ui::MB_OK); });
  // The worker may not have opened its box yet; the timeout gives it time to appear.
  ASSERT_TRUE(Driver::AnswerMessageBox(ui::IDCANCEL, 10000));
  // The join also makes the worker's write to the plain int visible here.
  other.join();
  EXPECT_EQ(answer, ui::IDCANCEL);
}

}  // namespace
