// Events, threads and waits: reset rules, timed waits on the fast clock, thread
// handles, and calls on closed or unknown handles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/sys.h"
#include "tests/common/fast_clock.h"

namespace {

// A thread that waits on an event and counts how often it got through.
struct Waiter {
  sys::Handle event;
  std::uint32_t ms;
  std::atomic<int>* passed;
};

std::uint32_t WaitOnce(void* p) {
  auto* w = static_cast<Waiter*>(p);
  if (sys::WaitForSingleObject(w->event, w->ms) == sys::kWaitObject0) w->passed->fetch_add(1);
  return 0;
}

// Polls on the sys clock until `done` holds or `ms` of sys time passed.
template <typename Pred>
bool WaitUntil(Pred done, std::uint32_t ms = 20000) {
  const std::uint64_t end = sys::TickCountMs() + ms;
  while (!done()) {
    if (sys::TickCountMs() > end) return false;
    sys::Sleep(10);
  }
  return true;
}

void JoinAll(const std::vector<sys::Handle>& threads) {
  for (sys::Handle t : threads) {
    EXPECT_EQ(sys::WaitForSingleObject(t, sys::kInfinite), sys::kWaitObject0);
    EXPECT_TRUE(sys::CloseHandle(t));
  }
}

class Events : public FastClock {};

TEST_F(Events, AutoResetWakesOneWaiterPerSignalAndResets) {
  sys::Handle ev = sys::CreateEvent(false, false);
  ASSERT_TRUE(sys::IsHeld(ev));
  std::atomic<int> passed{0};
  Waiter w{ev, 60000, &passed};
  std::vector<sys::Handle> threads;
  for (int i = 0; i < 3; ++i) threads.push_back(sys::CreateThread(WaitOnce, &w));

  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(sys::SetEvent(ev));
    ASSERT_TRUE(WaitUntil([&] { return passed.load() >= expected; }));
    sys::Sleep(200);  // time for a second waiter to slip through, were the signal kept
    EXPECT_EQ(passed.load(), expected);
  }
  EXPECT_EQ(sys::WaitForSingleObject(ev, 0), sys::kWaitTimeout) << "the last signal was consumed";
  JoinAll(threads);
  EXPECT_TRUE(sys::CloseHandle(ev));
}

TEST_F(Events, ManualResetReleasesEveryWaiterAndStaysSignalled) {
  sys::Handle ev = sys::CreateEvent(true, false);
  std::atomic<int> passed{0};
  Waiter w{ev, 60000, &passed};
  std::vector<sys::Handle> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(sys::CreateThread(WaitOnce, &w));
  ASSERT_TRUE(sys::SetEvent(ev));
  JoinAll(threads);
  EXPECT_EQ(passed.load(), 4);
  EXPECT_EQ(sys::WaitForSingleObject(ev, 0), sys::kWaitObject0);
  EXPECT_EQ(sys::WaitForSingleObject(ev, 0), sys::kWaitObject0);
  ASSERT_TRUE(sys::ResetEvent(ev));
  EXPECT_EQ(sys::WaitForSingleObject(ev, 0), sys::kWaitTimeout);
  sys::CloseHandle(ev);
}

TEST_F(Events, InitialStateIsKept) {
  sys::Handle manual = sys::CreateEvent(true, true);
  sys::Handle autoEv = sys::CreateEvent(false, true);
  EXPECT_EQ(sys::WaitForSingleObject(manual, 0), sys::kWaitObject0);
  EXPECT_EQ(sys::WaitForSingleObject(autoEv, 0), sys::kWaitObject0);
  EXPECT_EQ(sys::WaitForSingleObject(autoEv, 0), sys::kWaitTimeout);
  sys::CloseHandle(manual);
  sys::CloseHandle(autoEv);
}

TEST_F(Events, TimedWaitRunsOnTheSysClock) {
  sys::Handle ev = sys::CreateEvent(true, false);
  const std::uint64_t tick0 = sys::TickCountMs();
  const std::uint64_t real0 = sys::RealTimeMs();
  EXPECT_EQ(sys::WaitForSingleObject(ev, 1000), sys::kWaitTimeout);
  EXPECT_GE(sys::TickCountMs() - tick0, 1000u);
  EXPECT_LT(sys::RealTimeMs() - real0, 1000u) << "the wait ignored the clock's speed";
  sys::CloseHandle(ev);
}

