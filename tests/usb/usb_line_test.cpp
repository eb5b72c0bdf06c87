// A run on the emulated USB bench as a line's wrapper reads it: a board that
// cannot be listed is in the summary and fails the run, a retry starts the
// failed board alone, and a worker's open that fails is an attempt of its own.
#include "tests/usb/usb_fixture.h"

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Unlisted {
  const char* fault;
  const char* err;     // the bus's own words, on standard error
  const char* reason;  // the summary row's reason
};

TEST(UsbLine, ABoardThatCannotBeListedIsInTheSummaryAndFailsTheRun) {
  for (const Unlisted& c : {Unlisted{"2:busy", "board 1-1.2 is busy: another program has claimed it", "not listed: busy"},
                            Unlisted{"2:leave", "board 1-1.2 is gone", "not listed: gone"}}) {
    SCOPED_TRACE(c.fault);
    usbbench::Options o;
    o.boards = 3;
    std::string error;
    ASSERT_TRUE(usbbench::ParseFault(c.fault, o.boards, &o, &error)) << error;
    usbbench::Bench bench(o);
    ASSERT_TRUE(bench.Ok(nullptr));
    const fs::path json = usbtest::SmallImages().dir / "unlisted.json";
    std::string out, err;
    const int code = usbtest::Cli({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds,
                                   "--fast-clock", "-q", "--json", json.string()},
                                  &out, &err);
    EXPECT_EQ(code, 1) << out << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    EXPECT_NE(err.find("it was not listed"), std::string::npos) << err;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_NE(out.find("2 of 3 flashes done"), std::string::npos) << out;
    EXPECT_EQ(Count(Text(json), "\"result\":"), 3) << Text(json);
    EXPECT_TRUE(usbtest::Flashed(bench.Sim(), 0));
    EXPECT_TRUE(usbtest::Flashed(bench.Sim(), 2));
  }
}

TEST(UsbLine, ARetryStartsTheFailedBoardAlone) {
  // 1-1.1's first write stalls until its one-minute time-out (on the fast
  // clock); meanwhile the others finish and are back after their final reboot.
  usbbench::Options o;
  o.boards = 3;
  std::string error;
  ASSERT_TRUE(usbbench::ParseFault("1:stall", o.boards, &o, &error)) << error;
  usbbench::Bench bench(o);
  ASSERT_TRUE(bench.Ok(nullptr));
  const fs::path json = usbtest::SmallImages().dir / "retry.json";
  std::string out, err;
  const int code = usbtest::Cli({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds,
                                 "--fast-clock", "--retry", "1", "--json", json.string()},
                                &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_NE(out.find("1-1.1: retry 1 of 1 starts"), std::string::npos) << out;
  EXPECT_NE(out.find("3 of 3 flashes done"), std::string::npos) << out;
  const std::string summary = Text(json);
  EXPECT_EQ(Count(summary, "\"result\":"), 3) << summary;
  EXPECT_EQ(Count(summary, "\"attempts\": 2"), 1) << summary;
}

TEST(UsbLine, AFailedFirstOpenIsAnAttemptAndNoRetryGoesBeyondRetry) {
  // The third claim of 1-1.1 (after port naming's and the serial read's) is
  // its worker's first: it finds the board still claimed.
  for (const char* retry : {"0", "1"}) {
    SCOPED_TRACE(std::string("--retry ") + retry);
    usbbench::Options o;
    o.boards = 2;
    std::string error;
    ASSERT_TRUE(usbbench::ParseFault("1:held@3", o.boards, &o, &error)) << error;
    usbbench::Bench bench(o);
    ASSERT_TRUE(bench.Ok(nullptr));
    const fs::path json = usbtest::SmallImages().dir / "held.json";
    std::string out, err;
    const int code = usbtest::Cli({"run", usbtest::SmallImages().script.string(), "--usb", usbtest::kIds,
                                   "--fast-clock", "--retry", retry, "--json", json.string()},
                                  &out, &err);
    const std::string summary = Text(json);
    if (std::string(retry) == "0") {
      EXPECT_EQ(code, 1) << out << err;
      EXPECT_EQ(out.find("retry"), std::string::npos) << out;
      EXPECT_NE(out.find("open the board: cannot be opened"), std::string::npos) << out;
      EXPECT_EQ(Count(summary, "\"attempts\": 1"), 2) << summary;
    } else {
      EXPECT_EQ(code, 0) << out << err;
      EXPECT_NE(out.find("1-1.1: retry 1 of 1 starts (failed: open the board: cannot be opened)"), std::string::npos)
          << out;
      EXPECT_EQ(Count(summary, "\"attempts\": 2"), 1) << summary;
      EXPECT_TRUE(usbtest::Flashed(bench.Sim(), 0));
    }
    EXPECT_TRUE(usbtest::Flashed(bench.Sim(), 1));
  }
}

}  // namespace
