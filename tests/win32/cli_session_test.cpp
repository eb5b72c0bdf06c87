// velastro-cli.exe as the session and the machine's sleep meet it, through its
// hidden window: the test is the system. It sends the window the messages the
// system sends, and when the session's end has been answered it takes the
// process as the system does, so whatever the run has not written by then is
// lost here as it would be there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/win32/cli_child.h"

namespace {

namespace fs = std::filesystem;
using vxtest::Count;
using vxtest::ReadBytes;

// The log files are UTF-16; their text here is ASCII.
std::string ReadLogs(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder / "Logs", ec)) {
    const std::string bytes = ReadBytes(entry.path());
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i + 1] == 0) text.push_back(bytes[i]);
  }
  return text;
}

struct FindWindowOf {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM param) {
  auto* look = reinterpret_cast<FindWindowOf*>(param);
  wchar_t cls[64] = {};
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid == look->pid && ::GetClassNameW(window, cls, 64) > 0 && std::wstring(cls) == L"VelastroCliSession") {
    look->found = window;
    return FALSE;
  }
  return TRUE;
}

class CliSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velastro-session-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // More than one full chunk at a slow link: a full chunk waits without a
    // limit, so the boards are still flashing whenever the test acts.
    std::ofstream(dir_ / "bl1.bin", std::ios::binary) << std::string(5 << 20, '\x5a');
    std::ofstream(dir_ / "s.cfg", std::ios::binary) << "OXA_STORE bl1 stage1 10 0 bl1.bin\r\n";
  }
  void TearDown() override {
    cli_.Kill();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The session window, once the run has made it; null if the run ended first.
  HWND SessionWindow() {
    FindWindowOf look{cli_.Id()};
    while (cli_.Running()) {
      ::EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&look));
      if (look.found != nullptr) return look.found;
      ::Sleep(20);
    }
    return nullptr;
  }

  // Asks as the system asks before a log-off until the run holds it up,
  // which it does once its boards are being flashed.
  bool HeldUp(HWND window) {
    while (cli_.Running()) {
      DWORD_PTR answer = TRUE;
      if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer) != 0 &&
          answer == FALSE)
        return true;
      ::Sleep(20);
    }
    return false;
  }

  std::string Out() const { return cli_.Out(); }

  fs::path dir_;
  vxtest::CliChild cli_;
};

// Sleep and resume are told on the terminal and in each running board's log;
// a log-off that comes anyway finds the summary, the JSON and the log lines
// written when the window has answered it.
TEST_F(CliSession, SleepIsToldAndALogOffLeavesTheResultsWrittenBeforeItsAnswer) {
  ASSERT_TRUE(cli_.Start(dir_, L"run s.cfg --sim 2 --rate 0.01 --json s.json")) << ::GetLastError();
  const HWND window = SessionWindow();
  ASSERT_NE(window, nullptr) << "the run ended without a session window: " << Out();
  ASSERT_TRUE(HeldUp(window)) << "the session's end was never held up: " << Out();

  ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  EXPECT_EQ(Count(Out(), ": the system is going to sleep"), 2) << Out();
  EXPECT_NE(Out().find("the system resumed from sleep"), std::string::npos) << Out();

  ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  cli_.Kill();

  const std::string out = Out();
  EXPECT_EQ(Count(out, ": the session is ending; boards were being flashed"), 2) << out;
  EXPECT_NE(out.find("interrupted: the user logged off ended the run"), std::string::npos) << out;
  EXPECT_NE(out.find("0 of 2 flashes done"), std::string::npos) << out;
  const std::string json = ReadBytes(dir_ / "s.json");
  EXPECT_NE(json.find("\"exit_code\": 130"), std::string::npos) << json;
  EXPECT_EQ(Count(json, "\"reason\": \"interrupted\""), 2) << json;
  const std::string logs = ReadLogs(dir_);
  EXPECT_EQ(Count(logs, "the system is going to sleep (velastro-cli)"), 2) << logs;
  EXPECT_EQ(Count(logs, "Stopped: interrupted (velastro-cli)"), 2) << logs;
}

}  // namespace