// A pause to a deadline in fractions of a millisecond (the worker's pause
// after a chunk) never ends before it, on the fast clock and on the real one;
// a deadline already passed is a poll, and a signal ends the wait at once.
// Only the lower bound is checked: how close after the deadline it ends is
// the bench's figure, not a test's.
TEST_F(Events, WaitUntilADeadlineNeverEndsBeforeIt) {
  sys::Handle ev = sys::CreateEvent(true, false);
  for (const double speed : {kSpeed, 1.0}) {
    sys::SetClockSpeed(speed);
    for (const double ahead : {0.05, 0.3, 0.99, 1.0, 1.7, 2.5, 10.0, 25.3}) {
      if (speed == 1.0 && ahead > 3) continue;  // real time: keep it short
      const double deadline = sys::ClockMs() + ahead;
      EXPECT_EQ(sys::WaitForSingleObjectUntil(ev, deadline), sys::kWaitTimeout) << ahead << " at " << speed;
      EXPECT_GE(sys::ClockMs(), deadline) << "ended early: " << ahead << " ms ahead at speed " << speed;
    }
  }
  sys::SetClockSpeed(kSpeed);
  EXPECT_EQ(sys::WaitForSingleObjectUntil(ev, sys::ClockMs() - 5), sys::kWaitTimeout);
  ASSERT_TRUE(sys::SetEvent(ev));
  const double t0 = sys::ClockMs();
  EXPECT_EQ(sys::WaitForSingleObjectUntil(ev, t0 + 60000), sys::kWaitObject0);
  EXPECT_LT(sys::ClockMs() - t0, 30000) << "a signalled event did not end the wait";
  EXPECT_EQ(sys::WaitForSingleObjectUntil(nullptr, t0 + 1), sys::kWaitFailed);
  sys::CloseHandle(ev);
}

// Speed changes wake every waiter without ending its wait: a waiter that ends
// early on such a wake-up shows here.
TEST_F(Events, WakeUpsBeforeTheDeadlineDoNotEndTheWait) {
  sys::Handle ev = sys::CreateEvent(false, false);
  struct Args {
    sys::Handle ev;
    std::atomic<std::uint64_t> waited{0};
    std::atomic<std::uint32_t> result{0};
  } args{ev};
  sys::Handle t = sys::CreateThread(
      [](void* p) -> std::uint32_t {
        auto* a = static_cast<Args*>(p);
        const std::uint64_t t0 = sys::TickCountMs();
        a->result = sys::WaitForSingleObject(a->ev, 2000);
        a->waited = sys::TickCountMs() - t0;
        return 0;
      },
      &args);
  for (int i = 0; i < 20; ++i) {
    sys::SetClockSpeed(kSpeed);
    sys::Sleep(20);
  }
  ASSERT_EQ(sys::WaitForSingleObject(t, sys::kInfinite), sys::kWaitObject0);
  EXPECT_EQ(args.result.load(), sys::kWaitTimeout);
  EXPECT_GE(args.waited.load(), 2000u);
  sys::CloseHandle(t);
  sys::CloseHandle(ev);
}

TEST(ClockSpeed, RunningWaitsFollowASpeedChange) {
  sys::SetClockSpeed(1.0);
  sys::Handle ev = sys::CreateEvent(true, false);
  auto sleeper = [](void*) -> std::uint32_t {
    sys::Sleep(20000);
    return 0;
  };
  auto waiter = [](void* p) -> std::uint32_t { return sys::WaitForSingleObject(p, 20000); };
  sys::Handle threads[2] = {sys::CreateThread(sleeper, nullptr), sys::CreateThread(waiter, ev)};
  sys::Sleep(50);  // both are waiting at real speed now
  sys::SetClockSpeed(1000.0);
  // 20 real seconds, were the change not seen; 10 real seconds allowed.
  for (sys::Handle t : threads) {
    EXPECT_EQ(sys::WaitForSingleObject(t, 10'000'000), sys::kWaitObject0);
    sys::CloseHandle(t);
  }
  sys::SetClockSpeed(1.0);
  sys::CloseHandle(ev);
}

