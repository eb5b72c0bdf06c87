// The device list and the log pane as the posted messages change them.
//
// Rows are inserted at the top, as discovery inserts them. Buffers are posted
// as the workers post them; ASan and LSan check that each handler frees what it
// receives exactly once, on every path.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "common/text.h"
#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "transfer/run_observer.h"
#include "tests/app/log_dialog_fixture.h"

namespace fs = std::filesystem;
using ui::headless::Driver;
using vxtest::Utf8;

namespace {

class ListMessagesTest : public vxtest::LogDialogTest {
 protected:
  void SetUp() override { StartAt(10, 7, 41, 5); }

  void ClearRows() {
    ASSERT_TRUE(harness_.OnDialogThread([](Csample_applicationDlg& dlg) {
      ui::ListView list = dlg.GetListView(IDC_DEVICE_LIST);
      while (list.GetItemCount() > 0) list.DeleteItem(0);
    }));
  }
  // Posts as a worker does and waits until the dialog has handled it.
  void Post(std::uint32_t msg, void* wParam, ui::LParam lParam) {
    ASSERT_TRUE(ui::PostMessage(g_hMainWnd, msg, reinterpret_cast<ui::WParam>(wParam), lParam));
    ASSERT_TRUE(Driver::WaitIdle(harness_.BoundMs()));
  }
  void Progress(const char16_t* key, double done, double total) {
    Post(WM_LISTCTRL_PROGRESS, vxtest::HeapText(key), reinterpret_cast<ui::LParam>(vxtest::HeapCounts(done, total)));
  }
  void Delete(const char16_t* port, ui::LParam slot = 0) {
    Post(WM_DELETE_LISTCTRL_ITEM, vxtest::HeapText(port), slot);
  }
  void Log(const std::u16string& text) { Post(WM_ADD_LOG_STRING, vxtest::HeapText(text), 0); }

