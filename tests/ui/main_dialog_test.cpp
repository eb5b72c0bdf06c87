// The main dialog as the template and OnInitDialog make it, its system menu
// with the about box, and the ways it closes.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "tests/support/dialog_harness.h"
#include "tests/support/wait_until.h"

namespace {

using ui::headless::Driver;
using vxtest::Utf8;
using vxtest::WaitUntil;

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
  EXPECT_EQ(Driver::List(IDC_DEVICE_LIST).extendedStyle, 0x20u);  // full-row select, nothing else
  // The system sets the focus to the first tab stop when OnInitDialog returns true.
  EXPECT_TRUE(Driver::HasFocus(IDC_DEVICE_LIST));
  ASSERT_TRUE(h.Close());
}

TEST(MainDialog, SystemMenuGetsTheAboutEntryAfterASeparator) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  const auto menu = Driver::SystemMenu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_TRUE(menu[0].separator);
  EXPECT_FALSE(menu[1].separator);
  EXPECT_EQ(menu[1].commandId, 0x0010u);
  EXPECT_EQ(menu[1].text, u"Velastro \uC815\uBCF4(&A)...");  // "Velastro 정보(&A)..."
  ASSERT_TRUE(h.Close());
}

TEST(MainDialog, InitialisationPublishesTheWindowAndRegistersForDeviceNotices) {
  vxtest::EmptyBus bus;
  vxtest::DialogHarness h(&bus);
  ASSERT_TRUE(h.Start());
  ui::Hwnd hwnd = nullptr;
  ui::Hwnd published = nullptr;
  std::int32_t autoRun = -1;
  void* registration = nullptr;
  ASSERT_TRUE(h.OnDialogThread([&](Csample_applicationDlg& d) {
    hwnd = d.GetSafeHwnd();
    published = g_hMainWnd;
    autoRun = d.m_bAutoRun;
    registration = d.m_hDevNotify;
  }));
  EXPECT_NE(hwnd, nullptr);
  EXPECT_EQ(published, hwnd);
  EXPECT_EQ(autoRun, 0);
  EXPECT_NE(registration, nullptr);
  EXPECT_EQ(bus.LiveRegistrations(), 1);
  EXPECT_EQ(bus.RegisteredWindow(), hwnd);
  EXPECT_TRUE(bus.RegisteredClassIsDownloadDriver());

  void* registrationAtEnd = &registration;
  h.OnClosed([&](Csample_applicationDlg& d) { registrationAtEnd = d.m_hDevNotify; });
  ASSERT_TRUE(h.Close());
  EXPECT_EQ(bus.LiveRegistrations(), 0) << "OnDestroy left the notification registered";
  EXPECT_EQ(registrationAtEnd, nullptr);
  EXPECT_EQ(h.Traces().Count(u"OnDestroy\n"), 1);
}

// The template has no OK or Cancel button: the system-menu close and Esc end
// the dialog as Cancel, Enter (no push button has the focus) as OK.
TEST(MainDialog, EndsByTheSystemMenuCloseEscAndEnter) {
  struct CloseCase {
    const char* name;
    void (*act)();
    std::intptr_t result;
  };
  const CloseCase cases[] = {
      {"system-menu close", [] { Driver::Close(); }, ui::IDCANCEL},
      {"Esc", [] { Driver::PressEscape(); }, ui::IDCANCEL},
      {"Enter", [] { Driver::PressEnter(); }, ui::IDOK},
  };
  for (const CloseCase& c : cases) {
    vxtest::DialogHarness h;
    ASSERT_TRUE(h.Start()) << c.name;
    c.act();
    ASSERT_TRUE(WaitUntil([&] { return !h.IsRunning(); })) << c.name;
    ASSERT_TRUE(h.Close()) << c.name;
    EXPECT_EQ(h.Result(), c.result) << c.name;
    EXPECT_EQ(h.Traces().Count(u"OnDestroy\n"), 1) << c.name;
  }
}

