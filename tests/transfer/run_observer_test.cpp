// The run observer's plumbing: the kinds it names, and a setter that never
// leaves a call running in an observer it has replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "transfer/run_observer.h"
#include "transfer/worker_internal.h"

namespace {

TEST(RunObserver, KindsFollowTheWorkersDispatch) {
  const struct {
    std::uint32_t flags;
    RunCommandKind kind;
  } cases[] = {
      {0x00, RunCommandKind::Nothing},      {0x08, RunCommandKind::Wait},
      {0x20, RunCommandKind::FastbootText}, {0x30, RunCommandKind::FastbootData},
      {0x40, RunCommandKind::Packet},       {0x41, RunCommandKind::Packet},
      {0x50, RunCommandKind::PacketData},   {0x90, RunCommandKind::FramedImage},
      {0x80, RunCommandKind::Nothing},      {0x02, RunCommandKind::Nothing},
      {0x28, RunCommandKind::FastbootText},  // the fastboot bit wins over the wait value
  };
  for (const auto& c : cases) EXPECT_EQ(RunCommandKindOf(c.flags), c.kind) << std::hex << c.flags;
}

// An observer blocked inside a call keeps the setter from returning, so the
// caller may destroy the old observer as soon as the setter is back.
TEST(RunObserver, SetterWaitsForCallsIntoTheOldObserver) {
  struct Blocking : RunObserver {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    void OnCommandStart(const RunBoard&, const RunCommand&) override {
      std::unique_lock<std::mutex> guard(mu);
      inside = true;
      cv.notify_all();
      cv.wait(guard, [&] { return release; });
    }
  } observer;
  SetRunObserver(&observer);
  std::thread worker([] { NotifyCommandStart(RunBoard{}, RunCommand{}); });
  {
    std::unique_lock<std::mutex> guard(observer.mu);
    ASSERT_TRUE(observer.cv.wait_for(guard, std::chrono::seconds(10), [&] { return observer.inside; }));
  }
  std::atomic<bool> replaced{false};
  std::thread setter([&] {
    SetRunObserver(nullptr);
    replaced = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(replaced.load());
  {
    std::lock_guard<std::mutex> guard(observer.mu);
    observer.release = true;
  }
  observer.cv.notify_all();
  worker.join();
  setter.join();
  EXPECT_TRUE(replaced.load());
}

// dwTimeout seconds never wrap in milliseconds and never reach INFINITE.
TEST(WorkerTimeout, SecondsSaturateBelowInfinite) {
  EXPECT_EQ(TimeoutMs(0), 0u);
  EXPECT_EQ(TimeoutMs(30), 30000u);
  EXPECT_EQ(TimeoutMs(4294967), 4294967000u);
  EXPECT_EQ(TimeoutMs(4294968), sys::kInfinite - 1);  // 32-bit arithmetic would give 672704
  EXPECT_EQ(TimeoutMs(0xFFFFFFFFu), sys::kInfinite - 1);
}

}  // namespace