  std::vector<std::vector<std::u16string>> Rows() { return Driver::List(IDC_DEVICE_LIST).rows; }
  std::vector<std::u16string> Column(int column) {
    std::vector<std::u16string> texts;
    for (const auto& row : Rows()) texts.push_back(row.at(column));
    return texts;
  }
  std::u16string Pane() { return Driver::Text(IDC_LOG_EDIT); }
};

TEST_F(ListMessagesTest, ListHasItsFourColumns) {
  const ui::headless::ListSnapshot list = Driver::List(IDC_DEVICE_LIST);
  EXPECT_EQ(list.headers, (std::vector<std::u16string>{u"ComPort", u"Location Info", u"Location Path", u"Progress"}));
  EXPECT_EQ(list.widths, (std::vector<int>{70, 200, 380, 80}));
}

// The widths are the design's pixels at 96 DPI and follow the window's DPI.
TEST(ListColumns, WidthsFollowTheWindowsDpi) {
  struct Case {
    int dpi;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {96, {70, 200, 380, 80}},
      {120, {88, 250, 475, 100}},
      {144, {105, 300, 570, 120}},
      {192, {140, 400, 760, 160}},
  };
  for (const Case& c : cases) {
    Driver::SetDisplayDpi(c.dpi);
    vxtest::DialogHarness h;
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(Driver::List(IDC_DEVICE_LIST).widths, c.widths) << c.dpi << " DPI";
    ASSERT_TRUE(h.Close());
  }
  Driver::SetDisplayDpi(96);
}

TEST_F(ListMessagesTest, ProgressKeyIgnoresCaseOfLettersAToZOnly) {
  struct Case {
    const char16_t* row;
    const char16_t* key;
    bool updates;
  };
  const Case cases[] = {
      {u"Port_#0001.Hub_#0002", u"Port_#0001.Hub_#0002", true},
      {u"Port_#0001.Hub_#0002", u"pORT_#0001.hUB_#0002", true},
      {u"Port_#0001.Hub_#0002", u"Port_#0001.Hub_#0003", false},
      {u"Port_#0001.Hub_#0002", u"Port_#0001.Hub_#000", false},
      {u"\u00C9tage 1", u"\u00E9tage 1", false},  // only A to Z fold
      {u"[Hub]", u"{hub}", false},                // nor the characters beside them
  };
  for (const Case& c : cases) {
    InsertRow(u"COM3", c.row, u"PCIROOT(0)");
    Progress(c.key, 1, 3);
    EXPECT_EQ(Utf8(Rows().at(0).at(3)), c.updates ? "33.33 %" : "0 %") << Utf8(c.key);
    Delete(u"COM3");
    ASSERT_TRUE(Rows().empty());
  }
}

TEST_F(ListMessagesTest, ProgressShowsDoneOverTotalAsPercent) {
  struct Case {
    double done, total;
    const char* shown;
  };
  const Case cases[] = {
      {1, 3, "33.33 %"},      {512, 512, "100.00 %"}, {0, 512, "0.00 %"}, {0, 0, "100.00 %"},  // nothing was to be sent
      {600, 512, "117.19 %"},  // shown as computed, not clamped
  };
  InsertRow(u"COM3", u"Port_#0001.Hub_#0002", u"PCIROOT(0)");
  for (const Case& c : cases) {
    Progress(u"Port_#0001.Hub_#0002", c.done, c.total);
    EXPECT_EQ(Utf8(Rows().at(0).at(3)), c.shown) << c.done << " of " << c.total;
  }
}

TEST_F(ListMessagesTest, OnlyTheUpperOfTwoEqualRowsChanges) {
  InsertRow(u"COM5", u"Port_#0001.Hub_#0002", u"PATH-A");
  InsertRow(u"COM5", u"Port_#0001.Hub_#0002", u"PATH-B");
  Progress(u"port_#0001.hub_#0002", 512, 512);
  EXPECT_EQ(Column(3), (std::vector<std::u16string>{u"100.00 %", u"0 %"}));

  Delete(u"com5");
  EXPECT_EQ(Column(2), (std::vector<std::u16string>{u"PATH-A"}));
  EXPECT_EQ(harness_.Traces().Count(u"Delete Comport 0 , com5\n"), 1);
}

TEST_F(ListMessagesTest, KeysMatchingNoRowChangeNothing) {
  InsertRow(u"COM5", u"Port_#0001.Hub_#0002", u"PATH-A");
  Progress(u"Port_#0009.Hub_#0009", 1, 2);
  Delete(u"COM6");
  Delete(u"COM");
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Utf8(Rows()[0][3]), "0 %");
  EXPECT_EQ(harness_.Traces().CountContaining(u"Delete Comport"), 0);
}

TEST_F(ListMessagesTest, NullBuffersAreIgnoredAndWhatCameIsFreed) {
  InsertRow(u"COM5", u"Port_#0001.Hub_#0002", u"PATH-A");
  Post(WM_LISTCTRL_PROGRESS, vxtest::HeapText(u"Port_#0001.Hub_#0002"), 0);
  Post(WM_LISTCTRL_PROGRESS, nullptr, reinterpret_cast<ui::LParam>(vxtest::HeapCounts(1, 2)));
  Post(WM_LISTCTRL_PROGRESS, nullptr, 0);
  Post(WM_DELETE_LISTCTRL_ITEM, nullptr, 0);
  Post(WM_DELETE_LISTCTRL_ITEM, nullptr, 1);
  Post(WM_ADD_LOG_STRING, nullptr, 0);
  EXPECT_EQ(harness_.Traces().Count(u"OnListCtrlProgress - Invailed Parameter!!\n"), 3);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Utf8(Rows()[0][3]), "0 %");
  EXPECT_TRUE(Pane().empty());
  EXPECT_FALSE(fs::exists(harness_.Folder() / "Logs"));
}

