// Scripts with every kind of malformed line the reader can meet, started with
// boards attached. A script that cannot be used starts nothing and touches no
// board; the operator is told why (a box, or a log line naming the line and
// the reason); the next Start reads the script afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/sys.h"
#include "tests/faults/matrix_bench.h"
#include "tests/support/trace_log.h"

namespace faults {
namespace {

using ui::headless::Driver;
using vxtest::SimDialogBench;

constexpr int kBoardsAttached = 3;

// One malformed script with what the operator must see. Box and line are independent: a script
// without any directive expects only the box, most bad lines expect only the log line, and a
// missing image expects both. An empty field is checked too, as "nothing shown".
struct BadScript {
  const char* name;
  std::string text;
  std::u16string box;   // the message box it shows, or empty
  std::u16string line;  // the log line it adds, or empty
};

std::vector<BadScript> BadScripts() {
  // The first line is good, so that the script reserves records and the bad
  // line is read; the bad line is line 2 unless it says otherwise.
  const std::string good = "OXA_WAIT\n";
  auto line2 = [](const char16_t* reason) { return std::u16string(u"config file line 2 is incorrect: ") + reason; };
  return {
      {"Empty", "", u"config file format is incorrect.", u""},
      {"CommentsAndBlanksOnly", "; a comment\n\n   \n;OXA_STORE a b 1 0 bl1.bin\n", u"config file format is incorrect.",
       u""},
      {"NoDirectiveAtAll", "flash everything\n", u"config file format is incorrect.", u""},
      {"Binary", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0\xff\xfe\n", 13), u"config file format is incorrect.",
       u""},
      {"ByteOrderMark", "\xEF\xBB\xBFOXA_WAIT\nOXA_WAIT\n", u"",
       u"config file line 1 is incorrect: unknown directive."},
      {"UnknownDirective", good + "OXA_FLASH boot 5\n", u"", line2(u"unknown directive.")},
      {"DirectiveWithoutBlank", good + "OXA_STORE\n", u"", line2(u"no blank after the directive.")},
      {"WaitWithTrailingBlank", good + "OXA_WAIT \n", u"",
       line2(u"OXA_WAIT must stand alone on its line and end with a line break.")},
      {"WaitWithComment", good + "OXA_WAIT ; re-enumerate\n", u"",
       line2(u"OXA_WAIT must stand alone on its line and end with a line break.")},
      {"WaitWithoutLineBreak", good + "OXA_WAIT", u"",
       line2(u"OXA_WAIT must stand alone on its line and end with a line break.")},
      {"StoreOneLabel", good + "OXA_STORE a\n", u"", line2(u"the label words are missing.")},
      {"StoreWithoutTimeOut", good + "OXA_STORE a b\n", u"", line2(u"the time-out is missing.")},
      {"StoreMissingImage", good + "OXA_STORE a b 5 0 gone.bin\n", u"can not find the file.\n@gone.bin",
       line2(u"can not find the file @gone.bin.")},
      {"CommandUnknown", good + "OXA_COMMAND frob\n", u"", line2(u"unknown sub-command frob.")},
      {"CommandStoreOneLabel", good + "OXA_COMMAND store a\n", u"",
       line2(u"the second label word is missing.")},
      {"CommandStoreNoFile", good + "OXA_COMMAND store a b\n", u"", line2(u"the file name is missing.")},
      {"DnloadNoPartition", good + "OXA_COMMAND dnload emmc\n", u"", line2(u"the address is missing.")},
      {"DnloadNoAddress", good + "OXA_COMMAND dnload emmc boot\n", u"", line2(u"the address is missing.")},
      {"DnloadNoFile", good + "OXA_COMMAND dnload emmc boot 0x100\n", u"",
       line2(u"the file name is missing.")},
      {"DnloadQuotesOnly", good + "OXA_COMMAND dnload emmc boot 0x100 \"\"\n", u"",
       line2(u"the file name is only double quotes.")},
      {"DnloadMissingImage", good + "OXA_COMMAND dnload mmc_card 0x100 gone.bin\n", u"can not find the file.\n@gone.bin",
       line2(u"can not find the file @gone.bin.")},
      {"NumberTooLong", good + "OXA_COMMAND getstate " + std::string(300, '1') + "\n", u"",
       line2(u"a number is longer than 255 bytes.")},
      {"FastbootNoSubCommand", good + "OXA_FASTBOOT \n", u"", line2(u"no sub-command after the directive.")},
      {"FastbootUnknown", good + "OXA_FASTBOOT frob 5\n", u"", line2(u"unknown sub-command frob.")},
      {"GetvarUnknownVariable", good + "OXA_FASTBOOT getvar partition-type 5\n", u"",
       line2(u"getvar needs version, serialno or product.")},
      {"GetvarWithoutTimeOut", good + "OXA_FASTBOOT getvar version\n", u"", line2(u"the time-out is missing.")},
      {"FlashWithoutPartition", good + "OXA_FASTBOOT flash\n", u"", line2(u"the partition is missing.")},
      {"FlashWithoutFile", good + "OXA_FASTBOOT flash boot 5\n", u"", line2(u"the file name is missing.")},
      {"FlashMissingImage", good + "OXA_FASTBOOT flash boot 5 gone.img\n", u"can not find the file.\n@gone.img",
       line2(u"can not find the file @gone.img.")},
      {"FlashPartitionNameTooLong", good + "OXA_FASTBOOT flash " + std::string(200, 'p') + " 5 boot.img\n", u"",
       line2(u"the partition name is longer than 127 bytes.")},
      {"LineTooLong", good + "OXA_FASTBOOT erase userdata 5 " + std::string(600, 'x') + "\n", u"",
       line2(u"the line is longer than 511 characters.")},
  };
}

// "@" in an expected text stands for the script's folder and a separator.
std::u16string InFolder(const std::u16string& text, const std::u16string& folder) {
  std::u16string out;
  // Only the characters of the text are examined, so an "@" in the folder's own name is copied as
  // it is. With the folder /tmp/x and "/" as separator, "@gone.bin" becomes "/tmp/x/gone.bin".
  for (char16_t c : text) {
    if (c == u'@') out += folder + sys::PathSeparator();
    else out.push_back(c);
  }
  return out;
}

// All cases share one bench and one chosen file, so each case also shows that the rejected scripts
// before it left nothing behind that changes the next Start. Boxes and log lines are therefore
// counted per case, while runs, boards and rows are checked once after the loop.
TEST(ScriptFaults, AMalformedScriptStartsNothingAndSaysWhy) {
  SimDialogBench bench(kBoardsAttached);
  MakeMatrixFiles(bench);
  ASSERT_TRUE(bench.Start());
  bench.WriteFile("bad.cfg", "");
  // The script is chosen once only; the loop rewrites the file under the same name, so a case can
  // pass only if Start reads the file again.
  ASSERT_TRUE(bench.ChooseScript("bad.cfg"));
  const std::u16string folder = sys::AnsiToWide(bench.Harness().Folder().string());

  for (const BadScript& c : BadScripts()) {
    SCOPED_TRACE(c.name);
    bench.WriteFile("bad.cfg", c.text);
    Driver::ClearMessageBoxes();
    // The log is not cleared between cases, so its length before the click marks where this case's
    // lines begin. With 4 texts before and 5 after, only the fifth is compared.
    const std::size_t before = bench.LogTexts().size();
    bench.ClickStart();
    // Boxes and log are read only once the dialog is idle; read earlier, they could miss what this
    // click causes.
    ASSERT_TRUE(bench.WaitIdle());

    const auto boxes = Driver::MessageBoxes();
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      // An assertion rather than an expectation, because the next lines read boxes[0].
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(vxtest::Utf8(boxes[0].text), vxtest::Utf8(InFolder(c.box, folder)));
      EXPECT_EQ(boxes[0].caption, u"ERROR!!");
    }
    const std::vector<std::u16string> texts = bench.LogTexts();
    const std::vector<std::u16string> added(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end());
    if (c.line.empty()) {
      EXPECT_TRUE(added.empty()) << vxtest::Utf8(added.empty() ? u"" : added[0]);
    } else {
      // Comparing the whole vector also rejects a second log line, not just a wrong first one.
      EXPECT_EQ(added, std::vector<std::u16string>{InFolder(c.line, folder)});
    }
  }

