// The dialog's message queue: order of posts, blocking sends, marshalled
// control calls, and what happens to messages around the dialog's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/headless/headless.h"
#include "tests/support/gate.h"
#include "tests/support/modal_thread.h"
#include "tests/ui/probe_dialog.h"

namespace {

using ui::headless::Driver;
using vxtest::Gate;
using vxtest::ModalThread;
using vxtest::ProbeDialog;

// Sends posts, blocking sends and control calls to a probe dialog on its own thread, then checks
// what arrived, in which order and on which thread. The dialog's seen list belongs to that thread,
// so the tests read it there or after the dialog has ended. Where a test must look into the middle
// of a call, one Gate tells it that the handler has been entered and a second holds the handler
// until the test has looked. WM_PROBE and the ids just above it are private messages, told apart
// by the hooks.
constexpr std::uint32_t WM_PROBE = ui::WM_USER + 100;

TEST(MessageQueue, TenThreadsPostingAtOnceKeepEachThreadsOrder) {
  constexpr int kThreads = 10;
  constexpr int kPerThread = 2000;
  ProbeDialog dialog;
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));

  // A gate, not a latch: the cross-built library's latch can sleep forever
  // (no native wait on Windows, GCC 12), which hung this test under Wine.
  Gate go;
  std::vector<std::thread> posters;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      go.Wait();
      for (int i = 0; i < kPerThread; ++i) {
        // The poster's number goes in the upper 32 bits and its running index in the lower: poster
        // 3, post 5 gives 0x300000005. This needs a 64-bit WParam.
        const ui::WParam tag = (static_cast<ui::WParam>(t) << 32) | static_cast<ui::WParam>(i);
        if (!ui::PostMessage(dialog.hwnd, WM_PROBE, tag, t)) ++refused;
      }
    });
  }
  go.Open();
  // All posts are made once the joins return, which the marshalled read below depends on.
  for (auto& p : posters) p.join();
  ASSERT_EQ(refused.load(), 0);

  // A marshalled call queues behind every post already made.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  bool inOrder = true;
  ASSERT_TRUE(Driver::RunOnDialogThread([&] {
    for (const auto& s : dialog.seen) {
      if (s.msg != WM_PROBE) continue;
      const auto t = static_cast<int>(s.wParam >> 32);
      const auto i = static_cast<int>(s.wParam & 0xFFFFFFFFu);
      // Checks order within one poster only; posts from different threads may interleave freely.
      // After posts 0 to 4 of poster 3, next[3] is 5 and its next message must carry 5. lParam
      // repeats the poster's number as a cross-check.
      if (t != s.lParam || i != next[static_cast<std::size_t>(t)]) inOrder = false;
      ++next[static_cast<std::size_t>(t)];
      ++total;
    }
  }));
  EXPECT_TRUE(inOrder);
  // Posts lost from the end of a sequence would leave inOrder true, so the totals are checked too:
  // 10 * 2000 = 20000.
  EXPECT_EQ(total, kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kPerThread) << "thread " << t;
  ASSERT_TRUE(modal.Close());
}

TEST(MessageQueue, SendFromAnotherThreadBlocksUntilTheDialogsThreadHandledIt) {
  Gate entered, release;
  std::thread::id handledOn;
  ProbeDialog dialog(IDD_MAIN_DIALOG, [&](ProbeDialog&, std::uint32_t msg, ui::WParam w, ui::LParam, ui::LResult* r) {
    if (msg != WM_PROBE) return false;
    handledOn = std::this_thread::get_id();
    entered.Open();
    // Keeps the handler, and with it the sender, in the middle of the call while the test looks at
    // returned.
    release.Wait();
    *r = static_cast<ui::LResult>(w * 2);
    return true;
  });
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));

  std::atomic<bool> returned{false};
  ui::LResult result = 0;
  std::thread sender([&] {
    result = ui::SendMessage(dialog.hwnd, WM_PROBE, 21, 0);
    returned = true;
  });
  // Without this wait the next check could pass merely because the send had not started.
  ASSERT_TRUE(entered.Wait());
  EXPECT_FALSE(returned.load()) << "the sender went on before the handler returned";
  release.Open();
  // result is a plain variable written by the sender, so it may be read only after the join.
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handledOn, dialog.thread);
  ASSERT_TRUE(modal.Close());
}

