// PLACEHOLDER: the launch (Start, "...", Auto Run) lands here.
#include "app/main_dlg.h"
void Csample_applicationDlg::StartDownload() {}
void Csample_applicationDlg::OnBnClickedStart() {}
void Csample_applicationDlg::OnBnClickedBrowse() {}
void Csample_applicationDlg::OnBnClickedAutoRun() {}
