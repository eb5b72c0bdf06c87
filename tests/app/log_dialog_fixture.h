// The main dialog shown headless, at a fixed local time, with the helpers the
// log and list tests share: rows inserted at the top as discovery inserts them,
// slot texts set under the table's lock as port naming sets them, and the
// run's log file read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "common/text.h"
#include "tests/app/log_test_util.h"
#include "tests/support/dialog_harness.h"

namespace vxtest {

class LogDialogTest : public ::testing::Test {
 protected:
  // Shows the dialog; its log file is named after this time.
  void StartAt(std::uint16_t hour, std::uint16_t minute, std::uint16_t second, std::uint16_t ms) {
    time_.Set(2015, 3, 4, hour, minute, second, ms);
    ASSERT_TRUE(harness_.Start());
  }

  void InsertRow(const char16_t* port, const char16_t* info, const char16_t* path, const char16_t* progress = u"0 %") {
    ASSERT_TRUE(harness_.OnDialogThread([&](Csample_applicationDlg& dlg) {
      ui::ListView list = dlg.GetListView(IDC_DEVICE_LIST);
      const int row = list.InsertItem(0, port);
      list.SetItemText(row, 1, info);
      list.SetItemText(row, 2, path);
      list.SetItemText(row, 3, progress);
    }));
  }

  DevInfo* SetSlot(int index, const char16_t* port, const char16_t* info, const char16_t* path) {
    DevInfo* slot = nullptr;
    EXPECT_TRUE(harness_.OnDialogThread([&](Csample_applicationDlg& dlg) {
      slot = &dlg.m_DevDict.hHandleInfo[index];
      std::lock_guard<std::mutex> guard(dlg.m_DevDict.lock);
      WStrCopy(slot->wcComPort, 16, port);
      WStrCopy(slot->wcLocationInfo, 512, info);
      WStrCopy(slot->wcLocationPath, 512, path);
    }));
    return slot;
  }

  std::filesystem::path LogFile() {
    std::u16string name;
    harness_.OnDialogThread([&](Csample_applicationDlg& dlg) { name = dlg.m_wcLogFileName; });
    return harness_.Folder() / "Logs" / Utf8(name);
  }
  std::vector<std::u16string> FileEntries() { return SplitEntries(ReadUtf16Le(LogFile())); }

  FixedLocalTime time_;
  DialogHarness harness_;
};

}  // namespace vxtest
