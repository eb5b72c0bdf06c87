// The model's controls: the edit's line count and selection, the list view in
// report mode, the check box, the open-file dialog and the description.
#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "tests/support/modal_thread.h"
#include "tests/support/trace_log.h"
#include "tests/ui/probe_dialog.h"

namespace {

using ui::headless::Driver;
using vxtest::ModalThread;
using vxtest::ProbeDialog;
using vxtest::Utf8;

// Runs the wrappers for the edit, list view, check box and file dialog against a live main dialog,
// and compares what they return with what Driver reports from outside. OnDialog carries a lambda
// to the dialog's thread, and the test reads the captured results once it returns. Clicks made
// through Driver need a WaitIdle before their effects are checked. The message id here marks
// entries that the fixture's hook adds to the dialog's seen list, next to the WM_COMMAND entries.
constexpr std::uint32_t kCheckedAtClick = ui::WM_USER + 300;

class ControlsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a dialog that did
  // not start.
  void SetUp() override { ASSERT_TRUE(modal_.Start(dialog_)); }
  void TearDown() override { EXPECT_TRUE(modal_.Close()); }
  // Runs `fn` with the dialog on its thread.
  void OnDialog(const std::function<void(ProbeDialog&)>& fn) {
    // ASSERT_TRUE leaves only this helper, not the calling test. The test goes on with the
    // starting values of its locals, so those should be values its expectations reject.
    ASSERT_TRUE(Driver::RunOnDialogThread([&] { fn(dialog_); }));
  }

  // Records the check box's state as its click notification arrives.
  ProbeDialog dialog_{IDD_MAIN_DIALOG, [](ProbeDialog& d, std::uint32_t msg, ui::WParam w, ui::LParam, ui::LResult*) {
                        // Compares the whole wParam, so a notification with a nonzero code in the
                        // high word does not match.
                        if (msg == ui::WM_COMMAND && w == IDC_AUTORUN_CHECK) {
                          d.seen.push_back({kCheckedAtClick, d.IsDlgButtonChecked(IDC_AUTORUN_CHECK) ? 1u : 0u, 0});
                        }
                        // Reports the message as not handled: the hook observes the click and
                        // leaves its handling alone.
                        return false;
                      }};
  // Declared after dialog_ and so destroyed before it; Start was given a reference to that dialog.
  ModalThread modal_;
};

struct LineCase {
  const char16_t* text;
  int lines;
};

// In the last case the first "\r" stands outside a "\r\n" pair, so the text has one break and two
// lines.
TEST_F(ControlsTest, EditCountsOneLinePerCrLfPlusTheLastLine) {
  const LineCase cases[] = {
      {u"", 1},
      {u"one", 1},
      {u"one\r\n", 2},                // the empty line after the last break counts
      {u"one\r\ntwo", 2},
      {u"one\r\ntwo\r\n", 3},
      {u"\r\n\r\n", 3},
      {u"lone\nfeed", 1},             // a lone LF or CR is no break
      {u"lone\rreturn", 1},
      {u"soft\r\r\nbreak", 2},
  };
  for (const LineCase& c : cases) {
    // No line count can be -1, so a lambda that did not run shows up as a failure.
    int lines = -1;
    OnDialog([&](ProbeDialog& d) {
      ui::EditBox edit = d.GetEditBox(IDC_LOG_EDIT);
      edit.SetText(c.text);
      lines = edit.GetLineCount();
    });
    EXPECT_EQ(lines, c.lines) << Utf8(c.text);
    // The wrapper and the driver reach the count by separate calls and must agree on it.
    EXPECT_EQ(Driver::EditLineCount(IDC_LOG_EDIT), c.lines);
  }
}

TEST_F(ControlsTest, AppendingAtTheCaretBuildsTheTextLineByLine) {
  std::vector<int> counts;
  std::u16string text;
  OnDialog([&](ProbeDialog& d) {
    ui::EditBox edit = d.GetEditBox(IDC_LOG_EDIT);
    for (const char16_t* line : {u"first\r\n", u"two\r\nlines\r\n", u"third\r\n"}) {
      edit.SetFocus();
      // Read anew in each round because the last insertion moved the end: 0, then 7 after
      // "first\r\n", then 19.
      const int end = edit.GetTextLength();
      // An empty selection at the end makes ReplaceSel insert there; with a wider one it would
      // overwrite earlier text.
      edit.SetSel(end, end);
      edit.ScrollCaret();
      edit.ReplaceSel(line, false);
      counts.push_back(edit.GetLineCount());
    }
    text = edit.GetText();
  });
  EXPECT_EQ(counts, (std::vector<int>{2, 4, 5}));  // a line with "\r\n" inside takes two
  EXPECT_EQ(text, u"first\r\ntwo\r\nlines\r\nthird\r\n");
  EXPECT_TRUE(Driver::HasFocus(IDC_LOG_EDIT));
}