TEST(MessageQueue, SendOnTheDialogsOwnThreadIsADirectCall) {
  ui::LResult inner = 0;
  ProbeDialog dialog(IDD_MAIN_DIALOG, [&](ProbeDialog& d, std::uint32_t msg, ui::WParam, ui::LParam, ui::LResult* r) {
    if (msg == WM_PROBE) {
      // If this send were queued like one from another thread, the dialog's thread would wait for
      // itself and never return.
      inner = ui::SendMessage(d.GetSafeHwnd(), WM_PROBE + 1, 0, 0);
      d.seen.push_back({WM_PROBE + 2, 0, 0});  // after the send returned
      return true;
    }
    if (msg == WM_PROBE + 1) {
      *r = 7;
      return true;
    }
    return false;
  });
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));
  ASSERT_TRUE(ui::PostMessage(dialog.hwnd, WM_PROBE, 0, 0));
  // No WaitIdle is needed: the probe was queued before the close, and closing waits for the dialog
  // to finish.
  ASSERT_TRUE(modal.Close());
  const std::vector<std::uint32_t> probes = [&] {
    std::vector<std::uint32_t> out;
    for (std::uint32_t m : dialog.Messages()) {
      if (m >= WM_PROBE) out.push_back(m);
    }
    return out;
  }();
  // The outer message is recorded before its hook runs, the inner one during the send, and the
  // last entry after it. A queued inner message would come after WM_PROBE + 2.
  EXPECT_EQ(probes, (std::vector<std::uint32_t>{WM_PROBE, WM_PROBE + 1, WM_PROBE + 2}));
  EXPECT_EQ(inner, 7);
}

TEST(MessageQueue, ControlCallsFromOtherThreadsAreMarshalledToTheDialogsThread) {
  constexpr int kRows = 300;
  // The dialog's thread inserts rows for posted messages while another thread
  // inserts through the list wrapper: both reach the one list safely.
  ProbeDialog dialog(IDD_MAIN_DIALOG, [](ProbeDialog& d, std::uint32_t msg, ui::WParam, ui::LParam, ui::LResult*) {
    if (msg != WM_PROBE) return false;
    d.GetListView(IDC_DEVICE_LIST).InsertItem(0, u"posted");
    return true;
  });
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));
  ui::ListView list(dialog.window, IDC_DEVICE_LIST);
  ASSERT_EQ(list.InsertColumn(0, u"ComPort", 70), 0);
  ASSERT_EQ(list.InsertColumn(1, u"Location Info", 200), 1);

  std::thread poster([&] {
    // A refused post is not noticed here but would leave the row count short at the end.
    for (int i = 0; i < kRows; ++i) ui::PostMessage(dialog.hwnd, WM_PROBE, 0, 0);
  });
  for (int i = 0; i < kRows; ++i) {
    // The count and the insertion are two separate calls, and posted rows can slip in between. The
    // index may then no longer be the end but is still valid, so only a nonnegative result is
    // required.
    const int row = list.InsertItem(list.GetItemCount(), u"sent");
    ASSERT_GE(row, 0);
  }
  poster.join();
  // The join shows that the posts were made, not that they were handled.
  ASSERT_TRUE(Driver::WaitIdle(10000));
  EXPECT_EQ(list.GetItemCount(), 2 * kRows);
  EXPECT_TRUE(list.SetItemText(0, 1, u"USB 1"));
  EXPECT_EQ(list.GetItemText(0, 1), u"USB 1");
  ASSERT_TRUE(modal.Close());
}