TEST(ClockSpeed, TickCountNeverStepsBackAndIgnoresBadFactors) {
  sys::SetClockSpeed(1.0);
  std::uint64_t last = sys::TickCountMs();
  for (double f : {50.0, 1.0, 1000.0, 0.5, 1.0}) {
    sys::SetClockSpeed(f);
    EXPECT_EQ(sys::ClockSpeed(), f);
    const std::uint64_t now = sys::TickCountMs();
    EXPECT_GE(now, last);
    last = now;
  }
  for (double bad : {0.0, -3.0}) {
    sys::SetClockSpeed(bad);
    EXPECT_EQ(sys::ClockSpeed(), 1.0);
  }
}

class Waits : public FastClock {};

TEST_F(Waits, MultipleObjectsReturnsTheLowestSignalledIndexAndConsumesOnlyIt) {
  sys::Handle evs[3] = {sys::CreateEvent(false, false), sys::CreateEvent(false, false),
                        sys::CreateEvent(false, false)};
  sys::SetEvent(evs[2]);
  sys::SetEvent(evs[1]);
  EXPECT_EQ(sys::WaitForMultipleObjects(evs, 3, 0), sys::kWaitObject0 + 1);
  EXPECT_EQ(sys::WaitForMultipleObjects(evs, 3, 0), sys::kWaitObject0 + 2);
  EXPECT_EQ(sys::WaitForMultipleObjects(evs, 3, 100), sys::kWaitTimeout);
  for (sys::Handle h : evs) sys::CloseHandle(h);
}

TEST_F(Waits, MultipleObjectsWakesOnAThreadEnding) {
  sys::Handle ev = sys::CreateEvent(true, false);
  sys::Handle t = sys::CreateThread(
      [](void*) -> std::uint32_t {
        sys::Sleep(300);
        return 0;
      },
      nullptr);
  sys::Handle both[2] = {ev, t};
  EXPECT_EQ(sys::WaitForMultipleObjects(both, 2, 60000), sys::kWaitObject0 + 1);
  sys::CloseHandle(t);
  sys::CloseHandle(ev);
}

TEST_F(Waits, BadArgumentsFailCleanly) {
  sys::Handle ev = sys::CreateEvent(true, true);
  sys::Handle many[65];
  for (auto& h : many) h = ev;
  const struct {
    const sys::Handle* handles;
    std::uint32_t count;
    std::uint32_t error;
  } cases[] = {{nullptr, 1, sys::kErrorInvalidParameter},
               {many, 0, sys::kErrorInvalidParameter},
               {many, 65, sys::kErrorInvalidParameter}};
  for (const auto& c : cases) {
    sys::SetLastError(0);
    EXPECT_EQ(sys::WaitForMultipleObjects(c.handles, c.count, 0), sys::kWaitFailed);
    EXPECT_EQ(sys::GetLastError(), c.error);
  }
  EXPECT_EQ(sys::WaitForMultipleObjects(many, 64, 0), sys::kWaitObject0);
  sys::CloseHandle(ev);
}

class Handles : public FastClock {};

TEST_F(Handles, CallsOnClosedOrUnknownHandlesFail) {
  sys::Handle closed = sys::CreateEvent(true, true);
  ASSERT_TRUE(sys::CloseHandle(closed));
  sys::Handle live = sys::CreateEvent(true, true);
  int local = 0;
  const sys::Handle bad[] = {closed, nullptr, sys::InvalidHandle(), &local};
  for (sys::Handle h : bad) {
    sys::SetLastError(0);
    EXPECT_FALSE(sys::SetEvent(h));
    EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidHandle);
    EXPECT_FALSE(sys::ResetEvent(h));
    EXPECT_EQ(sys::WaitForSingleObject(h, 0), sys::kWaitFailed);
    EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidHandle);
    EXPECT_FALSE(sys::CloseHandle(h));
    EXPECT_FALSE(sys::IsCurrentThread(h));
    const sys::Handle pair[2] = {live, h};
    EXPECT_EQ(sys::WaitForMultipleObjects(pair, 2, 0), sys::kWaitFailed);
  }
  sys::CloseHandle(live);
}

TEST_F(Handles, ANewObjectNeverTakesAClosedHandlesValue) {
  sys::Handle first = sys::CreateEvent(true, false);
  sys::CloseHandle(first);
  for (int i = 0; i < 100; ++i) {
    sys::Handle next = sys::CreateEvent(true, false);
    EXPECT_NE(next, first);
    sys::CloseHandle(next);
  }
  EXPECT_FALSE(sys::SetEvent(first));
}