TEST_F(ControlsTest, EditSelectionFollowsTheSystemsRules) {
  struct SelCase {
    int start, end;
    const char16_t* expected;
  };
  const SelCase cases[] = {
      {0, -1, u"X"},          // (0, -1) selects everything
      {2, 4, u"abXef"},
      {4, 2, u"abXef"},        // reversed ends select the same range
      {10, 20, u"abcdefX"},    // past the end: at the end
      {3, 3, u"abcXdef"},      // empty selection inserts
  };
  for (const SelCase& c : cases) {
    std::u16string text;
    OnDialog([&](ProbeDialog& d) {
      ui::EditBox edit = d.GetEditBox(IDC_LOG_EDIT);
      // The cases share one dialog, so the text is put back before each selection.
      edit.SetText(u"abcdef");
      edit.SetSel(c.start, c.end);
      edit.ReplaceSel(u"X", false);
      text = edit.GetText();
    });
    EXPECT_EQ(text, c.expected) << c.start << "," << c.end;
  }
  // (-1, ...) drops the selection and keeps the caret.
  std::u16string text;
  OnDialog([&](ProbeDialog& d) {
    ui::EditBox edit = d.GetEditBox(IDC_LOG_EDIT);
    edit.SetText(u"abcdef");
    edit.SetSel(1, 3);
    // The caret stays at 3, where SetSel(1, 3) left it, so "X" goes in after "abc". Had the
    // selection survived, the result would be "aXdef".
    edit.SetSel(-1, 0);
    edit.ReplaceSel(u"X", false);
    text = edit.GetText();
  });
  EXPECT_EQ(text, u"abcXdef");
}

TEST_F(ControlsTest, ListViewInReportMode) {
  OnDialog([](ProbeDialog& d) {
    ui::ListView list = d.GetListView(IDC_DEVICE_LIST);
    list.SetExtendedStyle(0x20);
    // The insert calls return the index where the entry landed, which can differ from the one
    // asked for, or -1 when refused.
    EXPECT_EQ(list.InsertColumn(0, u"ComPort", 70), 0);
    EXPECT_EQ(list.InsertColumn(1, u"Location Info", 200), 1);
    EXPECT_EQ(list.InsertColumn(7, u"Progress", 80), 2);  // past the end: appended
    EXPECT_EQ(list.InsertItem(0, u"COM3"), 0);
    EXPECT_EQ(list.InsertItem(0, u"COM4"), 0);  // the top pushes the others down
    EXPECT_EQ(list.InsertItem(9, u"COM5"), 2);  // past the end: appended
    EXPECT_EQ(list.InsertItem(-1, u"bad"), -1);
    // The rows are now COM4, COM3, COM5, so row 1 is COM3. The valid columns are 0 to 2, which is
    // why column 3 fails next.
    EXPECT_TRUE(list.SetItemText(1, 2, u"0 %"));
    EXPECT_FALSE(list.SetItemText(1, 3, u"no column"));
    EXPECT_FALSE(list.SetItemText(3, 0, u"no row"));
    EXPECT_EQ(list.GetItemText(1, 0), u"COM3");
    // A missing row reads as empty text, the same as an empty cell; the return value cannot tell
    // them apart.
    EXPECT_EQ(list.GetItemText(5, 0), u"");
    // Removes COM4 and moves the others up to rows 0 and 1, so index 2 is past the end in the next
    // call.
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_FALSE(list.DeleteItem(2));
    EXPECT_EQ(list.GetItemCount(), 2);
  });
  const ui::headless::ListSnapshot list = Driver::List(IDC_DEVICE_LIST);
  EXPECT_EQ(list.headers, (std::vector<std::u16string>{u"ComPort", u"Location Info", u"Progress"}));
  EXPECT_EQ(list.widths, (std::vector<int>{70, 200, 80}));
  // Cells that were never set appear as empty strings, so each row is as long as the header list.
  EXPECT_EQ(list.rows, (std::vector<std::vector<std::u16string>>{{u"COM3", u"", u"0 %"}, {u"COM5", u"", u""}}));
  EXPECT_EQ(list.extendedStyle, 0x20u);
  // Controls the template does not have, or of another kind, give nothing.
  OnDialog([](ProbeDialog& d) {
    EXPECT_FALSE(d.GetListView(1234).IsValid());
    EXPECT_FALSE(d.GetEditBox(1234).IsValid());
    // The id exists but belongs to the edit, so the list wrapper must refuse the insertion.
    EXPECT_EQ(ui::ListView(d.Window(), IDC_LOG_EDIT).InsertItem(0, u"x"), -1);
  });
}

