// The controls that feed a launch, as the operator uses them: "...", "Start"
// before a script is chosen, and "Auto Run".
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "tests/support/dialog_harness.h"

namespace {

using ui::headless::Driver;

constexpr std::uint32_t kWaitMs = 5000;

// Each test gets a freshly started dialog on a harness given no bus, and ends by asserting that
// the window closes.
class LaunchControls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.Start()); }
  void Click(int id) {
    Driver::Click(id);
    // A failed ASSERT here leaves only this helper; the test itself goes on.
    ASSERT_TRUE(Driver::WaitIdle(kWaitMs));
  }
  std::u16string Folder() {
    std::u16string folder;
    h.OnDialogThread([&](Csample_applicationDlg& d) { folder = d.m_strConfigFolder; });
    return folder;
  }

  vxtest::DialogHarness h;
};

TEST_F(LaunchControls, BrowseOffersConfigFilesAndKeepsTheChoice) {
  const std::u16string cwd = sys::GetCurrentDirectory();
  // The test creates no such file: the queued answer takes the place of the operator's pick, and
  // fileMustExist is checked below only as a flag of the request.
  Driver::QueueFileChoice(u"/bench/scripts/flash.cfg", u"/bench/scripts");
  Click(IDC_BROWSE_BUTTON);

  EXPECT_EQ(Driver::Text(IDC_FILEPATH_STATIC), u"/bench/scripts/flash.cfg");
  EXPECT_EQ(Folder(), u"/bench/scripts");
  EXPECT_EQ(sys::GetCurrentDirectory(), cwd);  // the log folder and image names hang on it

  const ui::OpenFileRequest request = Driver::LastFileRequest();
  EXPECT_TRUE(request.fileMustExist);
  EXPECT_TRUE(request.hideReadOnly);
  EXPECT_EQ(request.initialName, u"*.cfg");
  EXPECT_EQ(request.defaultExtension, u"cfg");
  // The trailing space is part of the expected label.
  EXPECT_EQ(request.filters[0].label, u"Config File(*.cfg) ");
  EXPECT_EQ(request.filters[0].pattern, u"*.cfg");
  EXPECT_EQ(request.filters[1].label, u"\uBAA8\uB4E0\uD30C\uC77C(*.*)");
  EXPECT_EQ(request.filters[1].pattern, u"*.*");
  ASSERT_TRUE(h.Close());
}

TEST_F(LaunchControls, CancellingTheFileDialogChangesNothing) {
  // A baseline, so that shown + 2 proves the cancelled dialog really opened as well.
  const int shown = Driver::FileDialogCount();
  // A first choice gives the cancel something it could wipe.
  Driver::QueueFileChoice(u"/bench/a.cfg", u"/bench");
  Click(IDC_BROWSE_BUTTON);
  Driver::QueueFileCancel();
  Click(IDC_BROWSE_BUTTON);
  EXPECT_EQ(Driver::FileDialogCount(), shown + 2);
  EXPECT_EQ(Driver::Text(IDC_FILEPATH_STATIC), u"/bench/a.cfg");
  EXPECT_EQ(Folder(), u"/bench");
  ASSERT_TRUE(h.Close());
}

TEST_F(LaunchControls, StartWithoutAScriptAsksForOne) {
  Click(IDC_START_BUTTON);
  const auto boxes = Driver::MessageBoxes();
  // Must be fatal, since boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Config(*.cfg) \uD30C\uC77C\uC744 \uC120\uD0DD\uD574\uC8FC\uC138\uC694.");
  EXPECT_EQ(boxes[0].caption, u"Error!!");
  EXPECT_EQ(boxes[0].type, ui::MB_OK);
  EXPECT_TRUE(boxes[0].owned);
  // The click must stop at the message and not go on to parse a script.
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 0);
  ASSERT_TRUE(h.Close());
}

TEST_F(LaunchControls, AutoRunFollowsTheCheckBox) {
  // Starts at -1, neither of the expected values, so a read that never ran cannot pass for an
  // unchecked box.
  std::int32_t flag = -1;
  auto read = [&] { h.OnDialogThread([&](Csample_applicationDlg& d) { flag = d.m_bAutoRun; }); };
  read();
  EXPECT_EQ(flag, 0);
  Click(IDC_AUTORUN_CHECK);
  read();
  EXPECT_EQ(flag, 1);
  Click(IDC_AUTORUN_CHECK);
  read();
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(h.Traces().Count(u"CommandParsing ININ\n"), 0);  // the click launches nothing
  ASSERT_TRUE(h.Close());
}

}  // namespace
