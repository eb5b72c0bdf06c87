// DebugTrace and the debug output: what the sink receives, the 1023-character
// limit, traces from many threads, and silence without a sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/trace.h"
#include "platform/sys.h"

namespace {

// Checks what DebugTrace hands to a debug sink, what reaches stderr without one, and how
// sys::ExitProcess acts with and without a hook. The fixture installs a sink that stores each text
// in a vector, and the tests read it back as a copy. A mutex guards both sides because several
// threads may trace at once. The sink captures the fixture, so TearDown removes it before the
// members go. The tests without the fixture set the sink, hook and environment variable
// themselves.
class TraceSink : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetDebugSink([this](std::u16string_view text) {
      std::lock_guard<std::mutex> guard(lock_);
      // The view is copied into an owning string, because the characters behind it need not
      // outlive the call.
      texts_.emplace_back(text);
    });
  }
  void TearDown() override { sys::SetDebugSink(nullptr); }
  std::vector<std::u16string> Texts() {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> texts_;
};

TEST_F(TraceSink, PassesTheFormattedTextWithoutAddingALineEnd) {
  DebugTrace(u"CompareDevPath IN\n");
  DebugTrace(u"Delete Comport %d , %s\n", 2, u"COM9");
  DebugTrace(u"no line end");
  const std::vector<std::u16string> expected = {u"CompareDevPath IN\n", u"Delete Comport 2 , COM9\n", u"no line end"};
  EXPECT_EQ(Texts(), expected);
}

TEST_F(TraceSink, CutsTextsAt1023Characters) {
  const std::u16string longText(3000, u'x');
  DebugTrace(u"%s\n", longText.c_str());
  const auto texts = Texts();
  // Stops the test here if nothing arrived, since texts[0] would then read an empty vector.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], longText.substr(0, 1023)) << "the line end is lost past the limit";
}

TEST_F(TraceSink, TracesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<sys::Handle> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(sys::CreateThread(
        [](void* p) -> std::uint32_t {
          // The id travels inside the pointer value itself, so no thread reads the loop variable
          // i, which changes while the threads start.
          const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(p));
          for (int n = 0; n < kPerThread; ++n) DebugTrace(u"T%d-%d\n", id, n);
          return 0;
        },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(i))));
  }
  // Every thread must have ended before the texts are copied, or the count below could miss late
  // ones.
  for (sys::Handle t : threads) {
    sys::WaitForSingleObject(t, sys::kInfinite);
    sys::CloseHandle(t);
  }
  // next[id] is the number due from that thread. T0-0, T3-0, T0-1 passes, as threads may
  // interleave; T0-1 before T0-0 fails.
  std::vector<int> next(kThreads, 0);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& t : texts) {
    const std::string line = sys::WideToAnsi(t);
    int id = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "T%d-%d\n", &id, &n), 2) << line;
    ASSERT_TRUE(id >= 0 && id < kThreads);
    EXPECT_EQ(n, next[id]++);
    // Rebuilding the line catches extra text after the numbers, which sscanf would ignore.
    EXPECT_EQ(line, "T" + std::to_string(id) + "-" + std::to_string(n) + "\n");
  }
}

TEST(TraceWithoutSink, IsSilentUnlessTheDeveloperAsksForIt) {
  sys::SetDebugSink(nullptr);
  // A value inherited from the environment would turn the output on and fail the silent half.
  unsetenv("VELASTRO_TRACE");
  ::testing::internal::CaptureStderr();
  DebugTrace(u"quiet %d\n", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  setenv("VELASTRO_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  DebugTrace(u"loud %s\n", u"\uD55C");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud \xED\x95\x9C\n");
  unsetenv("VELASTRO_TRACE");
}

TEST(ExitProcessHook, ObservesTheCodeAndReturns) {
  std::vector<std::uint32_t> codes;
  sys::SetExitProcessHook([&](std::uint32_t code) { codes.push_back(code); });
  sys::ExitProcess(3);
  sys::ExitProcess(0);
  // The hook refers to the local vector, so it must be gone before the test returns.
  sys::SetExitProcessHook(nullptr);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{3, 0}));
}

TEST(ExitProcessHookDeathTest, WithoutAHookTheProcessEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sys::ExitProcess(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
