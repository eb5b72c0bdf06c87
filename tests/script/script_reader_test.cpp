// Whole scripts: a bench script read into its records, broken variants
// stopped at the right line with the right reason, and what the operator sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "platform/sys.h"
#include "script/script_reader.h"
#include "tests/script/script_test_util.h"

namespace {

using scripttest::Parsed;
using scripttest::Rec;
using scripttest::Z;

// A bench script as operators write them: comments, blank lines, CR LF,
// indentation, every directive.
constexpr const char* kBenchScript =
    "; bench script for the AP boards\r\n"
    "\r\n"
    "OXA_COMMAND getstate 5\r\n"
    "OXA_STORE bl1 sram 10 100 \"bl1.bin\"\r\n"
    "OXA_WAIT\r\n"
    "   ; the second stage talks fastboot\r\n"
    "OXA_FASTBOOT getvar version 5\r\n"
    "OXA_FASTBOOT flash boot 60 boot.img\r\n"
    "\tOXA_COMMAND dnload ufs LUN2 0x80000000 rootfs.img 120 50\r\n"
    "OXA_COMMAND store bl2 dram bl2.bin\r\n"
    "OXA_FASTBOOT -w 30\r\n"
    "OXA_FASTBOOT reboot\r\n"
    "OXA_WAIT\r\n"
    "OXA_COMMAND reboot 3 0\r\n";

// The image sizes set up here come back in the records: the 0x2000 bytes of boot.img as
// download:00002000, the 5 bytes of bl2.bin at offset 16 of its store packet. The string members
// keep each path in the form the reader records.
class ScriptReaderTest : public scripttest::ScriptTest {
 protected:
  void SetUp() override {
    bl1_ = fx_.Image("bl1.bin", "abc");
    boot_ = fx_.Image("boot.img", std::string(0x2000, '\x01'));
    rootfs_ = fx_.Image("rootfs.img", std::string(0x100, '\x02'));
    bl2_ = fx_.Image("bl2.bin", std::string(5, '\x03'));
  }
  std::string Folder8() const { return scripttest::Utf8(fx_.Folder()); }
  std::string InFolder(const std::string& name) const {
    return Folder8() + static_cast<char>(sys::PathSeparator()) + name;
  }

