// The log pane on the system's own edit control: the main dialog made by the
// dialog manager from Velastro.exe's template, its log lines added by the
// dialog's handler through the Win32 controls layer. The edit control's
// default text limit (about 32K characters) is less than 400 rows of text, so
// long lines must still be kept whole until the dialog's 400-line cap empties
// the pane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_dlg.h"
#include "app/messages.h"
#include "platform/sys.h"
#include "platform/win32/ui_win32_window.h"
#include "platform/win32/win32_api.h"
#include "resources/resource.h"
#include "tests/win32/program_file.h"

namespace {

namespace fs = std::filesystem;

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class LogPaneOnTheRealEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ASSERT_TRUE(::InitCommonControlsEx(&controls));
    module_ = vxtest::LoadProgramAsData();
    ASSERT_NE(module_, nullptr) << "cannot load " << VELASTRO_EXE;
    const std::vector<std::uint8_t> layout = vxtest::ProgramResource(module_, IDD_MAIN_DIALOG, RT_DIALOG);
    ASSERT_FALSE(layout.empty());
    hwnd_ = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                         reinterpret_cast<LPCDLGTEMPLATEW>(layout.data()), nullptr,
                                         &PlainDialogProc, 0);
    ASSERT_NE(hwnd_, nullptr) << ::GetLastError();
    window_ = std::make_unique<ui::win32::Win32DialogWindow>(hwnd_);
    dialog_.AttachWindow(window_.get());

    // The handler also appends every line to the run's log file, under "Logs"
    // of the current directory: a folder of this test's own.
    folder_ = fs::temp_directory_path() / ("velastro-log-pane-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(folder_);
    ASSERT_TRUE(::SetCurrentDirectoryW(folder_.wstring().c_str()));
    std::memcpy(dialog_.m_wcLogFileName, u"pane.log", sizeof u"pane.log");
  }

  void TearDown() override {
    dialog_.AttachWindow(nullptr);
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
    if (module_ != nullptr) ::FreeLibrary(module_);
    if (!folder_.empty()) {
      ::SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  HWND Pane() const { return ::GetDlgItem(hwnd_, IDC_LOG_EDIT); }

  // What a worker's message hands the dialog: a copy it frees.
  void Log(const std::u16string& text) {
    auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    ASSERT_NE(copy, nullptr);
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    ui::LResult result = 0;
    dialog_.OnMessage(WM_ADD_LOG_STRING, reinterpret_cast<ui::WParam>(copy), 0, &result);
  }

  std::u16string PaneText() const { return window_->GetText(IDC_LOG_EDIT); }
  int PaneLines() const { return static_cast<int>(::SendMessageW(Pane(), EM_GETLINECOUNT, 0, 0)); }

  // The longest line of '0'..'9' that stays within nine tenths of a pane row in
  // the pane's own font, so that no line wraps and each is one row.
  std::size_t RowLength() const {
    RECT area;
    ::SendMessageW(Pane(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    HDC dc = ::GetDC(Pane());
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(Pane(), WM_GETFONT, 0, 0)));
    std::wstring probe;
    SIZE size;
    for (;;) {
      probe.push_back(static_cast<wchar_t>(L'0' + probe.size() % 10));
      ::GetTextExtentPoint32W(dc, probe.c_str(), static_cast<int>(probe.size()), &size);
      if (size.cx * 10 > (area.right - area.left) * 9) break;
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(Pane(), dc);
    return probe.size() - 1;
  }

  static std::u16string Line(int n, std::size_t length) {
    std::u16string line = u"[COM10] line " + std::u16string(u"000").substr(std::to_string(n).size());
    for (char c : std::to_string(n)) line.push_back(static_cast<char16_t>(c));
    while (line.size() < length) line.push_back(static_cast<char16_t>(u'0' + line.size() % 10));
    return line;
  }

  HMODULE module_ = nullptr;
  HWND hwnd_ = nullptr;
  std::unique_ptr<ui::win32::Win32DialogWindow> window_;
  Csample_applicationDlg dialog_;
  fs::path folder_;
};

TEST_F(LogPaneOnTheRealEdit, FourHundredRowLongLinesAreKeptWholeUntilTheCapEmptiesThePane) {
  const std::size_t length = RowLength();
  const std::size_t defaultLimit = static_cast<std::size_t>(::SendMessageW(Pane(), EM_GETLIMITTEXT, 0, 0));
  // Else this pane could not show what the limit does.
  ASSERT_GT(400 * (length + 2), defaultLimit) << length << " characters a row";

  std::u16string expected;
  for (int n = 1; n <= 400; ++n) {
    Log(Line(n, length));
    expected += Line(n, length) + u"\r\n";
  }
  EXPECT_EQ(PaneLines(), 401);  // 400 rows and the empty one after the last line break
  EXPECT_EQ(PaneText().size(), expected.size());
  EXPECT_TRUE(PaneText() == expected) << "lines were cut or lost";

  Log(Line(401, length));
  EXPECT_TRUE(PaneText() == Line(401, length) + u"\r\n");
  EXPECT_EQ(PaneLines(), 2);
}

}  // namespace
