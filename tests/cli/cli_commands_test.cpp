// velastro-cli's smaller commands and its usage, run as a process: check, log,
// list --json, --board, the help and version texts, the bash completion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli_support.h"

namespace clitest {
namespace {

using CliCommands = CliRun;

// Runs velastro-cli as a separate process in a test folder and judges it by exit code, standard
// output, standard error and the files it leaves. Most tests pass an argument line to RunPiped and
// search the result; the progress test uses RunOnTerminal to catch the bar as it is drawn, and the
// completion test sources the shell file in bash instead of starting the program. Exit code 2
// stands for a usage or input error, 1 here for a --board name that chose nothing. Runs use
// simulated boards, numbered from COM10 with serials from SIM0.
struct UsageCase {
  const char* args;
  int code;
  const char* says;  // in standard output or error
};

TEST_F(CliCommands, UsageVersionAndNearMisses) {
  const UsageCase cases[] = {
      {"--version", 0, "velastro-cli 1."},
      {"-V", 0, "velastro-cli 1."},
      {"version", 0, "velastro-cli 1."},
      {"--help", 0, "Usage: velastro-cli run SCRIPT [OPTION]..."},
      {"--help run", 0, "--wait-timeout S"},
      {"help log", 0, "Usage: velastro-cli log"},
      {"--help flash", 2, "no help for 'flash'"},
      {"run small.cfg --retries 1", 2, "unknown option '--retries'; did you mean --retry?"},
      {"chek small.cfg", 2, "unknown command 'chek'; did you mean check?"},
      {"check small.cfg --sim 3", 2, "--sim is not an option of check"},
      {"list --retry 1", 2, "--retry is not an option of list"},
      {"version 2", 2, "unexpected argument '2'"},
  };
  for (const UsageCase& c : cases) {
    const Result r = RunPiped(dir_, c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out << r.err;
    // Both streams are joined because help and version texts and error messages need not come out
    // on the same one.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.args << "\n" << r.out << r.err;
  }
  // help2man reads the version from the first line and the options from --help.
  const Result v = RunPiped(dir_, "--version");
  EXPECT_TRUE(std::regex_match(v.out, std::regex("velastro-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
}

TEST_F(CliCommands, HelpFitsEightyColumnsAndNamesTheFaultsTheBenchTakes) {
  for (const char* command : {"", "run", "check", "list", "log", "version"}) {
    const Result r = RunPiped(dir_, std::string("--help ") + command);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << command << ": " << line;
  }
  // Every kind the help lists is taken by the bench and named in the README.
  const std::string help = RunPiped(dir_, "--help run").out;
  const std::string readme = ReadFile(VELASTRO_SOURCE_DIR "/README.md");
  // A fault kind is a lowercase word after exactly 24 spaces, alone or followed by =VALUE or [=N].
  // The pattern depends on the layout of the help text, which is why the number found is checked
  // after the loop.
  const std::regex kind("\n {24}([a-z]+)(=[A-Z]+|\\[=N\\])? ");
  int kinds = 0;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), kind); it != std::sregex_iterator(); ++it, ++kinds) {
    const std::string name = (*it)[1];
    // Only a value that must be given gets =1; an optional [=N] is left out, so the bare word has
    // to be accepted.
    const std::string value = (*it)[2].length() > 0 && (*it)[2].str()[0] == '=' ? "=1" : "";
    const Result r = RunPiped(dir_, "run small.cfg --sim 1 -q --timeout 0.2 --fault 1:" + name + value);
    // Only code 2 counts, since a run with a fault and a 0.2 second time-out may well fail for
    // other reasons.
    EXPECT_NE(r.code, 2) << name << ": " << r.err;
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name << " is not in the README";
  }
  EXPECT_EQ(kinds, 14) << help;
}

TEST_F(CliCommands, CheckNumbersRecordsFromOneUnderTheirScriptLines) {
  const Result r = RunPiped(dir_, "check small.cfg");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("| OXA_STORE bl1 stage1 10 100 images/bl1.bin"), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +1 +1 0x90  framed "))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +4 +4 0x41  packet "))) << r.out;  // dnload: line 4
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +5 +4 0x50  raw "))) << r.out;     // and its image
  // A long path does not push the numbers out of their columns.
  fs::create_directories(dir_ / "a-rather-long-folder-name-for-images" / "and-one-more-level");
  fs::copy_file(dir_ / "images/boot.img", dir_ / "a-rather-long-folder-name-for-images/and-one-more-level/boot.img");
  WriteScript("long.cfg", "OXA_FASTBOOT flash boot 30 a-rather-long-folder-name-for-images/and-one-more-level/boot.img\n");
  const Result l = RunPiped(dir_, "check long.cfg");
  ASSERT_EQ(l.code, 0) << l.err;
  std::size_t width = 0;
  std::istringstream lines(l.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("30s") != std::string::npos || line.find("TIMEOUT") != std::string::npos) {
      if (width == 0) width = line.size();
      EXPECT_EQ(line.size(), width) << l.out;
    }
}