TEST(AboutBox, TheAboutEntryShowsTemplate100ModallyOverTheMainDialog) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  Driver::SystemCommand(IDM_ABOUTBOX);
  ASSERT_TRUE(Driver::WaitForDialog(IDD_ABOUTBOX, h.BoundMs()));
  EXPECT_EQ(Driver::TopTemplate(), IDD_ABOUTBOX);
  EXPECT_EQ(Driver::Caption(), u"Velastro \uC815\uBCF4");  // "Velastro 정보"
  const std::vector<std::u16string> controls = Driver::ControlIds();
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[0], u"-1 icon ");
  EXPECT_EQ(controls[1], u"-1 static text velastro, \uBC84\uC804 1.2");  // "velastro, 버전 1.2"
  EXPECT_EQ(controls[3], u"1 default push button \uD655\uC778");       // "확인"
  EXPECT_TRUE(Driver::HasFocus(ui::IDOK));

  // Modal: the main dialog is still shown, its DoModal has not returned, and
  // its thread keeps handling the queue in the about box's loop.
  EXPECT_TRUE(Driver::IsShown(IDD_MAIN_DIALOG));
  EXPECT_TRUE(h.IsRunning());
  std::int32_t autoRun = -1;
  ASSERT_TRUE(h.OnDialogThread([&](Csample_applicationDlg& d) { autoRun = d.m_bAutoRun; }));
  EXPECT_EQ(autoRun, 0);

  Driver::PressEnter();  // the default button "확인"
  ASSERT_TRUE(WaitUntil([] { return !Driver::IsShown(IDD_ABOUTBOX); }));
  EXPECT_EQ(Driver::TopTemplate(), IDD_MAIN_DIALOG);
  EXPECT_TRUE(h.IsRunning());
  EXPECT_EQ(h.Traces().Count(u"OnDestroy\n"), 0) << "closing the about box destroyed the main dialog";
  ASSERT_TRUE(h.Close());
}

TEST(AboutBox, ItsSystemMenuCloseEndsOnlyTheAboutBox) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  Driver::SystemCommand(IDM_ABOUTBOX);
  ASSERT_TRUE(Driver::WaitForDialog(IDD_ABOUTBOX, h.BoundMs()));
  Driver::Close();
  ASSERT_TRUE(WaitUntil([] { return !Driver::IsShown(IDD_ABOUTBOX); }));
  EXPECT_TRUE(h.IsRunning());
  EXPECT_EQ(Driver::TopTemplate(), IDD_MAIN_DIALOG);
  ASSERT_TRUE(h.Close());
  EXPECT_EQ(h.Result(), ui::IDCANCEL);
}

// Only a command whose id, with its low four bits cleared, is 0x0010 opens the
// about box; every other system command gets the default handling.
TEST(AboutBox, OtherSystemCommandsGetTheDefaultHandling) {
  struct SysCase {
    std::uint32_t id;
    bool about;
    bool minimized;
  };
  const SysCase cases[] = {
      {0x0010, true, false},
      {0x0013, true, false},  // the low four bits are the system's own
      {0x0020, false, false},
      {ui::headless::SC_MINIMIZE, false, true},
      {0xF100, false, false},  // the keyboard menu: nothing to do here
  };
  for (const SysCase& c : cases) {
    vxtest::DialogHarness h;
    ASSERT_TRUE(h.Start());
    Driver::SystemCommand(c.id);
    ASSERT_TRUE(Driver::WaitIdle(h.BoundMs()));
    EXPECT_EQ(Driver::IsShown(IDD_ABOUTBOX), c.about) << std::hex << c.id;
    if (c.about) {
      Driver::Close();
      ASSERT_TRUE(WaitUntil([] { return !Driver::IsShown(IDD_ABOUTBOX); }));
    }
    EXPECT_EQ(Driver::IsMinimized(), c.minimized) << std::hex << c.id;
    EXPECT_TRUE(h.IsRunning()) << std::hex << c.id;
    ASSERT_TRUE(h.Close());
  }
}

TEST(MainDialog, MinimisedItPaintsItsIconAndRestores) {
  vxtest::DialogHarness h;
  ASSERT_TRUE(h.Start());
  auto paintsIcon = [&] {
    bool painted = false;
    EXPECT_TRUE(h.OnDialogThread([&](Csample_applicationDlg& d) {
      painted = d.Window()->PaintIconIfMinimized(d.m_hIcon);
    }));
    return painted;
  };
  EXPECT_FALSE(paintsIcon());
  Driver::SystemCommand(ui::headless::SC_MINIMIZE);
  ASSERT_TRUE(Driver::WaitIdle(h.BoundMs()));
  EXPECT_TRUE(Driver::IsMinimized());
  EXPECT_TRUE(paintsIcon());
  Driver::SystemCommand(ui::headless::SC_RESTORE);
  ASSERT_TRUE(Driver::WaitIdle(h.BoundMs()));
  EXPECT_FALSE(Driver::IsMinimized());
  EXPECT_FALSE(paintsIcon());
  ui::LResult dragIcon = 0;
  ASSERT_TRUE(h.OnDialogThread([&](Csample_applicationDlg& d) { dragIcon = d.OnQueryDragIcon(); }));
  EXPECT_EQ(dragIcon, IDR_MAINFRAME);
  ASSERT_TRUE(h.Close());
}

}  // namespace
