// PLACEHOLDER: the device list and log pane handlers land here.
#include "app/main_dlg.h"
void Csample_applicationDlg::InitListCtrl() {}
ui::LResult Csample_applicationDlg::OnAddLogString(ui::WParam, ui::LParam) { return 0; }
ui::LResult Csample_applicationDlg::OnListCtrlProgress(ui::WParam, ui::LParam) { return 0; }
ui::LResult Csample_applicationDlg::OnDeleteListCtrlItem(ui::WParam, ui::LParam) { return 0; }
void Csample_applicationDlg::OnBnClickedLogClear() {}