TEST(MessageQueue, WaitIdleHoldsWhileAHandlerRuns) {
  Gate entered, release;
  ProbeDialog dialog(IDD_MAIN_DIALOG, [&](ProbeDialog&, std::uint32_t msg, ui::WParam, ui::LParam, ui::LResult*) {
    if (msg != WM_PROBE) return false;
    entered.Open();
    release.Wait();
    return true;
  });
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));
  ASSERT_TRUE(ui::PostMessage(dialog.hwnd, WM_PROBE, 0, 0));
  ASSERT_TRUE(entered.Wait());
  // The handler has already taken the one post, so an empty queue alone must not count as idle.
  EXPECT_FALSE(Driver::WaitIdle(30));
  release.Open();
  EXPECT_TRUE(Driver::WaitIdle(10000));
  ASSERT_TRUE(modal.Close());
}

// The command line frees what its observer uses right after removing it: a
// call still running on the dialog's thread must be over by then.
TEST(MessageQueue, RemovingTheChangeObserverWaitsForACallInProgress) {
  ProbeDialog dialog;
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));
  // Lets start-up messages finish first, so that the observer is called for the probe posted
  // below.
  ASSERT_TRUE(Driver::WaitIdle(10000));
  Gate entered, release;
  std::atomic<bool> inCall{false};
  std::atomic<bool> once{false};
  Driver::SetChangeObserver([&] {
    // Only the first call goes through the gates; later ones return at once and leave inCall
    // alone.
    if (once.exchange(true)) return;
    inCall = true;
    entered.Open();
    release.Wait();
    inCall = false;
  });
  ASSERT_TRUE(ui::PostMessage(dialog.hwnd, WM_PROBE, 0, 0));
  ASSERT_TRUE(entered.Wait());
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    Driver::SetChangeObserver(nullptr);
    removed = true;
  });
  // Gives the remover time to reach SetChangeObserver. If it is slow to start, the check below
  // passes without proving anything, but it cannot fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed.load());
  release.Open();
  remover.join();
  EXPECT_TRUE(removed.load());
  // Removal returned only after the call had cleared the flag, so what the observer uses can be
  // freed then.
  EXPECT_FALSE(inCall.load());
  ASSERT_TRUE(modal.Close());
}

TEST(MessageQueue, ChangeObserverRunsOnTheDialogsThreadAfterEveryHandledMessage) {
  constexpr int kPosts = 50;
  ProbeDialog dialog;
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));
  // The call count below must be exact, so start-up messages have to be over before the observer
  // is set.
  ASSERT_TRUE(Driver::WaitIdle(10000));
  std::atomic<int> calls{0};
  std::atomic<int> offThread{0};
  std::atomic<std::size_t> seenAtLastCall{0};
  Driver::SetChangeObserver([&] {
    ++calls;
    if (std::this_thread::get_id() != dialog.thread) ++offThread;
    seenAtLastCall = dialog.seen.size();
  });
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(ui::PostMessage(dialog.hwnd, WM_PROBE, 0, 0));
  ASSERT_TRUE(Driver::WaitIdle(10000));
  // Removed before the close, whose own messages would otherwise raise the count above 50.
  Driver::SetChangeObserver(nullptr);
  EXPECT_EQ(calls.load(), kPosts);
  EXPECT_EQ(offThread.load(), 0);
  ASSERT_TRUE(modal.Close());
  // The last call came after the last message was handled.
  std::size_t probes = 0;
  for (std::uint32_t m : dialog.Messages()) probes += m == WM_PROBE ? 1 : 0;
  EXPECT_EQ(probes, static_cast<std::size_t>(kPosts));
  // The size also includes messages recorded during start-up, so it can exceed the number of
  // probes.
  EXPECT_GE(seenAtLastCall.load(), probes);
}