// A worker's deletion names its slot. Its own row is the one showing the
// slot's texts; when a returning board already has a new row at the top for
// the same slot, the worker's own row is the older, lower one.
TEST_F(ListMessagesTest, WorkerDeletionPrefersItsOwnSlotsRow) {
  struct Case {
    const char* name;
    const char16_t* slotPort;  // slot 2 shows slotPort at PORT-1 / slotPath
    const char16_t* slotPath;
    const char16_t* upperPath;  // the lower row shows COM5 at PORT-1 / PATH-1
    ui::LParam param;
    const char* left;
  };
  const Case cases[] = {
      {"board came back with the same texts", u"COM5", u"PATH-1", u"PATH-1", 3, "upper"},
      {"slot shows the lower row only", u"COM5", u"path-1", u"PATH-2", 3, "upper"},
      {"slot shows the upper row only", u"COM5", u"PATH-2", u"PATH-2", 3, "lower"},
      // The worker posts before it releases its slot, so the handler mostly
      // finds the slot empty: the worker's row is then the oldest with its port.
      {"slot released: lowest row", u"", u"", u"PATH-1", 3, "upper"},
      {"slot refilled under another name: lowest row", u"COM9", u"PATH-1", u"PATH-2", 3, "upper"},
      {"another, empty slot: lowest row", u"COM5", u"PATH-1", u"PATH-2", 4, "upper"},
      {"removal handler: first match", u"COM5", u"PATH-1", u"PATH-2", 0, "lower"},
      {"slot index out of range: first match", u"COM5", u"PATH-1", u"PATH-2", 11, "lower"},
      {"negative: first match", u"COM5", u"PATH-1", u"PATH-2", -1, "lower"},
  };
  for (const Case& c : cases) {
    SetSlot(2, c.slotPort, c.slotPort[0] ? u"PORT-1" : u"", c.slotPath);
    InsertRow(u"COM5", u"PORT-1", u"PATH-1", u"lower");
    InsertRow(u"COM5", u"PORT-1", c.upperPath, u"upper");
    harness_.Traces().Clear();
    Delete(u"COM5", c.param);
    EXPECT_EQ(Column(3), (std::vector<std::u16string>{vxtest::Widen(c.left)})) << c.name;
    const std::u16string trace =
        std::string(c.left) == "upper" ? u"Delete Comport 1 , COM5\n" : u"Delete Comport 0 , COM5\n";
    EXPECT_EQ(harness_.Traces().Count(trace), 1) << c.name << "\n" << harness_.Traces().Dump();
    ClearRows();
  }
}

TEST_F(ListMessagesTest, PaneIsEmptiedWhenItHoldsMoreThan400Lines) {
  for (int i = 1; i <= 400; ++i) Log(u"line " + vxtest::Widen(std::to_string(i)));
  EXPECT_EQ(Driver::EditLineCount(IDC_LOG_EDIT), 401);  // 400 lines and the empty one after them
  EXPECT_TRUE(Pane().starts_with(u"line 1\r\nline 2\r\n"));
  EXPECT_TRUE(Pane().ends_with(u"line 399\r\nline 400\r\n"));
  EXPECT_TRUE(Driver::HasFocus(IDC_LOG_EDIT));

  Log(u"line 401");
  EXPECT_EQ(Utf8(Pane()), "line 401\r\n");
  EXPECT_EQ(Driver::EditLineCount(IDC_LOG_EDIT), 2);
  EXPECT_EQ(FileEntries().size(), 401u);  // the file keeps every line
}

TEST_F(ListMessagesTest, LineBreakPairsLeaveOnlyTheFilesCopy) {
  struct Case {
    std::u16string posted;
    std::u16string stored;
  };
  const Case cases[] = {
      {u"first\r\nsecond\r\nthird", u"firstsecondthird"},
      {u"lone\nfeed and lone\rreturn", u"lone\nfeed and lone\rreturn"},
      {u"a\r\r\n\nb", u"ab"},  // no pair is left behind to split the entry
      {u"\r\n", u""},
  };
  std::u16string pane;
  std::u16string file;
  for (const Case& c : cases) {
    Log(c.posted);
    pane += c.posted + u"\r\n";
    file += c.stored + u"\t\t\t2015_03_04-10_07_05\r\n";
  }
  EXPECT_EQ(Utf8(Pane()), Utf8(pane));
  EXPECT_EQ(Driver::EditLineCount(IDC_LOG_EDIT), 9);
  EXPECT_EQ(Utf8(vxtest::ReadUtf16Le(LogFile())), Utf8(file));
}

