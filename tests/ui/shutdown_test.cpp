// Closing the main dialog while boards are listed and flashed: "OnDestroy\n"
// comes before any slot trace; listed slots that never started are released;
// running and waiting slots are told to stop (flags cleared, pending transfer
// events signalled) but left to their workers, which release them.
//
// The slots are set up white-box on the dialog's thread. A worker is faked by
// a real sys thread that waits on its slot's write event (or pauses at a
// re-enumeration wait), then releases its slot as a worker does, once the
// test has looked at the table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "common/text.h"
#include "platform/headless/headless.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/gate.h"
#include "tests/support/wait_until.h"

namespace {

using vxtest::Gate;

constexpr std::uint32_t kWorkerWaitMs = 200000;  // on the sys clock; never reached when shutdown works

struct FakeWorker {
  DevInfo* slot = nullptr;
  bool atWait = false;  // paused at a re-enumeration wait rather than in a transfer
  Gate* proceed = nullptr;
  std::atomic<bool> woke{false};       // its transfer event was signalled / its pause ended early
  std::atomic<bool> sawStopped{false}; // told to stop: run flag cleared, or the table closing
};

std::uint32_t FakeWorkerProc(void* param) {
  auto* w = static_cast<FakeWorker*>(param);
  DevInfo* slot = w->slot;
  DevDict* dict = slot->pDict;
  if (w->atWait) {
    const std::uint64_t start = sys::TickCountMs();
    TablePause(dict, kWorkerWaitMs);
    w->woke = sys::TickCountMs() - start < kWorkerWaitMs;
  } else {
    w->woke = sys::WaitForSingleObject(slot->WriteOvlp.hEvent, kWorkerWaitMs) == sys::kWaitObject0;
  }
  // The closing flag is raised before the slots' flags are cleared, so a
  // paused worker may wake to it first.
  w->sawStopped = w->atWait ? dict->bClosing.load() != 0 : slot->bThreadRun.load() == 0;
  w->proceed->Wait();
  CloseSlotEvent(slot, &slot->WriteOvlp);
  CloseSlotEvent(slot, &slot->ReadOvlp);
  ReleaseDevInfo(slot);
  TableThreadEnded(dict);  // the worker's last touch of the table
  return 0;
}

// Fills a slot as port naming does, with its own copy of a small command list.
void FillListed(DevInfo& slot, const char16_t* port, const char16_t* location) {
  WStrCopy(slot.DevPath, std::size(slot.DevPath), (std::u16string(u"\\\\?\\usb#vid_1209&pid_0001#") + port).c_str());
  WStrCopy(slot.wcLocationInfo, std::size(slot.wcLocationInfo), location);
  WStrCopy(slot.wcLocationPath, std::size(slot.wcLocationPath), u"PCIROOT(0)#PCI(1400)#USB(1)");
  WStrCopy(slot.wcComPort, std::size(slot.wcComPort), port);
  static const char kText[] = "getvar:version";
  CommandRecord source[2] = {};
  source[0].dwFlags = CMDF_FASTBOOT;
  source[0].pData = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kText));
  source[0].dwDataSize = sizeof kText - 1;
  source[1].dwFlags = CMDF_WAIT;
  CommandRecord* copy = nullptr;
  ASSERT_EQ(CopyCommandList(source, &copy, static_cast<std::int32_t>(sizeof source)), 0);
  slot.pCmdList = copy;
  slot.dwCmdListSize = sizeof source;
}

void StartFakeWorker(DevDict& dict, DevInfo& slot, FakeWorker& worker) {
  TableThreadStarted(&dict);
  if (!worker.atWait) {
    CreateSlotEvent(&slot, &slot.WriteOvlp);
    CreateSlotEvent(&slot, &slot.ReadOvlp);
  }
  slot.bThreadRun.store(1);
  slot.bIsWaitDevice.store(worker.atWait ? 1 : 0);
  std::lock_guard<std::mutex> guard(dict.lock);
  slot.hThread = sys::CreateThread(&FakeWorkerProc, &worker);
}

struct SlotView {
  SlotState state = SlotState::Free;
  bool hasPort = false;
  bool hasList = false;
  bool threadHeld = false;
  bool runFlag = false;
  bool waitFlag = false;
};

SlotView View(const DevInfo& slot) {
  return SlotView{GetSlotState(slot), slot.wcComPort[0] != 0, slot.pCmdList != nullptr, sys::IsHeld(slot.hThread),
                  slot.bThreadRun.load() != 0, slot.bIsWaitDevice.load() != 0};
}

