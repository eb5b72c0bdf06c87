// Arrivals racing the start-up search: two threads name boards into one table
// while a third keeps judging slots as the launch does. Run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "device/enumeration.h"
#include "device/hotplug.h"
#include "device/port_naming.h"
#include "tests/device/fake_bench.h"

namespace {

using devtest::Board;

constexpr int kBoards = 10;

// The board a slot's path names, or -1.
int BoardOf(const DevInfo& slot) {
  for (int i = 0; i < kBoards; ++i) {
    if (CompareNoCaseAZ(slot.DevPath, Board(i).path.c_str()) == 0) return i;
  }
  return -1;
}

// Every launchable slot must be whole: all texts of one and the same board.
bool LaunchableSlotsAreWhole(DevDict& dict, std::string* why) {
  std::lock_guard<std::mutex> guard(dict.lock);
  for (int s = 0; s < kDevSlotCount; ++s) {
    const DevInfo& slot = dict.hHandleInfo[s];
    if (!IsLaunchable(slot)) continue;
    const int board = BoardOf(slot);
    const std::u16string port = u"COM" + Board(board < 0 ? 0 : board).port.substr(11);
    if (board < 0 || std::u16string(slot.wcComPort) != port ||
        std::u16string(slot.wcLocationInfo) != Board(board).locationInfo ||
        std::u16string(slot.wcLocationPath) != Board(board).locationPaths) {
      *why = "slot " + std::to_string(s) + " launchable half-filled";
      return false;
    }
  }
  return true;
}

TEST(NamingRace, ArrivalsDuringTheStartUpSearchListEachBoardOnce) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    devtest::FakeBus bus;
    devtest::Table table;
    for (int i = 0; i < kBoards; ++i) bus.Add(Board(i));
    // Widens the window between choosing a slot and filling it.
    bus.OnPortRequest([](const std::u16string&) { std::this_thread::yield(); });

    std::atomic<bool> done{false};
    std::string why;
    std::atomic<bool> whole{true};
    std::thread launcher([&] {
      while (!done.load()) {
        std::string reason;
        if (!LaunchableSlotsAreWhole(table.dict, &reason)) {
          whole = false;
          why = reason;
        }
        std::this_thread::yield();
      }
    });

    TableThreadStarted(&table.dict);
    std::thread search([&] { DevSearchThread(&table.dict); });
    // The dialog's thread handles arrivals of the same boards meanwhile, the
    // last ones first so that both threads meet in the middle.
    for (int i = kBoards - 1; i >= 0; i -= 2) DeviceCheck(&table.dict, Board(i).path.c_str());
    search.join();
    done = true;
    launcher.join();

    EXPECT_TRUE(whole.load()) << why;
    std::multiset<int> listed;
    for (const DevInfo& slot : table.dict.hHandleInfo) {
      EXPECT_FALSE(slot.bFilling);
      if (GetSlotState(slot) == SlotState::Listed) listed.insert(BoardOf(slot));
    }
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kBoards));
    for (int i = 0; i < kBoards; ++i) EXPECT_EQ(listed.count(i), 1u) << "board " << i;
    EXPECT_EQ(bus.HandlesOpen(), 0);
    EXPECT_EQ(table.dict.nLiveThreads.load(), 0);
  }
}


// The gap between port naming's "already listed" look and its exclusive open:
// an arrival of the same board is named, listed and launched in it, so the
// board's worker opens it while naming holds it. The bus's hooks force that
// order: the arrival is handled before naming's open, the launch while
// naming holds the board. A worker's open must never meet naming's.
class HookedBus : public devtest::FakeBus {
 public:
  std::thread::id naming;               // the naming thread under test
  std::function<void()> beforeOpen;     // once, on that thread, before its open
  sys::Handle Open(const char16_t* path, bool overlapped) override {
    if (std::this_thread::get_id() == naming && beforeOpen) {
      const std::function<void()> hook = std::move(beforeOpen);
      beforeOpen = nullptr;
      hook();
    }
    return FakeBus::Open(path, overlapped);
  }
};

TEST(NamingRace, NoWorkerOpenMeetsNamingsOwnOpen) {
  HookedBus bus;
  devtest::Table table;
  const devtest::FakeDevice board = Board(0);
  bus.Add(board);
  const std::u16string path = board.path;

  // Another thread's turn, run to its end (the dialog's thread meanwhile).
  const auto onOtherThread = [](const std::function<void()>& fn) { std::thread(fn).join(); };
  std::atomic<int> workerOpens{0};
  std::atomic<int> workerOpenFailures{0};
  // The launch of every launchable slot: its worker's first open, as a worker does it.
  const auto launch = [&] {
    for (DevInfo& slot : table.dict.hHandleInfo) {
      {
        std::lock_guard<std::mutex> guard(table.dict.lock);
        if (!IsLaunchable(slot) || CompareNoCaseAZ(slot.DevPath, path.c_str()) != 0) continue;
      }
      ++workerOpens;
      const sys::Handle h = bus.Open(path.c_str(), true);
      if (!sys::IsHeld(h)) {
        ++workerOpenFailures;
        continue;
      }
      bus.Close(h);
    }
  };
  bus.beforeOpen = [&] { onOtherThread([&] { DeviceCheck(&table.dict, path.c_str()); }); };
  bus.OnPortRequest([&](const std::u16string&) {
    if (std::this_thread::get_id() == bus.naming) onOtherThread(launch);
  });

  std::promise<void> go;
  std::thread naming([&] {
    go.get_future().wait();  // until the bus knows this thread
    CompareDevPath(path.c_str(), board.locationInfo.c_str(), board.locationPaths.c_str(), &table.dict);
  });
  bus.naming = naming.get_id();
  go.set_value();
  naming.join();
  ASSERT_FALSE(bus.beforeOpen) << "the arrival was not handled inside naming's gap";

  EXPECT_EQ(workerOpenFailures.load(), 0) << "a worker's open met port naming's own open";
  launch();  // the launch after the naming: the board is listed once, and starts
  EXPECT_EQ(workerOpenFailures.load(), 0);
  EXPECT_GE(workerOpens.load(), 1);
  int listed = 0;
  for (const DevInfo& slot : table.dict.hHandleInfo) {
    EXPECT_FALSE(slot.bFilling);
    listed += GetSlotState(slot) == SlotState::Listed ? 1 : 0;
  }
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(bus.HandlesOpen(), 0);
}

}  // namespace
