// Dialogs 100 (about box) and 102 (main dialog) and string 101, as Velastro.rc
// has them.
#include "resources/dialog_templates.h"

#include <iterator>

#include "resources/resource.h"

namespace res {
namespace {

// The order is the tab order. The button ends at 113 + 50 = 163 across and 41 + 14 = 55 down,
// which leaves a margin of 7 in the 170 by 62 dialog.
constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Icon, u"", IDR_MAINFRAME, 14, 14, 20, 20, SS_ICON, 0},
    // "velastro, 버전 1.2"
    {IDC_STATIC, ControlKind::Static, u"velastro, \uBC84\uC804 1.2", 0, 42, 14, 114, 8, SS_LEFT | SS_NOPREFIX, 0},
    {IDC_STATIC, ControlKind::Static, u"USB download for up to ten boards", 0, 42, 26, 114, 8, SS_LEFT, 0},
    // "확인"
    {1, ControlKind::DefPushButton, u"\uD655\uC778", 0, 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
};

// The row between list and log is tight: the path ends at 275, the browse button spans 276 to 294,
// Start 299 to 327, and the check box 332 to 377, where Log Clear begins. Widening one means
// moving its neighbours.
constexpr ControlTemplate kMainControls[] = {
    {IDC_DEVICE_LIST, ControlKind::ListView, u"", 0, 7, 7, 418, 117,
     LVS_REPORT | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP, 0},
    {IDC_FILEPATH_STATIC, ControlKind::Static, u"", 0, 7, 130, 268, 34,
     SS_LEFT | SS_WORDELLIPSIS | WS_BORDER | SS_SUNKEN | WS_GROUP, WS_EX_STATICEDGE},
    {IDC_BROWSE_BUTTON, ControlKind::PushButton, u"...", 0, 276, 136, 18, 24, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_START_BUTTON, ControlKind::PushButton, u"Start", 0, 299, 136, 28, 23, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_LOG_EDIT, ControlKind::Edit, u"", 0, 7, 168, 418, 123,
     ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, WS_EX_CLIENTEDGE},
    {IDC_LOGCLEAR_BUTTON, ControlKind::PushButton, u"Log Clear", 0, 377, 138, 35, 17, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {IDC_AUTORUN_CHECK, ControlKind::AutoCheckBox, u"Auto Run", 0, 332, 142, 45, 10, BS_AUTOCHECKBOX | WS_TABSTOP, 0},
};

// std::size takes the counts from the arrays, so a control added above is included without a
// change here.
constexpr DialogTemplate kDialogs[] = {
    // "Velastro 정보"
    {IDD_ABOUTBOX, u"Velastro \uC815\uBCF4", u"MS Shell Dlg", 9, 0, DEFAULT_CHARSET, 170, 62,
     DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, kAboutControls,
     std::size(kAboutControls)},
    // "@굴림체"
    {IDD_MAIN_DIALOG, u"Velastro v1.4.1", u"@\uAD74\uB9BC\uCCB4", 9, FW_NORMAL, HANGUL_CHARSET, 432, 298,
     DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_APPWINDOW, kMainControls,
     std::size(kMainControls)},
};

struct StringEntry {
  int id;
  const char16_t* text;
};
// The & marks the letter after it as the menu's access key.
constexpr StringEntry kStrings[] = {
    {IDS_ABOUTBOX, u"Velastro \uC815\uBCF4(&A)..."},  // "Velastro 정보(&A)..."
};

}  // namespace

// The result points into the constant table: it stays valid for the whole run and is not to be
// freed. Ids of other resources give null, as 101 does, which is a string.
const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& t : kDialogs) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const char16_t* FindString(int id) {
  for (const StringEntry& s : kStrings) {
    if (s.id == id) return s.text;
  }
  return nullptr;
}

}  // namespace res
