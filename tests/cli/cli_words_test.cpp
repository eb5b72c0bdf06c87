// What velastro-cli says about the words it is given: number words of a
// script that the reader takes but not as written, and the hints that go with
// a script or an option it cannot use.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli_support.h"

namespace clitest {
namespace {

using CliWords = CliRun;

TEST_F(CliWords, CheckWarnsOfNumberWordsTheReaderWrapsOrDrops) {
  WriteScript("numbers.cfg",
              "OXA_COMMAND getstate -5\nOXA_COMMAND getstate 99999999999\nOXA_COMMAND getstate 0x\n"
              "OXA_COMMAND getstate abc\nOXA_COMMAND getstate 5\nOXA_COMMAND getstate 0x1F\n");
  const Result r = RunPiped(dir_, "check numbers.cfg");
  EXPECT_EQ(r.code, 0) << r.err;  // Start accepts it: warnings only
  const char* says[] = {
      "line 1: the time-out '-5' is negative; it is read as 4294967291",
      "line 2: the time-out '99999999999' does not fit in 32 bits",
      "line 3: the time-out '0x' has no digits after 0x; it is read as 0",
      "line 4: the time-out 'abc' is not a number",
  };
  for (const char* s : says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
  EXPECT_EQ(Count(r.err, "warning:"), 4) << r.err;  // nothing of lines 5 and 6
}

TEST_F(CliWords, AddressOverThirtyTwoBitsIsRefusedBeforeAnyBoardStarts) {
  WriteScript("far.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\nOXA_WAIT\n"
              "OXA_COMMAND dnload emmc boot 0x140000000 images/bootloader.bin 30 10\n");
  const char* error = "far.cfg: error: line 3: the address '0x140000000' does not fit in 32 bits";
  Result r = RunPiped(dir_, "check far.cfg");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  r = RunPiped(dir_, "run far.cfg --sim 1 --fast-clock --json s.json");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "Logs")) << "a board was started";
}

// check's STEP column: a packet's storage and partition are never cut away.
TEST_F(CliWords, CheckKeepsTheStorageAndPartitionOfAPacket) {
  WriteScript("dn.cfg", "OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin 30 10\n");
  const Result r = RunPiped(dir_, "check dn.cfg");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("OXA_DNLOAD \\([0-9]+\\) storage [0-9]+ partition [0-9]+ of")))
      << r.out;
}

struct HintCase {
  const char* name;
  const char* script;
  const char* hint;
};

TEST_F(CliWords, RefusedScriptGetsAHintBesideTheReadersMessage) {
  const HintCase cases[] = {
      {"bom", "\xEF\xBB\xBFOXA_WAIT\n", "UTF-8 byte-order mark (the bytes EF BB BF"},
      {"empty", "", "no directive, only blank lines and ';' comments"},
      {"comments", "; the bench\n\n;OXA_WAIT\n", "no directive, only blank lines and ';' comments"},
      {"typo", "OXA_WAIT\nOXA_STOR bl1 stage1 10 100 images/bl1.bin\n", "line 2: 'OXA_STOR' is no directive"},
  };
  for (const HintCase& c : cases) {
    WriteScript("hint.cfg", c.script);
    const Result r = RunPiped(dir_, "check hint.cfg");
    EXPECT_EQ(r.code, 2) << c.name << r.err;
    EXPECT_NE(r.err.find("hint.cfg: "), std::string::npos) << c.name << r.err;  // the reader's own message first
    EXPECT_NE(r.err.find("\n  hint: "), std::string::npos) << c.name << r.err;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << c.name << r.err;
  }
  EXPECT_NE(RunPiped(dir_, "check hint.cfg").err.find("did you mean OXA_STORE?"), std::string::npos);
}

struct OptionCase {
  const char* args;
  int code;
  const char* says;  // in standard output or error
};

TEST_F(CliWords, OptionsAsCommonToolsTakeThemAndUsageErrors) {
  {
    std::ofstream(dir_ / "notes.txt") << "a text file\nnot a log\n";
  }
  const OptionCase cases[] = {
      {"run small.cfg --sim=1 --fast-clock --reenum=200 --json=s.json -qv", 0, "trace: "},
      {"run small.cfg --sim 1 --auto=yes", 2, "--auto takes no value"},
      {"log notes.txt", 2, "notes.txt is not a Velastro log"},
      {"log --board COM99", 1, "has no line of COM99"},
#ifdef VX_HAVE_LIBUSB
      {"udev-rule --usb fastboot", 2, "fastboot alone matches no device"},
#endif
  };
  for (const OptionCase& c : cases) {
    const Result r = RunPiped(dir_, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.args << "\n" << r.out << r.err;
  }
  EXPECT_NE(ReadFile(dir_ / "s.json").find("\"result\": \"done\""), std::string::npos) << "--json=FILE not written";
  EXPECT_NE(RunPiped(dir_, "log --board COM10").out.find("[COM10]"), std::string::npos);
}

// A board's line on a narrow terminal: whole columns go before a number is cut.
TEST_F(CliWords, LiveLinesOnNarrowTerminalsEndWithAWholeColumn) {
  const std::regex whole("COM1[0-9] .*( \\[[#.]+\\]| [0-9]+%| [0-9]+\\.[0-9] MB/s| [0-9]+\\.[0-9]s| ETA +[0-9]+s)");
  for (const int cols : {40, 60}) {
    const Result r = RunOnTerminal(dir_, "run small.cfg --sim 2 --rate 2 --fast-clock --reenum 200", cols, 30);
    EXPECT_EQ(r.code, 0) << r.out;
    int lines = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line, '\x1b');) {
      // A board's line starts a line of a frame, after the erase that ends the line above.
      const std::size_t from = line.find("\nCOM1");
      if (line.rfind("[K", 0) != 0 || from == std::string::npos || line.find_first_not_of("[K\r\n") != from + 1)
        continue;
      std::string text = line.substr(from + 1);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.find('[') == std::string::npos) continue;  // not a running board's line
      ++lines;
      EXPECT_LE(text.size(), static_cast<std::size_t>(cols)) << text;
      EXPECT_TRUE(std::regex_match(text, whole)) << cols << " columns: " << text;
    }
    EXPECT_GT(lines, 0) << r.out;
  }
}

// The summary fits 80 columns: a long reason goes on lines of its own.
TEST_F(CliWords, SummaryFitsEightyColumns) {
  WriteScript("nosuch.cfg",
              "OXA_STORE bl1 stage1 10 100 images/bl1.bin\nOXA_WAIT\nOXA_COMMAND getstate 5\n"
              "OXA_COMMAND store uboot stage2 images/u-boot.bin 30\nOXA_WAIT\n"
              "OXA_FASTBOOT flash a-partition-with-a-rather-long-name 30 images/boot.img\n");
  const Result r = RunPiped(dir_, "run nosuch.cfg --sim 1 -q --fast-clock --reenum 200");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(r.out.find("\n    fastboot flash:a-partition-with-a-rather-long-name: FAILpartition"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace clitest