// A dialog's end: a handler ends the dialog and stays busy while more is
// queued for it; private messages are still handled (so their buffers are
// freed), operator input and system messages are dropped, and everything
// posted after the end is refused and left to the poster.
TEST(MessageQueue, AtTheEndPrivateMessagesAreHandledInputIsDroppedAndLaterPostsFail) {
  Gate ending, release;
  // Starts as true, so the check at the end also fails if WM_DESTROY never reached the hook.
  std::atomic<bool> postDuringDestroy{true};
  int freed = 0;
  ProbeDialog dialog(IDD_MAIN_DIALOG, [&](ProbeDialog& d, std::uint32_t msg, ui::WParam w, ui::LParam, ui::LResult*) {
    if (msg == WM_PROBE) {
      // Does not leave the handler: it goes on to the gates, so the test can queue more messages
      // after the end was requested.
      d.EndDialog(7);
      ending.Open();
      release.Wait();
      return true;
    }
    if (msg == WM_PROBE + 1) {
      // An accepted post hands its buffer to the handler, which frees it; a refused one leaves it
      // with the poster, as in the WM_DESTROY branch.
      std::free(reinterpret_cast<void*>(w));
      ++freed;
      return true;
    }
    if (msg == ui::WM_DESTROY) {
      void* late = std::malloc(4);
      postDuringDestroy = ui::PostMessage(d.GetSafeHwnd(), WM_PROBE + 1, reinterpret_cast<ui::WParam>(late), 0);
      if (!postDuringDestroy) std::free(late);
      return true;
    }
    return false;
  });
  ModalThread modal;
  ASSERT_TRUE(modal.Start(dialog));
  // Kept for the calls made after the end, when GetSafeHwnd gives nullptr.
  const ui::Hwnd hwnd = dialog.hwnd;
  ASSERT_TRUE(ui::PostMessage(hwnd, WM_PROBE, 0, 0));
  ASSERT_TRUE(ending.Wait());
  for (int i = 0; i < 2; ++i) {
    // Posts are still accepted after EndDialog while its handler runs; they are refused by the
    // time WM_DESTROY is handled.
    ASSERT_TRUE(ui::PostMessage(hwnd, WM_PROBE + 1, reinterpret_cast<ui::WParam>(std::malloc(16)), 0));
  }
  Driver::Click(IDC_START_BUTTON);
  // Being accepted does not mean being handled: this close is queued and then dropped, so it must
  // not appear in the list below.
  ASSERT_TRUE(ui::PostMessage(hwnd, ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0));
  release.Open();
  ASSERT_TRUE(modal.WaitFinished(10000));
  // The value passed to EndDialog stands; the queued close did not replace it with a cancel.
  EXPECT_EQ(modal.Result(), 7);

  std::vector<std::uint32_t> after;
  bool sawProbe = false;
  for (std::uint32_t m : dialog.Messages()) {
    if (m == WM_PROBE) sawProbe = true;
    else if (sawProbe) after.push_back(m);
  }
  EXPECT_EQ(after, (std::vector<std::uint32_t>{WM_PROBE + 1, WM_PROBE + 1, ui::WM_DESTROY}));
  EXPECT_EQ(freed, 2);
  EXPECT_FALSE(postDuringDestroy.load());

  // After the end: posts fail (the poster still owns the buffer), sends give 0,
  // control wrappers kept from before fail harmlessly.
  void* buffer = std::malloc(8);
  EXPECT_FALSE(ui::PostMessage(hwnd, WM_PROBE + 1, reinterpret_cast<ui::WParam>(buffer), 0));
  std::free(buffer);
  EXPECT_EQ(ui::SendMessage(hwnd, WM_PROBE, 0, 0), 0);
  ui::ListView stale(dialog.window, IDC_DEVICE_LIST);
  EXPECT_EQ(stale.InsertItem(0, u"COM3"), -1);
  EXPECT_EQ(stale.GetItemCount(), 0);
  EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
  EXPECT_FALSE(Driver::IsShown(IDD_MAIN_DIALOG));
  EXPECT_FALSE(Driver::RunOnDialogThread([] {}));
  // Closing a dialog that has already ended still reports success.
  ASSERT_TRUE(modal.Close());
}

}  // namespace
