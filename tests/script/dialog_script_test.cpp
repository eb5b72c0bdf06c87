// The dialog's reading of a script: what the operator sees in boxes and in the
// log pane.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/headless/headless.h"
#include "tests/script/script_test_util.h"
#include "tests/support/dialog_harness.h"

namespace {

using ui::headless::Driver;

// Runs the real dialog on the headless platform, so the tests can look at its message boxes, log
// pane and traces after a script is read.
class DialogScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.Start()); }

  // Writes the script next to an image and reads it on the dialog's thread.
  int Parse(const std::string& script) {
    // Image and script share one folder, because m_strConfigFolder is set to it below and the
    // scripts name their images without a path.
    const std::filesystem::path folder = h_.Folder() / "bench";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "bl1.bin", std::ios::binary) << "abc";
    std::ofstream(folder / "bench.cfg", std::ios::binary) << script;
    const std::u16string path = scripttest::U((folder / "bench.cfg").string());
    int result = 0;
    // The dialog is touched only on its own thread; the result comes back through the captured
    // local.
    EXPECT_TRUE(h_.OnDialogThread([&](Csample_applicationDlg& dlg) {
      dlg.m_strConfigFolder = scripttest::U(folder.string());
      // Null and 0 to start with, so the release below gets defined values even if parsing fails
      // before it sets them. The list is released whatever the result is.
      CommandRecord* list = nullptr;
      std::int32_t size = 0;
      result = dlg.CommandParsing(path.c_str(), &list, &size);
      ReleaseCommandList(list, size);
    }));
    // Boxes and log text are looked at only once the dialog has nothing left to do.
    EXPECT_TRUE(Driver::WaitIdle(5000));
    return result;
  }

  vxtest::DialogHarness h_;
};

// The traces are checked by order, which shows the counting pass finished before the pass that
// parses the lines.
TEST_F(DialogScriptTest, AGoodScriptShowsNothing) {
  EXPECT_EQ(Parse("OXA_STORE a b 1 0 bl1.bin\nOXA_WAIT\n"), 0);
  EXPECT_TRUE(Driver::MessageBoxes().empty());
  EXPECT_EQ(Driver::Text(IDC_LOG_EDIT), u"");
  EXPECT_TRUE(h_.Traces().InOrder({u"CommandParsing ININ\n", u"GetCommandCount ININ\n", u"Number of Command : 1\n",
                                   u"GetCommandCount END\n", u"while ( !feof( pFileHandle ) ) ININ\n",
                                   u"StringParsing ININ\n", u"StringParsing END\n",
                                   u"while ( !feof( pFileHandle ) ) END\n", u"CommandParsing END\n"}))
      << h_.Traces().Dump();
}

TEST_F(DialogScriptTest, ARejectedLineIsToldInTheLogPaneWithoutABox) {
  EXPECT_EQ(Parse("OXA_WAIT\n\n; comment\nOXA_COMMAND dnload emmc boot\n"), -1);
  EXPECT_TRUE(Driver::MessageBoxes().empty());
  EXPECT_EQ(Driver::Text(IDC_LOG_EDIT), u"config file line 4 is incorrect: the address is missing.\r\n");
  EXPECT_GE(h_.Traces().Count(u"oxa_command_string_parsing\n"), 1);
}

TEST_F(DialogScriptTest, AScriptWithoutRecordsShowsTheBoxOwnedByTheDialog) {
  // No single line is at fault here, so the dialog shows a box with a general text, and the log
  // pane stays empty.
  EXPECT_EQ(Parse("; nothing to do\n"), -1);
  const auto boxes = Driver::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"config file format is incorrect.");
  EXPECT_EQ(boxes[0].caption, u"ERROR!!");
  EXPECT_TRUE(boxes[0].owned);
  EXPECT_EQ(Driver::Text(IDC_LOG_EDIT), u"");
}

TEST_F(DialogScriptTest, AMissingImageShowsAnUnownedBoxAndTheLogLine) {
  EXPECT_EQ(Parse("OXA_STORE a b 1 0 gone.bin\n"), -1);
  const auto boxes = Driver::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Built with the platform's separator, as the full path must appear in both texts, though the
  // script gives only a bare name.
  const std::string path = (h_.Folder() / "bench").string() + static_cast<char>(sys::PathSeparator()) + "gone.bin";
  EXPECT_EQ(scripttest::Utf8(boxes[0].text), "can not find the file.\n" + path);
  EXPECT_EQ(boxes[0].caption, u"ERROR!!");
  // This box has no owner, unlike the one for a script without records.
  EXPECT_FALSE(boxes[0].owned);
  EXPECT_EQ(scripttest::Utf8(Driver::Text(IDC_LOG_EDIT)),
            "config file line 1 is incorrect: can not find the file " + path + ".\r\n");
}

}  // namespace
