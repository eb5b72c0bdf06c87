// PLACEHOLDER: the script reader lands here.
#include "app/main_dlg.h"
int Csample_applicationDlg::CommandParsing(const char16_t*, CommandRecord**, std::int32_t*) { return -1; }