TEST_F(ControlsTest, ClickTogglesTheCheckBoxBeforeTheNotification) {
  // Drops what was recorded during start-up, so that the lists below hold only what the clicks
  // cause.
  OnDialog([](ProbeDialog& d) { d.seen.clear(); });
  Driver::Click(IDC_AUTORUN_CHECK);
  Driver::Click(IDC_AUTORUN_CHECK);
  // Leaves the box checked without a WM_COMMAND: the final state is true although the last
  // recorded click state is 0.
  Driver::SetCheck(IDC_AUTORUN_CHECK, true);  // state only
  Driver::Click(IDC_START_BUTTON);
  Driver::Click(IDC_FILEPATH_STATIC);  // a static text sends nothing
  ASSERT_TRUE(Driver::WaitIdle(10000));
  EXPECT_TRUE(Driver::Checked(IDC_AUTORUN_CHECK));
  std::vector<ui::WParam> commands, checkedAtClick;
  OnDialog([&](ProbeDialog& d) {
    for (const auto& s : d.seen) {
      if (s.msg == ui::WM_COMMAND) commands.push_back(s.wParam);
      if (s.msg == kCheckedAtClick) checkedAtClick.push_back(s.wParam);
    }
  });
  // The box starts unchecked, so the first click reports 1 and the second 0. A toggle made after
  // the notification would give 0 and 1.
  EXPECT_EQ(checkedAtClick, (std::vector<ui::WParam>{1, 0}));
  // BN_CLICKED (0) in the high word, the control id in the low word.
  EXPECT_EQ(commands, (std::vector<ui::WParam>{IDC_AUTORUN_CHECK, IDC_AUTORUN_CHECK, IDC_START_BUTTON}));
}

TEST_F(ControlsTest, OpenFileDialogAnswersFromTheQueueAndCancelsWithoutOne) {
  ui::OpenFileRequest request;
  request.initialName = u"*.cfg";
  request.defaultExtension = u"cfg";
  // The count is not reset here, so the test checks the increase and not the total.
  const int before = Driver::FileDialogCount();
  Driver::QueueFileChoice(u"/bench/flash.cfg", u"/bench");
  // Two answers are queued for three dialogs; the third finds the queue empty and must cancel as
  // well.
  Driver::QueueFileCancel();
  std::vector<bool> confirmed;
  ui::OpenFileResult chosen;
  OnDialog([&](ProbeDialog& d) {
    for (int i = 0; i < 3; ++i) {
      ui::OpenFileResult result;
      confirmed.push_back(d.ShowOpenFileDialog(request, &result));
      if (i == 0) chosen = result;
    }
  });
  EXPECT_EQ(confirmed, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(chosen.path, u"/bench/flash.cfg");
  EXPECT_EQ(chosen.folder, u"/bench");
  // Cancelled dialogs count too, including the one that had no queued answer.
  EXPECT_EQ(Driver::FileDialogCount(), before + 3);
  EXPECT_EQ(Driver::LastFileRequest().initialName, u"*.cfg");
  EXPECT_EQ(Driver::LastFileRequest().defaultExtension, u"cfg");
}

TEST_F(ControlsTest, DescriptionListsCaptionAndEveryControlInTabOrder) {
  OnDialog([](ProbeDialog& d) {
    ui::ListView list = d.GetListView(IDC_DEVICE_LIST);
    list.InsertColumn(0, u"ComPort", 70);
    list.InsertColumn(1, u"Progress", 80);
    list.InsertItem(0, u"COM3");
    list.SetItemText(0, 1, u"0 %");
    d.SetDlgItemText(IDC_FILEPATH_STATIC, u"/bench/flash.cfg");
  });
  Driver::Click(IDC_AUTORUN_CHECK);
  ASSERT_TRUE(Driver::WaitIdle(10000));
  // Each control's line starts with its id, and list rows follow their list view indented. The
  // empty edit still counts one line, as in the line count test.
  EXPECT_EQ(Utf8(ui::headless::DescribeDialog()),
            "Caption: \"Velastro v1.4.1\"\n"
            "1000 list view: columns \"ComPort\" (70), \"Progress\" (80); 1 row\n"
            "    COM3 | 0 %\n"
            "1002 static text: \"/bench/flash.cfg\"\n"
            "1003 push button: \"...\"\n"
            "1004 push button: \"Start\"\n"
            "1011 edit: \"\" (1 line)\n"
            "1012 push button: \"Log Clear\"\n"
            "1014 check box: \"Auto Run\" checked\n");
}

}  // namespace
