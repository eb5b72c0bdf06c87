// The device list's columns, the handlers of the three messages that other
// threads post to the dialog, and "Log Clear".
//
// Every buffer a message carries was allocated by its poster and is freed here
// exactly once, on every path, including null keys and keys that match no row.
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/main_dlg.h"
#include "app/save_log.h"
#include "common/text.h"
#include "common/trace.h"
#include "transfer/run_observer.h"

namespace {

// The edit control's own line count above which the pane is emptied.
constexpr int kLogPaneLineCap = 400;

struct ListColumn {
  const char16_t* header;
  int width;
};
constexpr ListColumn kListColumns[] = {
    {u"ComPort", 70},
    {u"Location Info", 200},
    {u"Location Path", 380},
    {u"Progress", 80},
};
constexpr int kDesignDpi = 96;
constexpr int kColComPort = 0;
constexpr int kColLocationInfo = 1;
constexpr int kColLocationPath = 2;
constexpr int kColProgress = 3;

// The log file keeps one entry per line: every CR LF pair goes, including a
// pair that only forms once an inner pair is gone ("\r\r\n\n"); a lone CR or
// LF stays.
std::u16string WithoutLineBreaks(const std::u16string& line) {
  std::u16string out;
  out.reserve(line.size());
  for (char16_t c : line) {
    if (c == u'\n' && !out.empty() && out.back() == u'\r') {
      out.pop_back();
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// done / total as the progress column shows it. Nothing to send counts as done.
std::u16string ProgressText(double done, double total) {
  if (total == 0.0) return FormatPercent(100.0);
  return FormatPercent(done / total * 100.0);
}

int FindRow(const ui::ListView& list, int column, const char16_t* key) {
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (CompareNoCaseAZ(list.GetItemText(row, column).c_str(), key) == 0) return row;
  }
  return -1;
}

int FindLastRow(const ui::ListView& list, int column, const char16_t* key) {
  int found = -1;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (CompareNoCaseAZ(list.GetItemText(row, column).c_str(), key) == 0) found = row;
  }
  return found;
}

// The lowest row showing the slot's port and location texts, or -1. A slot
// already released, or refilled under another name, has no row here.
int FindSlotRow(const ui::ListView& list, DevDict& dict, const DevInfo& slot, const char16_t* key) {
  char16_t port[sizeof(DevInfo::wcComPort) / sizeof(char16_t)];
  char16_t info[sizeof(DevInfo::wcLocationInfo) / sizeof(char16_t)];
  char16_t path[sizeof(DevInfo::wcLocationPath) / sizeof(char16_t)];
  {
    std::lock_guard<std::mutex> guard(dict.lock);
    WStrCopy(port, sizeof port / sizeof port[0], slot.wcComPort);
    WStrCopy(info, sizeof info / sizeof info[0], slot.wcLocationInfo);
    WStrCopy(path, sizeof path / sizeof path[0], slot.wcLocationPath);
  }
  if (CompareNoCaseAZ(port, key) != 0) return -1;
  int found = -1;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (CompareNoCaseAZ(list.GetItemText(row, kColComPort).c_str(), key) == 0 &&
        CompareNoCaseAZ(list.GetItemText(row, kColLocationInfo).c_str(), info) == 0 &&
        CompareNoCaseAZ(list.GetItemText(row, kColLocationPath).c_str(), path) == 0) {
      found = row;
    }
  }
  return found;
}

// The line becomes the pane's last line, scrolled into view (not undoable).
void AppendToPane(ui::EditBox& pane, const std::u16string& line) {
  pane.SetFocus();
  const int end = pane.GetTextLength();
  pane.SetSel(end, end);
  pane.ScrollCaret();
  pane.ReplaceSel(line.c_str(), false);
}

}  // namespace

