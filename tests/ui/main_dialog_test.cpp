// The main dialog as the template and OnInitDialog make it: caption, controls
// in tab order, the about entry of the system menu, the icon.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "tests/support/dialog_harness.h"

namespace {

using ui::headless::Driver;
using vxtest::Utf8;

TEST(MainDialog, ShowsCaptionAndControlsInTabOrder) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(Utf8(Driver::Caption()), "Velastro v1.4.1");
  const std::vector<std::u16string> expected = {
      u"1000 list view ",        u"1002 static text ",      u"1003 push button ...",
      u"1004 push button Start", u"1011 edit ",             u"1012 push button Log Clear",
      u"1014 check box Auto Run",
  };
  EXPECT_EQ(Driver::ControlIds(), expected);
  EXPECT_EQ(Driver::Text(IDC_FILEPATH_STATIC), u"");
  EXPECT_FALSE(Driver::Checked(IDC_AUTORUN_CHECK));
  EXPECT_EQ(Driver::BigIcon(), IDR_MAINFRAME);
  // The system sets the focus to the first tab stop when OnInitDialog returns true.
  EXPECT_TRUE(Driver::HasFocus(IDC_DEVICE_LIST));
  ASSERT_TRUE(h.Close());
  EXPECT_EQ(h.Result(), ui::IDCANCEL);
}

TEST(MainDialog, SystemMenuGetsTheAboutEntryAfterASeparator) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  const auto menu = Driver::SystemMenu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_TRUE(menu[0].separator);
  EXPECT_FALSE(menu[1].separator);
  EXPECT_EQ(menu[1].commandId, 0x0010u);
  EXPECT_EQ(menu[1].text, u"Velastro \uC815\uBCF4(&A)...");
  ASSERT_TRUE(h.Close());
}

}  // namespace