TEST_F(Handles, ClosingAnEventWhileAnotherThreadWaitsOnItIsSafe) {
  sys::Handle ev = sys::CreateEvent(true, false);
  sys::Handle t = sys::CreateThread(
      [](void* p) -> std::uint32_t { return sys::WaitForSingleObject(p, 2000); }, ev);
  sys::Sleep(100);
  EXPECT_TRUE(sys::CloseHandle(ev));
  EXPECT_FALSE(sys::SetEvent(ev));
  EXPECT_EQ(sys::WaitForSingleObject(t, sys::kInfinite), sys::kWaitObject0);
  sys::CloseHandle(t);
}

TEST_F(Handles, ThreadHandlesAreNotEvents) {
  sys::Handle t = sys::CreateThread([](void*) -> std::uint32_t { return 0; }, nullptr);
  EXPECT_FALSE(sys::SetEvent(t));
  EXPECT_FALSE(sys::ResetEvent(t));
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidHandle);
  EXPECT_EQ(sys::WaitForSingleObject(t, sys::kInfinite), sys::kWaitObject0);
  sys::CloseHandle(t);
}

class Threads : public FastClock {};

struct Gate {
  sys::Handle go;
  sys::Handle done;
  std::atomic<bool> sawItself{false};
  sys::Handle self = nullptr;
  std::atomic<bool> selfKnown{false};
};

std::uint32_t GatedThread(void* p) {
  auto* g = static_cast<Gate*>(p);
  sys::WaitForSingleObject(g->go, sys::kInfinite);
  if (g->selfKnown) g->sawItself = sys::IsCurrentThread(g->self);
  sys::SetEvent(g->done);
  return 0;
}

TEST_F(Threads, HandleIsSignalledWhenTheThreadEnds) {
  Gate g{sys::CreateEvent(true, false), sys::CreateEvent(true, false)};
  sys::Handle t = sys::CreateThread(GatedThread, &g);
  ASSERT_TRUE(sys::IsHeld(t));
  EXPECT_EQ(sys::WaitForSingleObject(t, 200), sys::kWaitTimeout);
  g.self = t;
  g.selfKnown = true;
  EXPECT_FALSE(sys::IsCurrentThread(t));
  sys::SetEvent(g.go);
  EXPECT_EQ(sys::WaitForSingleObject(t, sys::kInfinite), sys::kWaitObject0);
  EXPECT_EQ(sys::WaitForSingleObject(t, 0), sys::kWaitObject0) << "an ended thread stays signalled";
  EXPECT_TRUE(g.sawItself.load());
  sys::CloseHandle(t);
  sys::CloseHandle(g.go);
  sys::CloseHandle(g.done);
}

TEST_F(Threads, ClosingTheHandleDoesNotStopTheThread) {
  Gate g{sys::CreateEvent(true, false), sys::CreateEvent(true, false)};
  sys::Handle t = sys::CreateThread(GatedThread, &g);
  EXPECT_TRUE(sys::CloseHandle(t));
  sys::SetEvent(g.go);
  EXPECT_EQ(sys::WaitForSingleObject(g.done, 60000), sys::kWaitObject0);
  sys::CloseHandle(g.go);
  sys::CloseHandle(g.done);
}

TEST_F(Threads, IdsAndLastErrorsArePerThread) {
  struct Seen {
    std::uint64_t id = 0;
    std::uint32_t errorAtStart = 1;
  } seen;
  sys::SetLastError(1234);
  sys::Handle t = sys::CreateThread(
      [](void* p) -> std::uint32_t {
        auto* s = static_cast<Seen*>(p);
        s->errorAtStart = sys::GetLastError();
        sys::SetLastError(99);
        s->id = sys::CurrentThreadId();
        return 0;
      },
      &seen);
  sys::WaitForSingleObject(t, sys::kInfinite);
  sys::CloseHandle(t);
  EXPECT_EQ(seen.errorAtStart, 0u);
  EXPECT_EQ(sys::GetLastError(), 1234u);
  EXPECT_NE(seen.id, sys::CurrentThreadId());
  EXPECT_EQ(sys::CurrentThreadId(), sys::CurrentThreadId());
}

TEST_F(Threads, NullProcIsRefused) {
  EXPECT_EQ(sys::CreateThread(nullptr, nullptr), nullptr);
  EXPECT_EQ(sys::GetLastError(), sys::kErrorInvalidParameter);
}

}  // namespace