  std::string bl1_, boot_, rootfs_, bl2_;
};

TEST_F(ScriptReaderTest, ABenchScriptBecomesItsRecordsInOrder) {
  Parsed p;
  scripttest::Read(kBenchScript, fx_.Folder(), &p);
  ASSERT_EQ(p.result, 0) << p.Reason();
  const std::vector<Rec> expected = {
      {0x40, scripttest::Packet({{0, 0x05}}), 10, 5, 1, 0},
      {0x90, Z(bl1_), 100, 10, 0, 0},
      {0x08, "", 0, 0, 0, 0},
      {0x20, Z("getvar:version"), 0, 5, 0, 0},
      {0x20, Z("getvar:partition-type:boot"), 1000, 60, 1, 0},
      {0x20, Z("getvar:max-download-size"), 1000, 60, 1, 0},
      {0x20, Z("download:00002000"), 1000, 60, 1, 0},
      {0x30, Z(boot_), 500, 60, 1, 0},
      {0x20, Z("flash:boot"), 300, 60, 1, 0},
      {0x41, scripttest::Packet({{0, 0x01}, {11, 0x80}, {17, 0x01}, {24, 2}, {25, 1}, {26, 2}}), 50, 120, 1, 1},
      {0x50, Z(rootfs_), 50, 120, 1, 0},
      {0x41, scripttest::Packet({{0, 0x08}, {16, 5}}), 10, 1000, 1, 1},
      {0x50, Z(bl2_), 10, 1000, 1, 0},
      {0x20, Z("erase:userdata"), 10, 30, 0, 0},
      {0x20, std::string("erase:cache"), 0, 30, 0, 0},
      {0x20, Z("reboot", 2), 10, 5, 0, 0},
      {0x08, "", 0, 0, 0, 0},
      {0x40, scripttest::Packet({{0, 0x09}}), 0, 3, 0, 0},
  };
  ASSERT_EQ(p.Count(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    scripttest::ExpectRecord(p.list[i], expected[i], "record " + std::to_string(i));
  }
  EXPECT_FALSE(p.report.bFailed);
  EXPECT_TRUE(p.report.messages.empty());
}

TEST_F(ScriptReaderTest, ABrokenLineStopsTheScriptAtItsLineNumber) {
  struct Case {
    const char* name;
    std::string from, to;  // replaced in the bench script
    int line;
    std::string reason;
  };
  const Case cases[] = {
      {"typo in a directive", "OXA_FASTBOOT -w", "OXA_FASTBOT -w", 11, "unknown directive."},
      {"missing time-out", "getvar version 5", "getvar version", 7, "the time-out is missing."},
      {"wait with a comment", "OXA_WAIT\r\nOXA_COMMAND", "OXA_WAIT ; stage 2\r\nOXA_COMMAND", 13,
       "OXA_WAIT must stand alone on its line and end with a line break."},
      {"image missing", "rootfs.img", "rootfs.bin", 9, "can not find the file " + InFolder("rootfs.bin") + "."},
      {"dnload without its file", " rootfs.img 120 50", "", 9, "the file name is missing."},
      {"unknown packet", "store bl2 dram", "stow bl2 dram", 10, "unknown sub-command stow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = kBenchScript;
    const std::size_t at = script.find(c.from);
    // A case whose text no longer occurs in the bench script stops here, before replace is given
    // an invalid position.
    ASSERT_NE(at, std::string::npos);
    script.replace(at, c.from.size(), c.to);
    Parsed p;
    scripttest::Read(script, fx_.Folder(), &p);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.report.fault.nLine, c.line);
    EXPECT_EQ(p.Reason(), c.reason);
    // The partly filled array goes back to the caller, who releases it.
    EXPECT_NE(p.list, nullptr);
    // The array is sized for the whole script, not for the lines read before the fault, so most
    // cases still count 18 although reading stopped early. A line whose directive or sub-command
    // is unknown adds nothing: the misspelt -w line and the stow line each lose the two records
    // they would have given, which leaves 16.
    EXPECT_EQ(p.Count(), 18 - (c.from == "store bl2 dram" ? 2 : 0) - (c.from == "OXA_FASTBOOT -w" ? 2 : 0));
  }
}

TEST_F(ScriptReaderTest, TheFaultKeepsTheLineAsWrittenFromItsFirstWord) {
  Parsed p;
  scripttest::Read("OXA_WAIT\n  OXA_COMMAND fly 1\r\n", fx_.Folder(), &p);
  EXPECT_EQ(p.report.fault.nLine, 2);
  EXPECT_EQ(p.report.fault.strLine, u"OXA_COMMAND fly 1");
}

// None of these scripts has a line that counts as a record: unknown directives and sub-commands
// add none, and the byte order mark sticks to the OXA_WAIT behind it. So there is no array to
// release, and the fault belongs to no line.
TEST_F(ScriptReaderTest, AScriptWithoutRecordsShowsTheFormatBoxOwnedByTheDialog) {
  for (const char* script : {"", "; only a comment\r\n\r\n   \r\n", "FOO\n", "OXA_COMMAND nothing\n",
                             "\xEF\xBB\xBFOXA_WAIT\n"}) {
    SCOPED_TRACE(script);
    Parsed p;
    scripttest::Read(script, fx_.Folder(), &p);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.list, nullptr);
    EXPECT_EQ(p.size, 0);
    ASSERT_EQ(p.report.messages.size(), 1u);
    EXPECT_EQ(p.report.messages[0].text, u"config file format is incorrect.");
    EXPECT_EQ(p.report.messages[0].caption, u"ERROR!!");
    EXPECT_TRUE(p.report.messages[0].bOwned);
    EXPECT_EQ(p.report.fault.nLine, 0);
  }
}

TEST_F(ScriptReaderTest, AByteOrderMarkSpoilsTheFirstLine) {
  Parsed p;
  scripttest::Read("\xEF\xBB\xBFOXA_WAIT\nOXA_WAIT\n", fx_.Folder(), &p);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.report.fault.nLine, 1);
  EXPECT_EQ(p.Reason(), "unknown directive.");
  EXPECT_TRUE(p.report.messages.empty());
}

TEST_F(ScriptReaderTest, CommentsAreSkippedWholeWhateverTheirLength) {
  // The comment is far longer than the 511 characters allowed for other lines and ends in a
  // directive. Were it read in pieces, its tail could pass for a line of its own and add a record
  // or a fault.
  const std::string longComment = "; " + std::string(5000, 'x') + " OXA_STORE a b 1\n";
  Parsed p;
  scripttest::Read(";OXA_STORE a b 1\n; OXA_STORE a b 1\n" + longComment + "OXA_WAIT\n", fx_.Folder(), &p);
  ASSERT_EQ(p.result, 0) << p.Reason();
  ASSERT_EQ(p.Count(), 1);
  EXPECT_EQ(p.list[0].dwFlags, 8u);
}

