// Log lines from worker threads: the port prefix, the trace, the posted lines
// without prefix, lines posted after the dialog is gone, and ten boards
// logging at once.
#include "app/device_log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dlg.h"
#include "common/text.h"
#include "platform/headless/headless.h"
#include "tests/app/log_dialog_fixture.h"

using ui::headless::Driver;
using vxtest::Utf8;

namespace {

class DeviceLogTest : public vxtest::LogDialogTest {
 protected:
  void SetUp() override { StartAt(10, 8, 0, 250); }
  // Slot `index` of the dialog's table showing `port` at "Port_#000<index>".
  DevInfo* Slot(int index, const char16_t* port) {
    const std::u16string info = u"Port_#000" + vxtest::Widen(std::to_string(index));
    return SetSlot(index, port, info.c_str(), u"PCIROOT(0)");
  }
};

TEST_F(DeviceLogTest, LineCarriesThePortInBracketsAndIsTraced) {
  DevInfo* slot = Slot(0, u"COM7");
  std::thread worker([slot] { DeviceLog(slot, u"Write thread Start##################"); });
  worker.join();
  ASSERT_TRUE(Driver::WaitIdle(harness_.BoundMs()));

  EXPECT_EQ(Utf8(Driver::Text(IDC_LOG_EDIT)), "[COM7]Write thread Start##################\r\n");
  EXPECT_EQ(FileEntries(),
            (std::vector<std::u16string>{u"[COM7]Write thread Start##################\t\t\t2015_03_04-10_08_250"}));
  EXPECT_EQ(harness_.Traces().Count(u"[COM7]Write thread Start##################\n"), 1);
}

TEST_F(DeviceLogTest, FormatsItsArguments) {
  DevInfo* slot = Slot(1, u"COM12");
  DeviceLog(slot, u"Transfer Done : %s (%d of %d)", u"boot.img", 3, 4);
  ASSERT_TRUE(Driver::WaitIdle(harness_.BoundMs()));
  EXPECT_EQ(Utf8(Driver::Text(IDC_LOG_EDIT)), "[COM12]Transfer Done : boot.img (3 of 4)\r\n");
}

TEST_F(DeviceLogTest, PostedTextHasNoPrefixAndNoTrace) {
  PostLogText(u"%s - Read : %s", u"COM7", u"OKAY");
  ASSERT_TRUE(Driver::WaitIdle(harness_.BoundMs()));
  EXPECT_EQ(Utf8(Driver::Text(IDC_LOG_EDIT)), "COM7 - Read : OKAY\r\n");
  EXPECT_EQ(harness_.Traces().CountContaining(u"Read : OKAY"), 0);
}

// Once the dialog is gone a post fails and the poster still owns the line: it
// must be freed there (LSan reports it otherwise).
TEST_F(DeviceLogTest, LinesAfterTheDialogIsGoneAreFreedByThePoster) {
  DevInfo detached{};
  WStrCopy(detached.wcComPort, 16, u"COM7");
  ASSERT_TRUE(harness_.Close());
  EXPECT_FALSE(PostLogLine(vxtest::HeapText(u"late line")));
  EXPECT_FALSE(PostLogLine(nullptr));
  DeviceLog(&detached, u"late %d", 1);
  PostLogText(u"late %d", 2);
  EXPECT_EQ(harness_.Traces().Count(u"[COM7]late 1\n"), 1);
}

// Ten boards log and report progress at once. Every line reaches the file
// exactly once and each board's lines keep their order; under TSan this also
// checks that the posters share nothing with the dialog's thread.
TEST_F(DeviceLogTest, TenBoardsLoggingAtOnceLoseAndReorderNothing) {
  constexpr int kBoards = kDevSlotCount;
  constexpr int kLinesPerBoard = 150;

  std::vector<DevInfo*> slots;
  for (int b = 0; b < kBoards; ++b) {
    const std::u16string port = u"COM" + vxtest::Widen(std::to_string(b + 1));
    slots.push_back(Slot(b, port.c_str()));
    InsertRow(port.c_str(), slots.back()->wcLocationInfo, u"PCIROOT(0)");
  }

  std::vector<std::thread> boards;
  for (int b = 0; b < kBoards; ++b) {
    boards.emplace_back([slot = slots[b], key = std::u16string(slots[b]->wcLocationInfo)] {
      for (int i = 0; i < kLinesPerBoard; ++i) {
        DeviceLog(slot, u"line %d", i);
        ui::PostMessage(g_hMainWnd, WM_LISTCTRL_PROGRESS, reinterpret_cast<ui::WParam>(vxtest::HeapText(key)),
                        reinterpret_cast<ui::LParam>(vxtest::HeapCounts(i + 1, kLinesPerBoard)));
      }
    });
  }
  for (std::thread& t : boards) t.join();
  ASSERT_TRUE(Driver::WaitIdle(harness_.BoundMs()));

  std::map<std::u16string, int> next;  // port -> the next line number expected
  int total = 0;
  for (const std::u16string& entry : FileEntries()) {
    const std::size_t close = entry.find(u']');
    const std::size_t tabs = entry.find(u"\t\t\t");
    ASSERT_TRUE(close != std::u16string::npos && tabs != std::u16string::npos) << Utf8(entry);
    const std::u16string port = entry.substr(1, close - 1);
    const std::u16string expected = u"line " + vxtest::Widen(std::to_string(next[port]));
    ASSERT_EQ(Utf8(entry.substr(close + 1, tabs - close - 1)), Utf8(expected)) << Utf8(port);
    ++next[port];
    ++total;
  }
  EXPECT_EQ(total, kBoards * kLinesPerBoard);
  ASSERT_EQ(next.size(), static_cast<std::size_t>(kBoards));
  for (const auto& [port, count] : next) EXPECT_EQ(count, kLinesPerBoard) << Utf8(port);

  for (const auto& row : Driver::List(IDC_DEVICE_LIST).rows) EXPECT_EQ(Utf8(row.at(3)), "100.00 %") << Utf8(row.at(0));
}

}  // namespace
