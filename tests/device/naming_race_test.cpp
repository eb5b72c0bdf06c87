// Arrivals racing the start-up search: two threads name boards into one table
// while a third keeps judging slots as the launch does. Run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "device/enumeration.h"
#include "device/hotplug.h"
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

}  // namespace