TEST_F(ScriptReaderTest, ALineOfMoreThan511CharactersIsRejectedNotCut) {
  // "OXA_COMMAND getstate 5 6 " and filler words, ending in "\n": 511 units fit.
  auto line = [](std::size_t units) {
    std::string text = "OXA_COMMAND getstate 5 6 ";
    // The 1 taken off is the line break, which counts towards the limit: the head has 25
    // characters, so a line of 511 gets 485 filler characters.
    text += std::string(units - text.size() - 1, 'w');
    return text + "\n";
  };
  ASSERT_EQ(line(511).size(), 511u);
  Parsed fits;
  scripttest::Read("OXA_WAIT\n" + line(511), fx_.Folder(), &fits);
  ASSERT_EQ(fits.result, 0) << fits.Reason();
  EXPECT_EQ(fits.list[1].dwTimeout, 5u);

  for (std::size_t units : {512u, 1023u, 1024u, 1025u, 9000u}) {
    Parsed p;
    scripttest::Read("OXA_WAIT\n" + line(units) + "OXA_WAIT\n", fx_.Folder(), &p);
    EXPECT_EQ(p.result, -1) << units;
    EXPECT_EQ(p.report.fault.nLine, 2) << units;
    EXPECT_EQ(p.Reason(), "the line is longer than 511 characters.") << units;
    EXPECT_LE(p.report.fault.strLine.size(), 511u);
  }
}

TEST_F(ScriptReaderTest, AZeroByteEndsTheLineLikeACString) {
  const char script[] = "OXA_WAIT\n\0garbage\nOXA_WAIT\0\n";
  Parsed p;
  scripttest::Read(std::string(script, sizeof script - 1), fx_.Folder(), &p);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.report.fault.nLine, 3);  // line 2 is empty; line 3 lost its line break
}

TEST_F(ScriptReaderTest, AnImageIsTakenAsNamedWhenItExistsElseFromTheScriptFolder) {
  std::ofstream(fx_.Cwd() / "local.bin", std::ios::binary) << "12";
  fx_.Image("local.bin", "other");
  // A directory with the image's name in the current directory must not count as the image, so the
  // search goes on to the script folder. local.bin exists in both places, and there the current
  // directory wins, with the name recorded as written.
  std::filesystem::create_directory(fx_.Cwd() / "dir.bin");
  fx_.Image("dir.bin", "folder copy");
  Parsed p;
  scripttest::Read("OXA_STORE a b 1 0 local.bin\nOXA_STORE a b 1 0 bl1.bin\nOXA_STORE a b 1 0 dir.bin\n",
                   fx_.Folder(), &p);
  ASSERT_EQ(p.result, 0) << p.Reason();
  scripttest::ExpectRecord(p.list[0], {0x90, Z("local.bin"), 0, 1, 0, 0}, "current directory");
  scripttest::ExpectRecord(p.list[1], {0x90, Z(bl1_), 0, 1, 0, 0}, "script folder");
  scripttest::ExpectRecord(p.list[2], {0x90, Z(InFolder("dir.bin")), 0, 1, 0, 0}, "a folder is no image");

  const std::string absolute = (fx_.Cwd() / "local.bin").string();
  Parsed q;
  scripttest::Read("OXA_COMMAND store a b " + absolute + "\n", fx_.Folder(), &q);
  ASSERT_EQ(q.result, 0) << q.Reason();
  // Record 0 is the store packet and record 1 its image; an absolute path is recorded unchanged.
  scripttest::ExpectRecord(q.list[1], {0x50, Z(absolute), 10, 1000, 1, 0}, "absolute");
}

TEST_F(ScriptReaderTest, AMissingImageNamesTheFolderPathInItsBox) {
  Parsed p;
  scripttest::Read("OXA_WAIT\nOXA_STORE a b 1 0 gone.bin\n", fx_.Folder(), &p);
  EXPECT_EQ(p.result, -1);
  ASSERT_EQ(p.report.messages.size(), 1u);
  EXPECT_EQ(scripttest::Utf8(p.report.messages[0].text), "can not find the file.\n" + InFolder("gone.bin"));
  EXPECT_FALSE(p.report.messages[0].bOwned);
  EXPECT_EQ(p.report.fault.nLine, 2);
}