TEST(Shutdown, ReleasesListedSlotsAndOnlySignalsWorkersAfterTheOnDestroyTrace) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  // The start-up search has nothing to find here; let it end first.
  ASSERT_TRUE(vxtest::WaitUntil([&] {
    bool ended = false;
    h.OnDialogThread([&](Csample_applicationDlg& d) {
      std::lock_guard<std::mutex> guard(d.m_DevDict.lock);
      ended = d.m_DevDict.hSearchThread == nullptr;
    });
    return ended;
  }));

  Gate proceed;
  FakeWorker running, waiting;
  running.proceed = waiting.proceed = &proceed;
  waiting.atWait = true;
  SlotView before[kDevSlotCount];
  ASSERT_TRUE(h.OnDialogThread([&](Csample_applicationDlg& d) {
    DevDict& dict = d.m_DevDict;
    FillListed(dict.hHandleInfo[0], u"COM3", u"Port_#0001.Hub_#0001");  // listed, never started
    FillListed(dict.hHandleInfo[1], u"COM5", u"Port_#0002.Hub_#0001");  // flashing
    running.slot = &dict.hHandleInfo[1];
    StartFakeWorker(dict, dict.hHandleInfo[1], running);
    FillListed(dict.hHandleInfo[2], u"COM6", u"Port_#0003.Hub_#0001");  // waiting for its board
    waiting.slot = &dict.hHandleInfo[2];
    StartFakeWorker(dict, dict.hHandleInfo[2], waiting);
    FillListed(dict.hHandleInfo[4], u"COM8", u"Port_#0004.Hub_#0001");  // listed, never started
    for (int i = 0; i < kDevSlotCount; ++i) before[i] = View(dict.hHandleInfo[i]);
  }));
  ASSERT_EQ(before[0].state, SlotState::Listed);
  ASSERT_EQ(before[1].state, SlotState::Running);
  ASSERT_EQ(before[2].state, SlotState::Waiting);
  ASSERT_EQ(before[4].state, SlotState::Listed);
  h.Traces().Clear();

  SlotView after[kDevSlotCount];
  bool workersWoke = false;
  h.OnClosed([&](Csample_applicationDlg& d) {
    // The dialog has been destroyed; the workers have been told but hold on.
    workersWoke = vxtest::WaitUntil([&] { return running.woke.load() && waiting.woke.load(); });
    for (int i = 0; i < kDevSlotCount; ++i) after[i] = View(d.m_DevDict.hHandleInfo[i]);
    proceed.Open();
  });
  ASSERT_TRUE(h.Close());

  for (int i : {0, 4}) {
    EXPECT_EQ(after[i].state, SlotState::Free) << "slot " << i;
    EXPECT_FALSE(after[i].hasPort) << "slot " << i;
    EXPECT_FALSE(after[i].hasList) << "slot " << i;
  }
  for (int i : {1, 2}) {
    EXPECT_EQ(after[i].state, SlotState::Ending) << "slot " << i << " was not told to stop";
    EXPECT_TRUE(after[i].threadHeld) << "slot " << i << " was released under its worker";
    EXPECT_FALSE(after[i].runFlag) << "slot " << i;
    EXPECT_FALSE(after[i].waitFlag) << "slot " << i;
    EXPECT_TRUE(after[i].hasPort) << "slot " << i;
    EXPECT_TRUE(after[i].hasList) << "slot " << i;
  }
  for (int i : {3, 5, 6, 7, 8, 9}) EXPECT_EQ(after[i].state, SlotState::Free) << "slot " << i;
  EXPECT_TRUE(workersWoke);
  EXPECT_TRUE(running.sawStopped.load());
  EXPECT_TRUE(waiting.sawStopped.load());

  const vxtest::TraceLog& traces = h.Traces();
  EXPECT_TRUE(traces.InOrder({u"OnDestroy\n", u"ReadOvlp SetEvent\n", u"WriteOvlp SetEvent\n"})) << traces.Dump();
  EXPECT_EQ(traces.Count(u"OnDestroy\n"), 1);
  // Only the flashing slot had pending transfers, and nothing was signalled before OnDestroy.
  EXPECT_EQ(traces.Count(u"ReadOvlp SetEvent\n"), 1) << traces.Dump();
  EXPECT_EQ(traces.Count(u"WriteOvlp SetEvent\n"), 1) << traces.Dump();
  EXPECT_LT(traces.IndexOf(u"OnDestroy\n"), traces.IndexContaining(u"SetEvent"));
}

}  // namespace