TEST_F(CliCommands, CheckWarnsAboutWordsReadOtherwiseThanMeant) {
  // The letter O takes the place of the zero in 3O and 1O. Reading stops at the first character
  // that is no digit, so 3O counts as 3 and 2s as 2, while a sound number such as 100 draws no
  // warning.
  WriteScript("doubtful.cfg",
              "OXA_COMMAND getstate 3O\n"
              "OXA_COMMAND dnload emmc boot 0x40000000 images/bootloader.bin ; 5 7\n"
              "OXA_COMMAND dnload emcc 0x40000000 images/bootloader.bin 30 10\n"
              "OXA_STORE bl1 stage1 1O 100 images/bl1.bin\n"
              "OXA_FASTBOOT getvar version 5 flash boot 3O images/boot.img reboot 2s\n");
  const Result r = RunPiped(dir_, "check doubtful.cfg");
  EXPECT_EQ(r.code, 0) << "the reader accepts the script: " << r.err;
  EXPECT_NE(r.err.find("line 1: the time-out '3O' is read as 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2: the word '5' after ';' is read as the delay"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 3: unknown storage word 'emcc'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 4: the time-out '1O' is read as 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 5: the time-out '3O' is read as 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 5: the time-out '2s' is read as 2"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "warning:"), 6) << r.err;
  EXPECT_EQ(RunPiped(dir_, "check small.cfg").err, "") << "a sound script gets no warning";
}

TEST_F(CliCommands, CannotReadScriptSaysWhy) {
  fs::create_directories(dir_ / "folder.cfg");
  Result r = RunPiped(dir_, "check nope.cfg");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot read script nope.cfg: no such file"), std::string::npos) << r.err;
  r = RunPiped(dir_, "run folder.cfg --sim 1");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot read script folder.cfg: it is a folder"), std::string::npos) << r.err;
  if (geteuid() != 0) {  // root reads everything
    // Nothing here restores the permissions, so a step added after this one would find small.cfg
    // unreadable.
    fs::permissions(dir_ / "small.cfg", fs::perms::none);
    r = RunPiped(dir_, "check small.cfg");
    EXPECT_NE(r.err.find("no permission"), std::string::npos) << r.err;
  }
}

TEST_F(CliCommands, LogPrintsTheNewestFileAsUtf8AndOneBoardsLines) {
  ASSERT_EQ(RunPiped(dir_, "run small.cfg --sim 2 -q --fast-clock --reenum 200").code, 0);
  Result r = RunPiped(dir_, "log");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Count(r.out, "[COM10]Write thread Exit"), 1) << r.out;
  EXPECT_EQ(Count(r.out, "[COM11]Write thread Exit"), 1) << r.out;
  EXPECT_NE(r.out.find("COM11 - Read : OKAY"), std::string::npos) << r.out;
  // The filter has to keep both forms of line, the one that opens with [COM11] and the one with
  // the bare port name.
  r = RunPiped(dir_, "log --board COM11");
  EXPECT_EQ(Count(r.out, "[COM10]"), 0) << r.out;
  EXPECT_NE(r.out.find("[COM11]Write thread Start"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("COM11 - Read : OKAY"), std::string::npos) << r.out;
  // A file named on the command line; text beyond ASCII comes out as UTF-8.
  const std::u16string text = u"[COM7]\uD55C\uAE00 \U0001F600\t\t\t2015_03_04-10_08_250\r\n";
  // Writes the char16_t units as they lie in memory, which gives the log's little-endian form only
  // on a little-endian machine. The expected output has LF where the file has CR LF, and the
  // surrogate pair becomes one four-byte sequence.
  std::ofstream(dir_ / "k.log", std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  r = RunPiped(dir_, "log k.log");
  EXPECT_EQ(r.out, "[COM7]\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80\t\t\t2015_03_04-10_08_250\n");
  r = RunPiped(dir_, "log missing.log");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no such file"), std::string::npos);
}

TEST_F(CliCommands, ListJsonAndBoardChoice) {
  Result r = RunPiped(dir_, "list --sim 3 --json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.front(), '[');
  EXPECT_EQ(Count(r.out, "\"port\": \"COM1"), 3) << r.out;
  EXPECT_EQ(Count(r.out, "\"location_path\": "), 3) << r.out;
  EXPECT_NE(r.out.find("\"port\": \"COM11\", \"serial\": \"SIM1\""), std::string::npos) << r.out;
  r = RunPiped(dir_, "list --sim 2");
  EXPECT_TRUE(std::regex_search(r.out, std::regex("PORT +SERIAL +LOCATION INFO"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nCOM11 +SIM1 +Port_#0002"))) << r.out;
  // One board by its port, one by its location path.
  r = RunPiped(dir_, "run small.cfg --sim 3 -q --fast-clock --reenum 200 --json s.json --board COM11 "
                     "--board 'PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)'");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const std::string json = ReadFile(dir_ / "s.json");
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 2) << json;
  EXPECT_EQ(Count(json, "\"port\": \"COM10\""), 0) << json;
  EXPECT_EQ(Count(json, "\"port\": \"COM11\""), 1) << json;
  EXPECT_EQ(Count(json, "\"port\": \"COM12\""), 1) << json;
  // With Auto Run, a board not chosen is never started either.
  r = RunPiped(dir_, "run small.cfg --sim 3 -q --fast-clock --reenum 200 --json s.json --board COM12 --auto "
                     "--boards 2 --timeout 60");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Count(ReadFile(dir_ / "s.json"), "\"port\": \"COM12\""), 2) << ReadFile(dir_ / "s.json");
}

TEST_F(CliCommands, BoardChosenBySerialAndANameThatChoosesNoneIsTold) {
  // By the serial list shows, in any case.
  Result r = RunPiped(dir_, "run small.cfg --sim 3 -q --fast-clock --reenum 200 --json s.json --board sim1");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::string json = ReadFile(dir_ / "s.json");
  EXPECT_EQ(Count(json, "\"result\": \"done\""), 1) << json;
  EXPECT_NE(json.find("\"port\": \"COM11\", \"serial\": \"SIM1\""), std::string::npos) << json;

  // A mistyped name beside a good one: no board is flashed, and the error names every board.
  r = RunPiped(dir_, "run small.cfg --sim 3 -q --fast-clock --reenum 200 --json s.json --board COM10 --board COM99");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("--board COM99 chooses no board; the boards listed, by port, serial and location path:\n"
                       "  COM10  SIM0  PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)\n"
                       "  COM11  SIM1  PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)\n"
                       "  COM12  SIM2  PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)\n"),
            std::string::npos)
      << r.err;
  json = ReadFile(dir_ / "s.json");
  // Equal counts mean that each attempts entry is 0, COM10's too, although its own name was good.
  EXPECT_EQ(Count(json, "\"attempts\": 0"), Count(json, "\"attempts\":")) << json;
  EXPECT_EQ(r.out.find("no boards were listed"), std::string::npos) << r.out;

  // With --auto the board may still come: the error is the run's last word.
  r = RunPiped(dir_, "run small.cfg --sim 1 -q --fast-clock --reenum 200 --auto --timeout 1 --board COM99");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("--board COM99 chooses no board"), std::string::npos) << r.err;
}

TEST_F(CliCommands, ProgressIsWeightedByBytesAndTheRatesAreApart) {
  // system.img is two thirds of the bytes and one step of twenty: at its start
  // the bar stands near a third, not near the end.
  int seen = 0;
  const Result r = RunOnTerminal(dir_, "run small.cfg --sim 1 --rate 0.02 --fast-clock --reenum 200", 120, 30);
  EXPECT_EQ(r.code, 0) << r.out;
  // The match may not cross a CR or LF, so the percentage belongs to the same drawing of the bar
  // as the file name.
  const std::regex line("download system\\.img[^\\r\\n]*\\] +([0-9]+)%");
  int lowest = 100;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it) {
    // The lowest percentage seen is the bar's state as the image starts. About 33 is expected, so
    // the bounds of 15 and 60 leave room for when the first drawing falls while still excluding
    // 85.
    lowest = std::min(lowest, std::stoi((*it)[1]));
    ++seen;
  }
  ASSERT_GT(seen, 0) << r.out;
  // The bytes before it are a third of the script's; its one chunk is reported as it completes.
  EXPECT_LT(lowest, 60) << "weighted by steps, the image would start at 85%";
  EXPECT_GT(lowest, 15);
  // MB/S is the bytes over the seconds; LINK the rate while transfers ran.
  std::smatch row;
  ASSERT_TRUE(std::regex_search(r.out, row, std::regex("COM10 +done +([0-9]+) +([0-9.]+) +([0-9.]+) +([0-9.]+)")));
  // For example 3000000 bytes in 2.0 seconds give 1.5. The tolerance, then 0.02 + 0.075 = 0.095,
  // covers the rounding of the printed figures.
  const double overall = std::stod(row[1]) / 1e6 / std::stod(row[2]);
  EXPECT_NEAR(std::stod(row[3]), overall, 0.02 + overall * 0.05) << row[0];
  // Pauses between transfers count in MB/S but not in LINK, so LINK must be the higher.
  EXPECT_GT(std::stod(row[4]), std::stod(row[3])) << row[0];
}

// The stubs fill the variables the completion function reads, and t plays a command line whose
// last word is the one being completed, so COMP_CWORD is the argument count less one. Each call
// echoes its candidates joined on one line: six calls give six lines, and a second candidate would
// show beside the first. The script goes through a file because it contains single quotes, which
// would end a quoted bash -c argument early.
TEST(CliCompletion, CompletesCommandsOptionsAndFiles) {
  // bash-completion's helpers stubbed: the file's own logic is what is tested.
  const std::string script =
      "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${words[cword]}; "
      "prev=${words[cword-1]}; }\n"
      "_filedir() { COMPREPLY=(FILES:$1); }\n"
      "source '" VELASTRO_SOURCE_DIR "/cli/completion/velastro-cli'\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($#-1)); COMPREPLY=(); _velastro_cli; echo \"${COMPREPLY[*]}\"; }\n"
      "t velastro-cli ch; t velastro-cli run --wa; t velastro-cli run ''; t velastro-cli run x --json '';"
      " t velastro-cli list --js; t velastro-cli log --b\n";
  const fs::path file = fs::temp_directory_path() / ("vxcomp-" + std::to_string(::getpid()) + ".sh");
  std::ofstream(file) << script;
  FILE* pipe = popen(("bash '" + file.string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  EXPECT_EQ(pclose(pipe), 0);
  // Removed only after pclose, as bash may still be reading the file until then.
  fs::remove(file);
  EXPECT_EQ(out, "check\n--wait-timeout\nFILES:cfg\nFILES:json\n--json\n--board\n");
}

}  // namespace
}  // namespace clitest