// A script folder whose joined image path has exactly `length` characters.
std::filesystem::path FolderForPathOf(const std::filesystem::path& base, std::size_t length, const std::string& name) {
  std::filesystem::path folder = base;
  // Each part adds a separator and its name, of at most 200 characters.
  std::size_t left = length - 1 - name.size() - base.string().size();
  while (left > 1) {
    // The last part uses up the rest exactly. Before that, at least 2 characters are kept back for
    // one more separator and name: with 202 left, a part of 200 would leave 1, so 199 is taken,
    // then a part of 1.
    const std::size_t part = left - 1 <= 200 ? left - 1 : std::min<std::size_t>(200, left - 3);
    folder /= std::string(part, 'd');
    left -= part + 1;
  }
  std::filesystem::create_directories(folder);
  return folder;
}

// Long paths work up to what the formatter that joins and shows them can hold;
// a longer one is refused with its reason, never cut into another file's name.
TEST_F(ScriptReaderTest, AnImagePathIsTakenUpToTheFormattersLimitAndRefusedPastIt) {
  struct Case {
    std::size_t length;
    bool taken;
  };
  const std::string name = "bl1.bin";
  for (const Case c : {Case{400, true}, Case{1023, true}, Case{1024, false}, Case{1500, false}}) {
    const std::filesystem::path folder = FolderForPathOf(fx_.Cwd() / ("c" + std::to_string(c.length)), c.length, name);
    std::ofstream(folder / name, std::ios::binary) << "abc";
    const std::string path = (folder / name).string();
    ASSERT_EQ(path.size(), c.length);
    Parsed p;
    // The script line holds just the short file name, so the limit of 511 characters per line
    // plays no part; the length comes from joining it to the folder.
    scripttest::Read("OXA_STORE a b 1 0 " + name + "\n", scripttest::U(folder.string()), &p);
    if (c.taken) {
      ASSERT_EQ(p.result, 0) << c.length << ": " << p.Reason();
      scripttest::ExpectRecord(p.list[0], {0x90, Z(path), 0, 1, 0, 0}, std::to_string(c.length));
      continue;
    }
    EXPECT_EQ(p.result, -1) << c.length;
    EXPECT_EQ(p.Reason(), "the path of the file bl1.bin is longer than 1023 characters.");
    ASSERT_EQ(p.report.messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the first
    // line of the box and leaves the rest open.
    EXPECT_EQ(scripttest::Utf8(p.report.messages[0].text).rfind("the path is too long.\n", 0), 0u);
  }
}

TEST_F(ScriptReaderTest, AScriptFileIsReadLikeTheSameTextInMemory) {
  const std::filesystem::path path = fx_.Cwd() / "bench.cfg";
  std::ofstream(path, std::ios::binary) << kBenchScript;
  CommandRecord* list = nullptr;
  std::int32_t size = 0;
  ScriptReport report;
  ASSERT_EQ(ReadCommandScript(scripttest::U(path.string()).c_str(), fx_.Folder().c_str(), QuietScriptOptions(), &list,
                              &size, &report),
            0);
  Parsed memory;
  scripttest::Read(kBenchScript, fx_.Folder(), &memory);
  ASSERT_EQ(size, memory.size);
  for (int i = 0; i < memory.Count(); ++i) {
    EXPECT_EQ(list[i].dwFlags, memory.list[i].dwFlags) << i;
    // The sizes must agree before the bytes are compared, or memcmp could read past the shorter
    // block. The pointers themselves differ, as each read has its own list.
    ASSERT_EQ(list[i].dwDataSize, memory.list[i].dwDataSize) << i;
    if (list[i].dwDataSize != 0) {
      EXPECT_EQ(std::memcmp(list[i].pData, memory.list[i].pData, list[i].dwDataSize), 0) << i;
    }
  }
  ReleaseCommandList(list, size);
}

TEST_F(ScriptReaderTest, NoScriptOrAnUnreadableOneFailsWithoutABox) {
  CommandRecord* list = nullptr;
  std::int32_t size = 0;
  ScriptReport report;
  // An empty name, a null name and a missing file all return -1. The checks on the list and the
  // report follow the third call, so the reason is the one for a file that cannot be opened.
  EXPECT_EQ(ReadCommandScript(u"", fx_.Folder().c_str(), QuietScriptOptions(), &list, &size, &report), -1);
  EXPECT_EQ(ReadCommandScript(nullptr, fx_.Folder().c_str(), QuietScriptOptions(), &list, &size, &report), -1);
  const std::u16string missing = scripttest::U((fx_.Cwd() / "missing.cfg").string());
  EXPECT_EQ(ReadCommandScript(missing.c_str(), fx_.Folder().c_str(), QuietScriptOptions(), &list, &size, &report), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(report.bFailed);
  EXPECT_EQ(report.fault.strReason, u"can not open the file.");
  EXPECT_TRUE(report.messages.empty());
}

}  // namespace