TEST_F(ListMessagesTest, LogClearEmptiesThePaneButNotTheFile) {
  Log(u"one");
  Log(u"two");
  Driver::Click(IDC_LOGCLEAR_BUTTON);
  ASSERT_TRUE(Driver::WaitIdle(harness_.BoundMs()));
  EXPECT_TRUE(Pane().empty());
  EXPECT_EQ(Driver::EditLineCount(IDC_LOG_EDIT), 1);

  Log(u"three");
  EXPECT_EQ(Utf8(Pane()), "three\r\n");
  EXPECT_EQ(LogFile().filename(), "2015_03_04-10_07_05.log");  // named when the dialog started
  EXPECT_EQ(FileEntries(),
            (std::vector<std::u16string>{u"one\t\t\t2015_03_04-10_07_05", u"two\t\t\t2015_03_04-10_07_05",
                                         u"three\t\t\t2015_03_04-10_07_05"}));
}

TEST_F(ListMessagesTest, LineIsShownEvenWhenTheFileCannotBeWritten) {
  { std::ofstream(harness_.Folder() / "Logs") << "not a folder"; }
  Log(u"shown only");
  EXPECT_EQ(Pane().rfind(u"shown only\r\n", 0), 0u) << Utf8(Pane());
  EXPECT_EQ(harness_.Traces().Count(u"SaveLog - PathIsDirectory Fail\n"), 1);
}

// What the command line hears of the log file.
class LogFileWatch : public RunObserver {
 public:
  void OnLogFileFailed(const std::u16string& path, const std::u16string& reason) override {
    std::lock_guard<std::mutex> guard(mu_);
    told_.push_back(path + u" | " + reason);
  }
  std::vector<std::u16string> Told() {
    std::lock_guard<std::mutex> guard(mu_);
    return told_;
  }

 private:
  std::mutex mu_;
  std::vector<std::u16string> told_;
};

// The first line the file loses is followed in the pane by one line naming the
// absolute path that cannot be written and the system's reason, and the
// observer hears it once; lines lost after it are only shown.
TEST_F(ListMessagesTest, TheFilesFirstFailureIsToldOnceWithThePathAndTheReason) {
  struct Case {
    const char* name;
    void (*block)(const fs::path& logs, const fs::path& file);
    bool fileFails;            // else the folder
    std::uint32_t error;       // the system's error, as its text is told
  };
  const Case cases[] = {
      {"LogsIsAFile", [](const fs::path& logs, const fs::path&) { std::ofstream(logs) << "not a folder"; }, false,
       183},  // ERROR_ALREADY_EXISTS
      {"FileIsAFolder", [](const fs::path&, const fs::path& file) { fs::create_directories(file); }, true,
       sys::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a fresh current folder, as if the program started there.
    const fs::path folder = harness_.Folder() / c.name;
    fs::create_directories(folder);
    ASSERT_TRUE(sys::SetCurrentDirectory(folder.u16string().c_str()));
    ASSERT_TRUE(harness_.OnDialogThread([](Csample_applicationDlg& dlg) { dlg.m_bLogFailureTold = false; }));
    const fs::path logs = fs::path(sys::GetCurrentDirectory()) / "Logs";
    const fs::path file = logs / LogFile().filename();
    c.block(logs, file);
    ASSERT_TRUE(harness_.OnDialogThread([](Csample_applicationDlg& dlg) { dlg.OnBnClickedLogClear(); }));
    LogFileWatch watch;
    SetRunObserver(&watch);
    Log(u"one");
    Log(u"two");
    SetRunObserver(nullptr);

    const std::u16string path = (c.fileFails ? file : logs).u16string();
    const std::u16string reason = sys::ErrorText(c.error);
    EXPECT_EQ(Utf8(Pane()), Utf8(u"one\r\nThe log file cannot be written: " + path + u" (" + reason + u")\r\ntwo\r\n"));
    EXPECT_EQ(watch.Told(), std::vector<std::u16string>{path + u" | " + reason});
  }
  ASSERT_TRUE(sys::SetCurrentDirectory(harness_.Folder().u16string().c_str()));
}

}  // namespace
