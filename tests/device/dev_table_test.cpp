// The table's lock and the debug output: a reader of the debug output that
// stalls (a debugger at a breakpoint, a slow viewer) while a slot's events are
// signalled must not hold the table, which the dialog and every worker take.
// And a wait limit: it ends only a wait whose board is not back.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>

#include "common/text.h"
#include "device/dev_info.h"
#include "platform/sys.h"
#include "tests/support/gate.h"

namespace {

struct SignalCase {
  const char* name;
  std::function<void(DevInfo*)> signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TableTraces : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override { InitDevDict(&dict_, nullptr); }
  void TearDown() override {
    sys::SetDebugSink(nullptr);
    FinishDevDict(&dict_);
  }
  DevDict dict_;
};

TEST_P(TableTraces, AStalledTraceReaderDoesNotHoldTheTable) {
  DevInfo* slot = &dict_.hHandleInfo[3];
  const sys::Handle event = CreateSlotEvent(slot, &slot->WriteOvlp);
  vxtest::Gate tracing;
  vxtest::Gate resume;
  sys::SetDebugSink([&](std::u16string_view text) {
    if (text != u"WriteOvlp SetEvent\n") return;
    tracing.Open();
    resume.Wait();
  });

  std::thread signaller([&] { GetParam().signal(slot); });
  ASSERT_TRUE(tracing.Wait());
  // The trace is stalled; the event has been signalled and the table is free.
  const bool free = dict_.lock.try_lock();
  if (free) dict_.lock.unlock();
  EXPECT_TRUE(free) << "the table's lock is held while tracing";
  EXPECT_EQ(sys::WaitForSingleObject(event, 0), sys::kWaitObject0);
  resume.Open();
  signaller.join();

  sys::SetDebugSink(nullptr);
  sys::CloseHandle(event);
  slot->WriteOvlp.hEvent = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TableTraces,
    ::testing::Values(SignalCase{"Removal", [](DevInfo* s) { SignalSlotEvents(s, true); }},
                      SignalCase{"Shutdown", [](DevInfo* s) { SignalSlotEvents(s, false); }},
                      SignalCase{"Release", [](DevInfo* s) { ReleaseDevInfo(s); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct WaitCase {
  const char* name;
  std::function<void(DevInfo&)> set;  // from a worker waiting for its board
  bool ends;
};

TEST(WaitLimit, EndsOnlyAWaitWhoseBoardIsNotBack) {
  const char16_t* const path = u"\\\\?\\USB#VID_1209&PID_0001#SIM0#{x}";
  const WaitCase cases[] = {
      {"waiting", [](DevInfo&) {}, true},
      {"handed back", [](DevInfo& s) { s.bIsWaitDevice.store(0); }, false},
      {"being named", [](DevInfo& s) { s.bFilling = true; }, false},
      {"back before the wait", [](DevInfo& s) { s.bBackEarly = true; }, false},
      {"no worker", [](DevInfo& s) { s.hThread = nullptr; }, false},
      {"another board", [](DevInfo& s) { WStrCopy(s.DevPath, 2048, u"\\\\?\\USB#VID_1209&PID_0001#SIM1#{x}"); },
       false},
  };
  for (const WaitCase& c : cases) {
    DevDict dict;
    InitDevDict(&dict, nullptr);
    const sys::Handle thread = sys::CreateEvent(true, false);  // stands for the worker's handle
    DevInfo& slot = dict.hHandleInfo[2];
    WStrCopy(slot.DevPath, 2048, path);
    slot.hThread = thread;
    slot.bThreadRun.store(1);
    slot.bIsWaitDevice.store(1);
    c.set(slot);
    const std::uint32_t run = slot.bThreadRun.load(), wait = slot.bIsWaitDevice.load();
    bool told = false;
    EXPECT_EQ(EndBoardWait(&dict, path, [&] { told = true; }), c.ends) << c.name;
    EXPECT_EQ(told, c.ends) << c.name;
    EXPECT_EQ(slot.bThreadRun.load(), c.ends ? 0u : run) << c.name;
    EXPECT_EQ(slot.bIsWaitDevice.load(), c.ends ? 0u : wait) << c.name;
    slot.hThread = nullptr;
    sys::CloseHandle(thread);
    FinishDevDict(&dict);
  }
}

}  // namespace