void Csample_applicationDlg::InitListCtrl() {
  ui::ListView list = GetListView(IDC_DEVICE_LIST);
  if (!list.IsValid()) return;
  // The widths are pixels at 96 DPI. The program is DPI-aware, so the system
  // does not stretch its window: the columns follow the window's scale.
  const int dpi = Window() != nullptr ? Window()->Dpi() : kDesignDpi;
  int index = 0;
  for (const ListColumn& column : kListColumns) {
    list.InsertColumn(index++, column.header, (column.width * dpi + kDesignDpi / 2) / kDesignDpi);
  }
}

ui::LResult Csample_applicationDlg::OnAddLogString(ui::WParam wParam, ui::LParam /*lParam*/) {
  auto* pText = reinterpret_cast<char16_t*>(wParam);
  if (pText == nullptr) return 0;

  ui::EditBox pane = GetEditBox(IDC_LOG_EDIT);
  if (!pane.IsValid()) {
    std::free(pText);
    return 0;
  }
  if (pane.GetLineCount() > kLogPaneLineCap) pane.SetText(u"");

  std::u16string line(pText);
  line += u"\r\n";
  std::free(pText);

  AppendToPane(pane, line);

  SaveLogFailure failure;
  if (SaveLog(m_wcLogFileName, WithoutLineBreaks(line).c_str(), &failure) != 0 && !m_bLogFailureTold) {
    // Said once: the file would lose this line too, and each line after it.
    m_bLogFailureTold = true;
    const std::u16string told = u"The log file cannot be written: " + failure.path + u" (" + failure.reason + u")";
    DebugTrace(u"%s\n", told.c_str());
    AppendToPane(pane, told + u"\r\n");
    NotifyLogFileFailed(failure.path, failure.reason);
  }
  return 0;
}

ui::LResult Csample_applicationDlg::OnListCtrlProgress(ui::WParam wParam, ui::LParam lParam) {
  auto* pKey = reinterpret_cast<char16_t*>(wParam);
  auto* pCounts = reinterpret_cast<double*>(lParam);
  if (pKey == nullptr || pCounts == nullptr) {
    DebugTrace(u"OnListCtrlProgress - Invailed Parameter!!\n");
    std::free(pKey);
    std::free(pCounts);
    return 0;
  }

  ui::ListView list = GetListView(IDC_DEVICE_LIST);
  const int row = FindRow(list, kColLocationInfo, pKey);
  if (row >= 0) list.SetItemText(row, kColProgress, ProgressText(pCounts[0], pCounts[1]).c_str());

  std::free(pKey);
  std::free(pCounts);
  return 0;
}

// lParam 0: the first row showing the port. lParam = slot index + 1 (a worker
// deleting its own row): that slot's row goes first. Discovery inserts rows at
// the top, so when a returning board already has a new row for the same slot,
// the worker's own row is the lowest of the slot's rows; once the slot is
// released, the lowest row showing the port.
ui::LResult Csample_applicationDlg::OnDeleteListCtrlItem(ui::WParam wParam, ui::LParam lParam) {
  auto* pComPort = reinterpret_cast<char16_t*>(wParam);
  if (pComPort == nullptr) return 0;

  ui::ListView list = GetListView(IDC_DEVICE_LIST);
  int target = -1;
  if (lParam >= 1 && lParam <= kDevSlotCount) {
    target = FindSlotRow(list, m_DevDict, m_DevDict.hHandleInfo[lParam - 1], pComPort);
    // The worker released its slot before this was handled: its row is the
    // oldest with the port, below any row of the board's return.
    if (target < 0) target = FindLastRow(list, kColComPort, pComPort);
  }
  if (target < 0) target = FindRow(list, kColComPort, pComPort);
  if (target >= 0) {
    DebugTrace(u"Delete Comport %d , %s\n", target, pComPort);
    list.DeleteItem(target);
  }

  std::free(pComPort);
  return 0;
}

void Csample_applicationDlg::OnBnClickedLogClear() {
  ui::EditBox pane = GetEditBox(IDC_LOG_EDIT);
  if (pane.IsValid()) pane.SetText(u"");
}