  // Nothing was started and no board was touched; the boards are still listed.
  EXPECT_EQ(bench.Runs().Started(), 0u);
  for (int board = 0; board < kBoardsAttached; ++board) EXPECT_EQ(bench.Sim().State(board).bytesReceived, 0u);
  // Slots without a board may be free, so both states pass; the row count below is what shows that
  // all three boards are still listed.
  for (SlotState s : bench.Slots()) {
    EXPECT_TRUE(s == SlotState::Listed || s == SlotState::Free);
  }
  EXPECT_EQ(bench.Rows().size(), static_cast<std::size_t>(kBoardsAttached));

  // Mended, the same file runs at the next Start.
  bench.WriteFile("bad.cfg", kMatrixScript);
  // The script is not chosen again: the choice made before the loop must have outlived every
  // rejected Start.
  bench.ClickStart();
  // No run had started before this click, so three ended runs are the ones it launched. The wait
  // must come first, since the loop below dereferences each port's last run.
  ASSERT_TRUE(bench.Runs().WaitEndedCount(kBoardsAttached, SimDialogBench::kDueMs)) << bench.Describe();
  for (int board = 0; board < kBoardsAttached; ++board) {
    EXPECT_EQ(bench.Runs().Last(SimDialogBench::Port(board))->end, RunEnd::Completed);
    bench.ExpectPartitions(board, MatrixPartitions());
  }
}

// A script chosen and then deleted: Start reads nothing and says nothing.
TEST(ScriptFaults, AScriptDeletedAfterItWasChosenStartsNothing) {
  SimDialogBench bench(kBoardsAttached);
  MakeMatrixFiles(bench);
  ASSERT_TRUE(bench.Start());
  ASSERT_TRUE(bench.ChooseScript("matrix.cfg"));
  // Deleted after the choice, so the dialog still holds the name of a file that is gone. The
  // images stay in place, which leaves the script as the only thing Start lacks.
  std::filesystem::remove(bench.PathOf("matrix.cfg"));
  bench.ClickStart();
  ASSERT_TRUE(bench.WaitIdle());
  EXPECT_TRUE(Driver::MessageBoxes().empty());
  EXPECT_EQ(bench.Runs().Started(), 0u);
  // The two traces show that the click did reach the parser and that it returned; without them,
  // the absence of boxes and runs could also mean that the click was ignored.
  EXPECT_TRUE(bench.Harness().Traces().InOrder({u"CommandParsing ININ\n", u"CommandParsing END\n"}));
  for (int board = 0; board < kBoardsAttached; ++board) EXPECT_EQ(bench.Sim().State(board).bytesReceived, 0u);
}

}  // namespace
}  // namespace faults
